#pragma once

#include "../core/UsbDevice_Core.h"
#include "ZenorRpcLibusb.h"

#include <libusb.h>

#include <string>

/// A device opened through libusb, with its RPC interface claimed and its bulk pipes found.
class ZenorRpcLibusb::UsbDevice_Libusb : public ZenorRpcCore::UsbDevice_Core
{
public:
    /// Takes over the handle; reads the device's identity.
    UsbDevice_Libusb (libusb_context* context, libusb_device_handle* handle, int interfaceNumber, uint8_t inPipe, uint8_t outPipe);
    ~UsbDevice_Libusb() override;

    const char* getPortPath() override { return portPath.c_str(); }

protected:
    bool getDescriptor (uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer, uint32_t size,
                        uint32_t& received) override;
    bool writePipe (const void* data, uint32_t bytes) override;
    bool readPipe (void* buffer, uint32_t bytes, uint32_t& received) override;
    void flushInPipe() override;

private:
    libusb_context* context;
    libusb_device_handle* handle;
    int interfaceNumber;
    uint8_t inPipeId;
    uint8_t outPipeId;
    bool drained = false;
    std::string portPath;
};
