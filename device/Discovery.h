#pragma once

// Finding the connected device on both paths: the RPC device with its programmer, and the
// Reed Max device through libusb's default context in its normal or DFU mode.

#include <ZenorRpc.h>

#include <libusb.h>

#include <string>
#include <vector>

namespace Discovery
{
constexpr uint16_t reedMaxVendorId = 0x7B3D;
constexpr uint16_t reedMaxNormalProductId = 0x4F74;
constexpr uint16_t reedMaxDfuProductId = 0x4F75;

/// The RPC objects of one device; each holds one reference, or is null.
struct RpcObjects
{
    ZenorRpc::Enumerator* enumerator = nullptr;
    ZenorRpc::UsbDevice* usbDevice = nullptr;
    ZenorRpc::ZenorProgrammer* programmer = nullptr;

    bool complete() const { return enumerator != nullptr && usbDevice != nullptr && programmer != nullptr; }
};

/// Releases and clears all three, programmer first.
void release (RpcObjects& objects);

/// Opens the first device of the RPC interface class and its programmer; the device's own
/// transfers are bounded by the time-out given (opening it reads its interface string under
/// libusb's own time-out of a second).
void openRpcDevice (ZenorRpc* root, RpcObjects& objects, uint32_t transferTimeoutMs);

/// The ID of the RPC device at this place in the enumeration when it has neither a port path
/// nor a serial number (a Brio without one on Windows): "usb-1" for the first.
std::string listedRpcId (size_t position);

/// Opens the RPC device plugged in at this port path, or carrying this serial number where
/// the platform gives no port paths, and its programmer.
void openRpcDeviceWithId (ZenorRpc* root, RpcObjects& objects, uint32_t transferTimeoutMs, const std::string& id);

/// The opened Reed Max device shared with the DFU download, and its DFU interface.
extern libusb_device_handle* dfuDeviceHandle;
extern int dfuInterfaceNumber;

/// Releases the interface and closes the handle, if it is open, and clears it.
void closeDevice (libusb_device_handle*& handle, int interfaceNumber);

/// Releases the DFU interface and closes the shared handle, if one is open.
void closeDfuDevice();

enum class OpenResult
{
    notFound,
    openFailed,
    noConfiguration,
    opened,
};

/// Finds the first device with these IDs on libusb's default context and opens it into
/// dfuDeviceHandle, with its DFU interface in dfuInterfaceNumber. A handle still open is
/// closed first.
OpenResult openDfuDevice (uint16_t vendorId, uint16_t productId, uint16_t* bcdDevice);

/// Opens the device with these IDs plugged in at this port path, on the caller's context, into
/// a handle the caller owns, with its DFU interface: for runs that each hold their own device.
OpenResult openDfuDeviceAt (libusb_context* context, uint16_t vendorId, uint16_t productId, const std::string& portPath,
                            libusb_device_handle*& handle, int& interfaceNumber);

/// True when a device with these IDs is listed (it is not opened).
bool isListed (uint16_t vendorId, uint16_t productId);

/// A device as the bus lists it, without opening it. A device that leaves the bus and comes
/// back (a restart, a replug) gets a new address, at the same port path when in the same socket.
struct Listed
{
    std::string portPath;
    uint8_t address = 0;
    uint16_t productId = 0;
    uint16_t vendorId = 0;

    bool operator== (const Listed&) const = default;
};

/// The listed devices of this vendor on libusb's default context.
std::vector<Listed> listVendor (uint16_t vendorId);

/// Every device listed on libusb's default context: what is plugged in where, read without
/// asking any device. Two equal lists mean nothing was plugged in, unplugged or replugged.
std::vector<Listed> listBus();

/// The device's serial number, read with this time-out; empty when it has none or does not
/// answer in time.
std::string serialNumberOf (libusb_device_handle* handle, unsigned timeoutMs);

/// The same for a listed device, opened for the moment of the read (default context).
std::string serialNumberOf (const Listed& device, uint16_t vendorId, unsigned timeoutMs);

/// Hands the open DFU device over to a run, which closes it when it ends; discovery forgets
/// it. Null when none is open.
libusb_device_handle* takeDfuDevice();

/// Gives back discovery's use of libusb's default context, unless a device is open on it.
void releaseDefaultContext();

/// Sends the open normal-mode device into DFU mode.
void sendModeSwitch();
} // namespace Discovery
