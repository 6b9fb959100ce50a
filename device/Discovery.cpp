/*
 * Finds USB devices, opens them for programming and closes them again, over two separate routes.
 * The RPC route fills an RpcObjects step by step, and release hands its members back in reverse
 * order. The libusb route walks a device list, opens a match and picks its DFU interface, either
 * into the shared handle on the default context or into the caller's variables on the caller's
 * context. The default context is set up on first use and has to outlive the shared handle, so
 * closeDfuDevice comes before releaseDefaultContext.
 */
#include "Discovery.h"

#include "DfuDownload.h"

#include <core/UsbDescriptors.h>
#include <libusb/PortPath.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace Discovery
{
// Null while no shared device is open; the interface number keeps its last value after a close, so
// it only counts together with a handle.
libusb_device_handle* dfuDeviceHandle = nullptr;
int dfuInterfaceNumber = 0;

namespace
{
    bool defaultContextReady = false;

    // One use of libusb's default context, held while discovery may need it: a handle opened
    // on it must never outlive the context.
    void ensureDefaultContext()
    {
        // A failed set-up leaves the flag false and is tried again on the next call; a success is
        // taken once, so one libusb_exit balances it.
        if (! defaultContextReady)
            defaultContextReady = libusb_init (nullptr) == LIBUSB_SUCCESS;
    }

    template <typename Object>
    void releaseAndClear (Object*& object)
    {
        if (object != nullptr)
            object->release();
        // Cleared so that a second release finds nothing to do.
        object = nullptr;
    }

    /// The last interface whose first alternate setting is DFU; 0 without a configuration
    /// or without such an interface.
    bool findDfuInterface (libusb_device* device, int& interfaceNumber)
    {
        libusb_config_descriptor* config = nullptr;

        // The only false result, which openListed turns into noConfiguration; a device without a
        // DFU interface still returns true, with number 0.
        if (libusb_get_active_config_descriptor (device, &config) != LIBUSB_SUCCESS)
            return false;

        interfaceNumber = 0;

        if (config == nullptr)
            return true;

        std::vector<UsbDescriptors::InterfaceSetting> firstSettings;

        for (int i = 0; i < config->bNumInterfaces; ++i)
        {
            if (config->interface[i].num_altsetting < 1)
                continue;

            const auto& setting = config->interface[i].altsetting[0];
            firstSettings.push_back ({ setting.bInterfaceNumber, setting.bInterfaceClass, setting.bInterfaceSubClass,
                                       setting.bInterfaceProtocol, setting.extra,
                                       setting.extra_length > 0 ? static_cast<size_t> (setting.extra_length) : 0 });
        }

        if (const auto dfu = UsbDescriptors::findDfuInterface (firstSettings))
            interfaceNumber = dfu->number;

        // Freed only after the search, because firstSettings was given pointers to the extra bytes
        // inside this descriptor.
        libusb_free_config_descriptor (config);
        return true;
    }

    /// The first listed device with these IDs, at this port path unless it is empty.
    libusb_device* findListed (libusb_device** list, ssize_t count, uint16_t vendorId, uint16_t productId,
                               const std::string& portPath = {})
    {
        // A failed listing has a negative count, so the loop is skipped and the answer is null.
        // The pointer returned is borrowed from the list: use it before the list is freed.
        for (ssize_t i = 0; i < count; ++i)
        {
            libusb_device_descriptor descriptor {};
            if (libusb_get_device_descriptor (list[i], &descriptor) == LIBUSB_SUCCESS && descriptor.idVendor == vendorId
                && descriptor.idProduct == productId && (portPath.empty() || ZenorUsb::portPathOf (list[i]) == portPath))
                return list[i];
        }
        return nullptr;
    }

    // With noConfiguration the handle is already open and stays in the caller's variable, to be
    // closed there. After notFound the handle variable is untouched, and after openFailed it is
    // null.
    OpenResult openListed (libusb_context* context, uint16_t vendorId, uint16_t productId, const std::string& portPath,
                           libusb_device_handle*& handle, int& interfaceNumber, uint16_t* bcdDevice)
    {
        libusb_device** list = nullptr;
        const auto count = libusb_get_device_list (context, &list);
        auto result = OpenResult::notFound;

        if (auto* device = findListed (list, count, vendorId, productId, portPath))
        {
            if (libusb_open (device, &handle) != LIBUSB_SUCCESS)
            {
                handle = nullptr;
                result = OpenResult::openFailed;
            }
            else if (! findDfuInterface (device, interfaceNumber))
            {
                result = OpenResult::noConfiguration;
            }
            else
            {
                if (bcdDevice != nullptr)
                {
                    libusb_device_descriptor descriptor {};
                    libusb_get_device_descriptor (device, &descriptor);
                    *bcdDevice = descriptor.bcdDevice;
                }
                result = OpenResult::opened;
            }
        }

        // The 1 drops the list's references to its devices; an opened handle holds its own, so the
        // device stays valid.
        if (count >= 0)
            libusb_free_device_list (list, 1);

        return result;
    }
} // namespace

void release (RpcObjects& objects)
{
    // The programmer was made from the device and the device from the enumerator, so each goes
    // before what it came from.
    releaseAndClear (objects.programmer);
    releaseAndClear (objects.usbDevice);
    releaseAndClear (objects.enumerator);
}

// Success shows as a non-null programmer. When a step fails, the members filled so far stay for
// release to hand back; they are overwritten without a release, so the objects have to come in
// empty.
void openRpcDevice (ZenorRpc* root, RpcObjects& objects, uint32_t transferTimeoutMs)
{
    if (root == nullptr)
        return;

    objects.enumerator = root->createEnumerator (ZenorRpc::anyId, ZenorRpc::anyId);

    if (objects.enumerator == nullptr || ! objects.enumerator->isValid())
        return;

    objects.usbDevice = objects.enumerator->openDevice();

    if (objects.usbDevice == nullptr)
        return;

    objects.usbDevice->setTransferTimeoutMs (transferTimeoutMs);
    objects.programmer = root->createProgrammer (objects.usbDevice);
}

std::string listedRpcId (size_t position)
{
    return "usb-" + std::to_string (position + 1);
}

namespace
{
    /// The port path decides where there is one: it needs no transfer, while the serial number
    /// is read from the device, under the time-out set, for every device looked at.
    bool isIdOf (ZenorRpc::UsbDevice& device, size_t position, const std::string& id)
    {
        if (const std::string portPath = device.getPortPath(); ! portPath.empty())
            return id == portPath;

        const char* serial = device.getSerialNumber();
        // A null or empty serial number falls back to the place in the list, so position 1 answers
        // to "usb-2".
        return serial != nullptr && *serial != 0 ? id == serial : id == listedRpcId (position);
    }
} // namespace

void openRpcDeviceWithId (ZenorRpc* root, RpcObjects& objects, uint32_t transferTimeoutMs, const std::string& id)
{
    if (root == nullptr)
        return;

    objects.enumerator = root->createEnumerator (ZenorRpc::anyId, ZenorRpc::anyId);

    size_t position = 0;

    // A device that cannot be opened still counts: continue runs next() and ++position, so when
    // the first of two fails to open, the second is still "usb-2".
    for (bool on = objects.enumerator != nullptr && objects.enumerator->isValid(); on; on = objects.enumerator->next(), ++position)
    {
        objects.usbDevice = objects.enumerator->openDevice();

        if (objects.usbDevice == nullptr)
            continue;

        // Set before the ID check, which may have to read the serial number from the device.
        objects.usbDevice->setTransferTimeoutMs (transferTimeoutMs);

        if (isIdOf (*objects.usbDevice, position, id))
        {
            objects.programmer = root->createProgrammer (objects.usbDevice);
            return;
        }

        // Handed back before the next round overwrites the pointer. Without a match, the device
        // and programmer end up null and only the enumerator is left to release.
        releaseAndClear (objects.usbDevice);
    }
}

void closeDevice (libusb_device_handle*& handle, int interfaceNumber)
{
    if (handle == nullptr)
        return;

    // The result is ignored: libusb merely returns an error for an interface that was never
    // claimed, and the close follows either way.
    libusb_release_interface (handle, interfaceNumber);
    libusb_close (handle);
    handle = nullptr;
}

void closeDfuDevice()
{
    closeDevice (dfuDeviceHandle, dfuInterfaceNumber);
}

// Ownership moves to the caller, who closes the handle before releaseDefaultContext: that function
// checks only the shared handle and no longer sees this one.
libusb_device_handle* takeDfuDevice()
{
    return std::exchange (dfuDeviceHandle, nullptr);
}

void releaseDefaultContext()
{
    // Does nothing while the shared handle is open; the context then stays until a later call
    // after closeDfuDevice.
    if (defaultContextReady && dfuDeviceHandle == nullptr)
    {
        libusb_exit (nullptr);
        defaultContextReady = false;
    }
}

OpenResult openDfuDevice (uint16_t vendorId, uint16_t productId, uint16_t* bcdDevice)
{
    // One handle at a time: an earlier one would be lost open.
    closeDfuDevice();
    ensureDefaultContext();
    return openListed (nullptr, vendorId, productId, {}, dfuDeviceHandle, dfuInterfaceNumber, bcdDevice);
}

OpenResult openDfuDeviceAt (libusb_context* context, uint16_t vendorId, uint16_t productId, const std::string& portPath,
                            libusb_device_handle*& handle, int& interfaceNumber)
{
    return openListed (context, vendorId, productId, portPath, handle, interfaceNumber, nullptr);
}

// Opens nothing, so true means the device is on the bus, not that it can be opened.
bool isListed (uint16_t vendorId, uint16_t productId)
{
    ensureDefaultContext();
    libusb_device** list = nullptr;
    const auto count = libusb_get_device_list (nullptr, &list);
    const bool found = findListed (list, count, vendorId, productId) != nullptr;

    if (count >= 0)
        libusb_free_device_list (list, 1);

    return found;
}

// The result is dropped, as the device may leave the bus before it answers. The handle stays open
// and still needs closeDfuDevice.
void sendModeSwitch()
{
    if (dfuDeviceHandle != nullptr)
        Dfu::sendModeSwitch (dfuDeviceHandle, dfuInterfaceNumber);
}
namespace
{
    // No vendor ID lists every device whose descriptor can be read. A failed listing gives an
    // empty vector, just like an empty bus.
    std::vector<Listed> listDevices (const std::optional<uint16_t>& vendorId)
    {
        ensureDefaultContext();
        std::vector<Listed> found;
        libusb_device** list = nullptr;
        const auto count = libusb_get_device_list (nullptr, &list);

        for (ssize_t i = 0; i < count; ++i)
        {
            libusb_device_descriptor descriptor {};
            if (libusb_get_device_descriptor (list[i], &descriptor) == LIBUSB_SUCCESS
                && (! vendorId || descriptor.idVendor == *vendorId))
                found.push_back ({ ZenorUsb::portPathOf (list[i]), libusb_get_device_address (list[i]), descriptor.idProduct,
                                   descriptor.idVendor });
        }

        if (count >= 0)
            libusb_free_device_list (list, 1);

        return found;
    }
} // namespace

std::vector<Listed> listVendor (uint16_t vendorId)
{
    return listDevices (vendorId);
}

std::vector<Listed> listBus()
{
    return listDevices (std::nullopt);
}

// The time-out applies to each of the two transfers, so a slow device can take up to twice as
// long. Any failure gives an empty string, the same as having no serial number.
std::string serialNumberOf (libusb_device_handle* handle, unsigned timeoutMs)
{
    libusb_device_descriptor descriptor {};
    if (handle == nullptr || libusb_get_device_descriptor (libusb_get_device (handle), &descriptor) != LIBUSB_SUCCESS
        || descriptor.iSerialNumber == 0)
        return {};

    // The first language the device offers, then the string in it, as UTF-16LE.
    unsigned char languages[4] {};
    // String index 0 holds the language table; four bytes cover its two-byte header and the first
    // language ID.
    const int offered = libusb_control_transfer (handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR, LIBUSB_DT_STRING << 8, 0,
                                                 languages, sizeof (languages), timeoutMs);
    const auto language = offered > 0 ? UsbDescriptors::firstLanguageOf (languages, static_cast<size_t> (offered)) : std::nullopt;

    if (! language)
        return {};

    // A descriptor's length field is one byte, at most 255, so the buffer takes the longest
    // string.
    unsigned char text[256] {};
    // The request value carries the descriptor type in the high byte and the string index in the
    // low one: index 2 gives 0x0302.
    const int got = libusb_control_transfer (handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                             static_cast<uint16_t> ((LIBUSB_DT_STRING << 8) | descriptor.iSerialNumber),
                                             *language, text, sizeof (text),
                                             timeoutMs);
    // Compared, never shown.
    return got > 0 ? UsbDescriptors::parseStringDescriptor (text, static_cast<size_t> (got)).value_or (std::string()) : std::string();
}

std::string serialNumberOf (const Listed& device, uint16_t vendorId, unsigned timeoutMs)
{
    ensureDefaultContext();
    libusb_device** list = nullptr;
    const auto count = libusb_get_device_list (nullptr, &list);
    std::string serial;

    for (ssize_t i = 0; i < count; ++i)
    {
        libusb_device_descriptor descriptor {};
        libusb_device_handle* handle = nullptr;

        // Address and port path must both match, so a device that came back at the same port under
        // a new address is not taken for the listed one. Opening comes last, so other devices are
        // left unopened and a skipped entry has no handle to close.
        if (libusb_get_device_address (list[i]) != device.address || ZenorUsb::portPathOf (list[i]) != device.portPath
            || libusb_get_device_descriptor (list[i], &descriptor) != LIBUSB_SUCCESS || descriptor.idVendor != vendorId
            || libusb_open (list[i], &handle) != LIBUSB_SUCCESS)
            continue;

        serial = serialNumberOf (handle, timeoutMs);
        libusb_close (handle);
        break;
    }

    if (count >= 0)
        libusb_free_device_list (list, 1);

    return serial;
}
} // namespace Discovery
