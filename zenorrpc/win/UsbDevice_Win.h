#pragma once

#include "../core/UsbDevice_Core.h"
#include "ZenorRpcWin.h"

/// A device opened through its interface path with WinUSB; transfers are overlapped and
/// waited for with the device's time-out, after which the pipe is aborted.
class ZenorRpcWin::UsbDevice_Win : public ZenorRpcCore::UsbDevice_Core
{
public:
    UsbDevice_Win (HANDLE file, void* winUsbHandle, ZenorRpcWinServices::BindingHandle* binding, uint8_t inPipe, uint8_t outPipe);
    ~UsbDevice_Win() override;

protected:
    bool getDescriptor (uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer, uint32_t size,
                        uint32_t& received) override;
    bool writePipe (const void* data, uint32_t bytes) override;
    bool readPipe (void* buffer, uint32_t bytes, uint32_t& received) override;
    void flushInPipe() override;

private:
    bool finishOverlapped (BOOL started, uint8_t pipe, OVERLAPPED& overlapped, DWORD& transferred);

    OVERLAPPED readOverlapped {};
    OVERLAPPED writeOverlapped {};
    HANDLE readEvent = nullptr;
    HANDLE writeEvent = nullptr;
    ZenorRpcWinServices::BindingHandle* bindingHandle;
    HANDLE fileHandle;
    void* winUsbHandle;
    uint8_t inPipeId;
    uint8_t outPipeId;
};
