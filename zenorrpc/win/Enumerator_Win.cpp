/*
 * Lists the devices of one interface class through SetupAPI and opens the current one through
 * WinUSB. The constructor fetches the device list and the destructor releases it; in between,
 * selectMember fills interfaceData for an index, and openDevice turns that record into a path, a
 * file handle, a WinUSB handle and two pipe IDs. Both handles then pass to the new UsbDevice_Win,
 * which closes them.
 */
#include "Enumerator_Win.h"

#include "UsbDevice_Win.h"

#include <winusb.h>

#include <cstdlib>

using namespace ZenorRpcWinServices;

namespace
{
// {72B7FC1C-2485-2485-81E4-910F74BD7358}: the device interface class of the RPC interface.
const GUID rpcInterfaceClass = { 0x72B7FC1C, 0x2485, 0x2485, { 0x81, 0xE4, 0x91, 0x0F, 0x74, 0xBD, 0x73, 0x58 } };
// The cbSize SetupAPI expects for SP_DEVICE_INTERFACE_DATA in a 64-bit build: 4 + 16 + 4 bytes and
// a pointer-sized field of 8.
constexpr DWORD interfaceDataSize = 32;
// Covers only the fixed part of the detail record in a 64-bit build, a DWORD and one character
// padded to 8, and not the path that follows.
constexpr DWORD detailDataSize = 8;
constexpr int bulkPipe = 2;
} // namespace

ZenorRpcWin::Enumerator_Win::Enumerator_Win (BindingHandle* binding, uint16_t vendorId, uint16_t productId)
    : Enumerator_Core (vendorId, productId), bindingHandle (binding)
{
    deviceInformationSet = invoke<decltype (SetupDiGetClassDevsA)> (SetupApi::GetClassDevsA, &rpcInterfaceClass, nullptr,
                                                                    nullptr, static_cast<DWORD> (DIGCF_DEVICEINTERFACE));
    // Needs the list fetched above. In this constructor body a virtual call already reaches this
    // class's selectMember, which it would not do from the base constructor.
    next();
}

ZenorRpcWin::Enumerator_Win::~Enumerator_Win()
{
    if (deviceInformationSet != INVALID_HANDLE_VALUE)
        invoke<decltype (SetupDiDestroyDeviceInfoList)> (SetupApi::DestroyDeviceInfoList, deviceInformationSet);
}

bool ZenorRpcWin::Enumerator_Win::selectMember (int32_t index)
{
    interfaceData.cbSize = interfaceDataSize;
    // FALSE once the index is past the last listed interface.
    return invoke<decltype (SetupDiEnumDeviceInterfaces)> (SetupApi::EnumDeviceInterfaces, deviceInformationSet, nullptr,
                                                           &rpcInterfaceClass, static_cast<DWORD> (index), &interfaceData)
           != FALSE;
}

ZenorRpc::UsbDevice* ZenorRpcWin::Enumerator_Win::openDevice()
{
    if (! hasMore())
        return nullptr;

    DWORD required = 0;
    // Asks for the size only: without a buffer the call reports failure even when it works, so its
    // result is ignored and required is what counts.
    invoke<decltype (SetupDiGetDeviceInterfaceDetailA)> (SetupApi::GetDeviceInterfaceDetailA, deviceInformationSet,
                                                         &interfaceData, nullptr, 0, &required, nullptr);

    if (required < sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return nullptr;

    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*> (std::calloc (1, required));

    if (detail == nullptr)
        return nullptr;

    detail->cbSize = detailDataSize;
    HANDLE file = INVALID_HANDLE_VALUE;

    // WinUsb_Initialize accepts only a file handle opened with FILE_FLAG_OVERLAPPED. A listed
    // device that is not plugged in fails here and ends as null.
    if (invoke<decltype (SetupDiGetDeviceInterfaceDetailA)> (SetupApi::GetDeviceInterfaceDetailA, deviceInformationSet,
                                                             &interfaceData, detail, required, nullptr, nullptr))
        file = CreateFileA (detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);

    std::free (detail);

    if (file == INVALID_HANDLE_VALUE)
        return nullptr;

    WINUSB_INTERFACE_HANDLE winUsb = nullptr;

    if (! invoke<decltype (WinUsb_Initialize)> (WinUsb::Initialize, file, &winUsb))
    {
        // No device object exists yet to own the file handle, so it is closed here.
        CloseHandle (file);
        return nullptr;
    }

    uint8_t inPipe = 0, outPipe = 0;
    USB_INTERFACE_DESCRIPTOR settings {};

    if (invoke<decltype (WinUsb_QueryInterfaceSettings)> (WinUsb::QueryInterfaceSettings, winUsb, 0, &settings)
        && settings.iInterface != 0)
    {
        UCHAR text[200];
        ULONG length = 0;

        if (invoke<decltype (WinUsb_GetDescriptor)> (WinUsb::GetDescriptor, winUsb, USB_STRING_DESCRIPTOR_TYPE,
                                                     settings.iInterface, 0, text, sizeof (text), &length))
        {
            for (UCHAR index = 0; index < settings.bNumEndpoints; ++index)
            {
                WINUSB_PIPE_INFORMATION pipe {};

                if (! invoke<decltype (WinUsb_QueryPipe)> (WinUsb::QueryPipe, winUsb, 0, index, &pipe)
                    || pipe.PipeType != bulkPipe)
                    continue;

                // Bit 7 of a pipe ID gives the direction: 0x81 is an IN pipe, 0x02 an OUT pipe.
                // The first bulk pipe of each direction is kept, with 0 meaning none found so far.
                if ((pipe.PipeId & 0x80) != 0 && inPipe == 0)
                    inPipe = pipe.PipeId;
                else if ((pipe.PipeId & 0x80) == 0 && outPipe == 0)
                    outPipe = pipe.PipeId;
            }
        }
    }

    return new UsbDevice_Win (file, winUsb, bindingHandle, inPipe, outPipe);
}
