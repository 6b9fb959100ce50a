#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ZenorRpcWinServices
{
/// Exists while the WinUSB and SetupAPI bindings are in force.
struct BindingHandle
{
};

/// One entry point to resolve by name; the tables end with an entry whose slot is null.
struct EntryPoint
{
    const char* name;
    FARPROC* slot;
};

/// Takes one use of the process-wide binding, loading both services and resolving every
/// entry point of their tables on the first use. Null when any of it fails.
BindingHandle* bindServices();

/// Gives back one use; the last one unloads both services.
void unbindServices();

int useCount();

/// What a binding would lack on this system: the names of the services that do not load and
/// of the entry points that do not resolve, in table order. Empty when binding can succeed.
/// Loads and unloads the services on its own, whatever binding is in force.
std::vector<std::string> findMissingEntryPoints();

/// Entry points, valid while a binding is in force.
namespace WinUsb
{
    extern FARPROC Initialize, Free, GetAssociatedInterface, GetDescriptor, QueryInterfaceSettings,
        QueryDeviceInformation, SetCurrentAlternateSetting, GetCurrentAlternateSetting, QueryPipe,
        SetPipePolicy, GetPipePolicy, ReadPipe, WritePipe, ControlTransfer, ResetPipe, AbortPipe,
        FlushPipe, SetPowerPolicy, GetPowerPolicy, GetOverlappedResult, ParseConfigurationDescriptor,
        ParseDescriptors;
}

namespace SetupApi
{
    extern FARPROC GetClassDevsA, EnumDeviceInterfaces, GetDeviceInterfaceDetailA,
        DestroyDeviceInfoList, EnumDeviceInfo, GetDevicePropertyW, GetDeviceRegistryPropertyA;
}

/// Calls a bound entry point with the signature of the service's own declaration.
template <typename Function, typename... Args>
auto invoke (FARPROC entry, Args... args)
{
    return reinterpret_cast<Function*> (reinterpret_cast<void*> (entry)) (args...);
}
} // namespace ZenorRpcWinServices
