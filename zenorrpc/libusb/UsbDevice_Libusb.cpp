#include "UsbDevice_Libusb.h"

#include "AbortableTransfer.h"
#include "PortPath.h"

namespace
{
// Short enough that draining an empty pipe costs little, long enough for a device that is
// still finishing a reply it owes.
constexpr unsigned drainTimeoutMs = 10;
constexpr int drainBufferBytes = 512;
} // namespace

ZenorRpcLibusb::UsbDevice_Libusb::UsbDevice_Libusb (libusb_context* usbContext, libusb_device_handle* deviceHandle,
                                                    int interface, uint8_t inPipe, uint8_t outPipe)
    : context (usbContext), handle (deviceHandle), interfaceNumber (interface), inPipeId (inPipe), outPipeId (outPipe),
      portPath (ZenorUsb::portPathOf (libusb_get_device (deviceHandle)))
{
}

ZenorRpcLibusb::UsbDevice_Libusb::~UsbDevice_Libusb()
{
    libusb_release_interface (handle, interfaceNumber);
    libusb_close (handle);
}

bool ZenorRpcLibusb::UsbDevice_Libusb::getDescriptor (uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer,
                                                      uint32_t size, uint32_t& received)
{
    const int result = libusb_control_transfer (handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                                static_cast<uint16_t> ((type << 8) | index), language, buffer,
                                                static_cast<uint16_t> (size), transferTimeoutMs);
    received = result > 0 ? static_cast<uint32_t> (result) : 0;
    return result >= 0;
}

bool ZenorRpcLibusb::UsbDevice_Libusb::writePipe (const void* data, uint32_t bytes)
{
    if (outPipeId == 0)
        return false;

    int sent = 0;
    const int result = ZenorUsb::bulkTransfer (context, handle, outPipeId, static_cast<unsigned char*> (const_cast<void*> (data)),
                                               static_cast<int> (bytes), &sent, transferTimeoutMs, abortCheck);
    return result == LIBUSB_SUCCESS && static_cast<uint32_t> (sent) == bytes;
}

bool ZenorRpcLibusb::UsbDevice_Libusb::readPipe (void* buffer, uint32_t bytes, uint32_t& received)
{
    received = 0;

    if (inPipeId == 0)
        return false;

    int got = 0;
    const int result = ZenorUsb::bulkTransfer (context, handle, inPipeId, static_cast<unsigned char*> (buffer),
                                               static_cast<int> (bytes), &got, transferTimeoutMs, abortCheck);
    received = static_cast<uint32_t> (got);
    return result == LIBUSB_SUCCESS;
}

void ZenorRpcLibusb::UsbDevice_Libusb::flushInPipe()
{
    // A Linux host cannot make a device drop what it has queued on its IN endpoint: the
    // only way to be rid of a stale reply is to read it. Every exchange reads its reply in
    // full, so only what was queued before this process opened the device can be left;
    // drain that once, with short reads, until the pipe stays empty.
    if (drained || inPipeId == 0)
        return;

    drained = true;
    unsigned char scratch[drainBufferBytes];

    for (int reads = 0; reads < 64; ++reads)
    {
        int got = 0;
        if (libusb_bulk_transfer (handle, inPipeId, scratch, sizeof (scratch), &got, drainTimeoutMs) != LIBUSB_SUCCESS)
            break;
    }
}
