// Test-only SETUPAPI.DLL: lists the simulated devices as interfaces of the RPC class and hands
// every other set, class and function to wine's own setupapi (loaded as wine_setupapi.dll;
// the .def made at build time forwards the functions not written here).

#include "StandInDevices.h"

#define _SETUPAPI_ // this file defines the functions it exports
#include <windows.h>
#include <setupapi.h>

#include <cstring>

namespace
{
// Answers device-interface queries for one class from the choices in the environment, and passes
// other sets on to wine's library. A caller obtains the set, enumerates interfaces by index, then
// asks for each one's path; the entry's Reserved field carries the position from the second step
// to the third. No state is kept between calls except the loaded wine module, since the choices
// are read anew each time. Whether a device's file exists is not checked here, so an unplugged
// device is still listed.
const GUID rpcInterfaceClass = { 0x72B7FC1C, 0x2485, 0x2485, { 0x81, 0xE4, 0x91, 0x0F, 0x74, 0xBD, 0x73, 0x58 } };

/// The stand-in's own device set: an address no real set has.
int standInSetTag;
// Only compared, never dereferenced. Each function taking a set must test for it before
// forwarding, because wine did not create this handle.
const HDEVINFO standInSet = &standInSetTag;

// Callers pass decltype of the SDK declaration, so the looked-up pointer gets the exact signature
// and calling convention.
template <typename Function>
Function* wineOwn (const char* name)
{
    // Loaded on the first forwarded call and kept, so later calls only look up the name.
    static HMODULE wine = LoadLibraryA ("wine_setupapi.dll");
    return reinterpret_cast<Function*> (reinterpret_cast<void*> (GetProcAddress (wine, name)));
}
} // namespace

extern "C"
{
__declspec (dllexport) int ZenorStandIn() { return 1; }

__declspec (dllexport) HDEVINFO WINAPI SetupDiGetClassDevsA (const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags)
{
    // Both tests must hold: the same GUID without DIGCF_DEVICEINTERFACE asks for device setup
    // classes and goes to wine.
    if (classGuid != nullptr && std::memcmp (classGuid, &rpcInterfaceClass, sizeof (GUID)) == 0 && (flags & DIGCF_DEVICEINTERFACE) != 0)
        return standInSet;
    return wineOwn<decltype (SetupDiGetClassDevsA)> ("SetupDiGetClassDevsA") (classGuid, enumerator, parent, flags);
}

__declspec (dllexport) BOOL WINAPI SetupDiDestroyDeviceInfoList (HDEVINFO set)
{
    // The set owns no memory, so there is nothing to release and it can be obtained again.
    if (set == standInSet)
        return TRUE;
    return wineOwn<decltype (SetupDiDestroyDeviceInfoList)> ("SetupDiDestroyDeviceInfoList") (set);
}

__declspec (dllexport) BOOL WINAPI SetupDiEnumDeviceInterfaces (HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* classGuid, DWORD index,
                                                                PSP_DEVICE_INTERFACE_DATA data)
{
    if (set != standInSet)
        return wineOwn<decltype (SetupDiEnumDeviceInterfaces)> ("SetupDiEnumDeviceInterfaces") (set, info, classGuid, index, data);

    if (data == nullptr || data->cbSize != sizeof (SP_DEVICE_INTERFACE_DATA))
    {
        SetLastError (ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }

    // This error is how callers learn the list has ended; with no choices, index 0 already gives
    // it.
    if (index >= StandIn::deviceChoices().size())
    {
        SetLastError (ERROR_NO_MORE_ITEMS);
        return FALSE;
    }

    data->InterfaceClassGuid = rpcInterfaceClass;
    data->Flags = SPINT_ACTIVE;
    // Stored one-based so that a zeroed structure is recognisably unfilled: index 0 becomes 1 and
    // is read back as choices[0].
    data->Reserved = index + 1;
    return TRUE;
}

__declspec (dllexport) BOOL WINAPI SetupDiGetDeviceInterfaceDetailA (HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                                     PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                                                     PDWORD required, PSP_DEVINFO_DATA info)
{
    if (set != standInSet)
        return wineOwn<decltype (SetupDiGetDeviceInterfaceDetailA)> ("SetupDiGetDeviceInterfaceDetailA") (set, data, detail, size,
                                                                                                          required, info);

    const auto choices = StandIn::deviceChoices();
    if (data == nullptr || data->Reserved == 0 || data->Reserved > choices.size())
    {
        SetLastError (ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    const auto path = StandIn::interfacePath (StandIn::serialOf (choices[data->Reserved - 1]));
    // Counts the header before DevicePath, the text and its terminator: a 60-character path needs
    // 4 + 60 + 1 = 65 bytes.
    const DWORD needed = static_cast<DWORD> (offsetof (SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);

    // Set before the size test, so a first call with no buffer fails but still learns how much to
    // allocate.
    if (required != nullptr)
        *required = needed;

    if (detail == nullptr || size < needed)
    {
        SetLastError (ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }

    // cbSize holds the structure's fixed size, not the buffer's. It is read only after the null
    // and size tests above.
    if (detail->cbSize != sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_A))
    {
        SetLastError (ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }

    std::memcpy (detail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

__declspec (dllexport) BOOL WINAPI SetupDiEnumDeviceInfo (HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info)
{
    // The set offers interfaces but no device elements, so enumeration ends at once whatever the
    // index.
    if (set == standInSet)
    {
        SetLastError (ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    return wineOwn<decltype (SetupDiEnumDeviceInfo)> ("SetupDiEnumDeviceInfo") (set, index, info);
}

__declspec (dllexport) BOOL WINAPI SetupDiGetDeviceRegistryPropertyA (HDEVINFO set, PSP_DEVINFO_DATA info, DWORD property, PDWORD type,
                                                                      PBYTE buffer, DWORD size, PDWORD required)
{
    if (set == standInSet)
    {
        SetLastError (ERROR_INVALID_DATA);
        return FALSE;
    }
    return wineOwn<decltype (SetupDiGetDeviceRegistryPropertyA)> ("SetupDiGetDeviceRegistryPropertyA") (set, info, property, type, buffer,
                                                                                                        size, required);
}
}
