/*
 * Binds WinUSB and SetupAPI at run time and counts the uses of that binding. Two tables tie export
 * names to global function pointers; loadService loads one DLL and fills its slots, bindServices
 * does so for both on the first use, and unbindServices unloads them when the count is back at 0.
 * Modules, handle and count are plain globals, so binding and unbinding must not run on two
 * threads at once. findMissingEntryPoints reads the same tables but leaves this state alone.
 */
#include "ServiceBinding.h"

namespace ZenorRpcWinServices
{
namespace WinUsb
{
    // Untyped addresses, filled by loadService and cast to the real signature by invoke. Unloading
    // does not clear them, so a non-null slot does not prove that a binding is in force.
    FARPROC Initialize, Free, GetAssociatedInterface, GetDescriptor, QueryInterfaceSettings,
        QueryDeviceInformation, SetCurrentAlternateSetting, GetCurrentAlternateSetting, QueryPipe,
        SetPipePolicy, GetPipePolicy, ReadPipe, WritePipe, ControlTransfer, ResetPipe, AbortPipe,
        FlushPipe, SetPowerPolicy, GetPowerPolicy, GetOverlappedResult, ParseConfigurationDescriptor,
        ParseDescriptors;
}

namespace SetupApi
{
    FARPROC GetClassDevsA, EnumDeviceInterfaces, GetDeviceInterfaceDetailA, DestroyDeviceInfoList,
        EnumDeviceInfo, GetDevicePropertyW, GetDeviceRegistryPropertyA;
}

namespace
{
/// The system's own copy only: a DLL of the same name beside the program (which the zip
/// build runs from any folder) or in the current folder is never taken instead.
HMODULE loadSystemLibrary (const char* fileName)
{
    return LoadLibraryExA (fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

    // Every entry must resolve, also those no operation calls: a service that lacks one is
    // not the service the library was written against.
    const EntryPoint winUsbTable[] = {
        { "WinUsb_Initialize", &WinUsb::Initialize },
        { "WinUsb_Free", &WinUsb::Free },
        { "WinUsb_GetAssociatedInterface", &WinUsb::GetAssociatedInterface },
        { "WinUsb_GetDescriptor", &WinUsb::GetDescriptor },
        { "WinUsb_QueryInterfaceSettings", &WinUsb::QueryInterfaceSettings },
        { "WinUsb_QueryDeviceInformation", &WinUsb::QueryDeviceInformation },
        { "WinUsb_SetCurrentAlternateSetting", &WinUsb::SetCurrentAlternateSetting },
        { "WinUsb_GetCurrentAlternateSetting", &WinUsb::GetCurrentAlternateSetting },
        { "WinUsb_QueryPipe", &WinUsb::QueryPipe },
        { "WinUsb_SetPipePolicy", &WinUsb::SetPipePolicy },
        { "WinUsb_GetPipePolicy", &WinUsb::GetPipePolicy },
        { "WinUsb_ReadPipe", &WinUsb::ReadPipe },
        { "WinUsb_WritePipe", &WinUsb::WritePipe },
        { "WinUsb_ControlTransfer", &WinUsb::ControlTransfer },
        { "WinUsb_ResetPipe", &WinUsb::ResetPipe },
        { "WinUsb_AbortPipe", &WinUsb::AbortPipe },
        { "WinUsb_FlushPipe", &WinUsb::FlushPipe },
        { "WinUsb_SetPowerPolicy", &WinUsb::SetPowerPolicy },
        { "WinUsb_GetPowerPolicy", &WinUsb::GetPowerPolicy },
        { "WinUsb_GetOverlappedResult", &WinUsb::GetOverlappedResult },
        { "WinUsb_ParseConfigurationDescriptor", &WinUsb::ParseConfigurationDescriptor },
        { "WinUsb_ParseDescriptors", &WinUsb::ParseDescriptors },
        { nullptr, nullptr },
    };

    // The A and W suffixes are part of the export names: GetProcAddress does not know the
    // suffix-free macros of the Windows headers.
    const EntryPoint setupApiTable[] = {
        { "SetupDiGetClassDevsA", &SetupApi::GetClassDevsA },
        { "SetupDiEnumDeviceInterfaces", &SetupApi::EnumDeviceInterfaces },
        { "SetupDiGetDeviceInterfaceDetailA", &SetupApi::GetDeviceInterfaceDetailA },
        { "SetupDiDestroyDeviceInfoList", &SetupApi::DestroyDeviceInfoList },
        { "SetupDiEnumDeviceInfo", &SetupApi::EnumDeviceInfo },
        { "SetupDiGetDevicePropertyW", &SetupApi::GetDevicePropertyW },
        { "SetupDiGetDeviceRegistryPropertyA", &SetupApi::GetDeviceRegistryPropertyA },
        { nullptr, nullptr },
    };

    struct Service
    {
        const char* fileName;
        const EntryPoint* table;
    };

    // bindServices picks these by position, so WinUSB must stay first and SetupAPI second.
    const Service services[] = { { "WINUSB.DLL", winUsbTable }, { "SETUPAPI.DLL", setupApiTable } };

    // A module is non-null only while its DLL is loaded with its whole table resolved;
    // bindServices judges success by that alone.
    HMODULE winUsbModule = nullptr;
    HMODULE setupApiModule = nullptr;
    BindingHandle* bindingHandle = nullptr;
    // Between calls, bindingHandle is non-null exactly when this is above 0.
    int bindingUses = 0;

    // Reports its outcome through module alone, which is still null after a failure.
    void loadService (HMODULE& module, const char* fileName, const EntryPoint* table)
    {
        // Left loaded by an earlier attempt in which the other service failed. Its slots are
        // already filled, and loading again would add a reference that no one gives back.
        if (module != nullptr)
            return;

        module = loadSystemLibrary (fileName);

        if (module == nullptr)
            return;

        for (auto* entry = table; entry->slot != nullptr; ++entry)
        {
            *entry->slot = GetProcAddress (module, entry->name);

            if (*entry->slot == nullptr)
            {
                // One missing name undoes the whole load. Slots filled before it keep their
                // addresses, but the null module makes bindServices fail, so no caller gets a
                // binding to use them with.
                FreeLibrary (module);
                module = nullptr;
                return;
            }
        }
    }
} // namespace

BindingHandle* bindServices()
{
    if (bindingHandle != nullptr)
    {
        // Later uses share the handle and load nothing: three successful calls bring the count to
        // 3 and need three unbinds.
        ++bindingUses;
        return bindingHandle;
    }

    bindingHandle = new BindingHandle();

    loadService (winUsbModule, services[0].fileName, services[0].table);
    loadService (setupApiModule, services[1].fileName, services[1].table);

    if (winUsbModule != nullptr && setupApiModule != nullptr)
    {
        // Counted on success only, so a failed call must not be paired with unbindServices.
        ++bindingUses;
        return bindingHandle;
    }

    // A service that did load and resolve stays loaded; the next attempt loads the other.
    delete bindingHandle;
    // Back to null, or the next call would take the failed attempt for a binding in force and
    // count it up.
    bindingHandle = nullptr;
    return nullptr;
}

void unbindServices()
{
    // A surplus call does nothing, which keeps the count from going negative and the DLLs from
    // being freed twice.
    if (bindingUses <= 0)
        return;

    if (--bindingUses == 0)
    {
        FreeLibrary (winUsbModule);
        FreeLibrary (setupApiModule);
        winUsbModule = nullptr;
        setupApiModule = nullptr;
        delete bindingHandle;
        bindingHandle = nullptr;
    }
}

int useCount()
{
    return bindingUses;
}

std::vector<std::string> findMissingEntryPoints()
{
    std::vector<std::string> missing;

    for (auto& service : services)
    {
        // Takes a reference of its own. The FreeLibrary below drops just that one, so a DLL held
        // by a binding stays loaded.
        auto module = loadSystemLibrary (service.fileName);

        if (module == nullptr)
        {
            // A service that does not load is reported by its file name alone, without its entry
            // points.
            missing.emplace_back (service.fileName);
            continue;
        }

        for (auto* entry = service.table; entry->slot != nullptr; ++entry)
            if (GetProcAddress (module, entry->name) == nullptr)
                missing.emplace_back (entry->name);

        FreeLibrary (module);
    }

    return missing;
}
} // namespace ZenorRpcWinServices
