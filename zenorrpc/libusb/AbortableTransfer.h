#pragma once

// Transfers that the caller can end before their time-out: a device that stops answering must
// not keep a closing window or an interrupted command line waiting for the full time-out.

#include <libusb.h>

#include <functional>

namespace ZenorUsb
{
/// Asked about every 50 ms while a transfer is pending: true ends it at once.
using AbortCheck = std::function<bool()>;

/// As libusb_control_transfer (the count transferred, or a negative libusb error);
/// LIBUSB_ERROR_INTERRUPTED when the abort check ended the transfer.
int controlTransfer (libusb_context* context, libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                     uint16_t value, uint16_t index, unsigned char* data, uint16_t length, unsigned timeoutMs,
                     const AbortCheck& abort);

/// As libusb_bulk_transfer; LIBUSB_ERROR_INTERRUPTED when the abort check ended the transfer.
int bulkTransfer (libusb_context* context, libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                  int length, int* transferred, unsigned timeoutMs, const AbortCheck& abort);
} // namespace ZenorUsb
