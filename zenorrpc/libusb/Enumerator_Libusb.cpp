/*
 * Finds the attached devices that offer the RPC interface and opens the selected one. The
 * constructor lists the candidates once, keeping a libusb reference to each until the destructor,
 * so devices plugged in later do not appear. A device qualifies by its vendor and product IDs or
 * by the interface GUID in its Microsoft OS 2.0 descriptors, and needs a vendor-specific interface
 * in both cases. Opening claims that interface, looks up its bulk pipes and passes the handle to
 * the new device object.
 */
#include "Enumerator_Libusb.h"

#include "UsbDevice_Libusb.h"

#include "PortPath.h"

#include "../core/UsbDescriptors.h"

#include <algorithm>
#include <string>

namespace
{
constexpr uint16_t brioVendorId = 0x7B3D;
constexpr uint16_t brioProductId = 0x4F62;
constexpr uint8_t vendorSpecificClass = 0xFF;
constexpr const char* rpcInterfaceGuid = "{72B7FC1C-2485-2485-81E4-910F74BD7358}";

constexpr uint8_t bosDescriptorType = 0x0F;
constexpr uint16_t msOs20DescriptorIndex = 7;
constexpr unsigned lookupTimeoutMs = 1000;

/// The first vendor-specific interface of the device's active configuration, or -1.
int vendorInterfaceOf (libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;

    if (libusb_get_active_config_descriptor (device, &config) != LIBUSB_SUCCESS)
        return -1;

    int found = -1;

    // Only the first alternate setting is examined, and the search stops at the first match, so a
    // device contributes at most one interface.
    for (int i = 0; i < config->bNumInterfaces && found < 0; ++i)
        if (config->interface[i].num_altsetting > 0
            && config->interface[i].altsetting[0].bInterfaceClass == vendorSpecificClass)
            found = config->interface[i].altsetting[0].bInterfaceNumber;

    libusb_free_config_descriptor (config);
    return found;
}

/// True when the device's Microsoft OS 2.0 descriptor set lists the RPC interface class
/// among its DeviceInterfaceGUIDs.
bool announcesRpcInterface (libusb_device_handle* handle)
{
    uint8_t header[UsbDescriptors::bosHeaderBytes] {};
    // The header is read first because it holds the total length, which sizes the buffer for the
    // second, complete read. A failed first read counts as zero bytes.
    const int headerBytes = libusb_get_descriptor (handle, bosDescriptorType, 0, header, sizeof (header));
    std::vector<uint8_t> bos (UsbDescriptors::bosTotalLength (header, headerBytes > 0 ? static_cast<size_t> (headerBytes) : 0));

    if (bos.size() < UsbDescriptors::bosHeaderBytes
        || libusb_get_descriptor (handle, bosDescriptorType, 0, bos.data(), static_cast<int> (bos.size())) != static_cast<int> (bos.size()))
        return false;

    for (const auto& info : UsbDescriptors::msOs20SetsOf (bos.data(), bos.size()))
    {
        std::vector<uint8_t> set (info.totalLength);

        // A set that is too short or not read in full ends the search with false, even if further
        // sets follow.
        if (set.size() < UsbDescriptors::msOs20SetHeaderBytes
            || libusb_control_transfer (handle, LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE,
                                        info.vendorCode, 0, msOs20DescriptorIndex, set.data(), info.totalLength, lookupTimeoutMs)
                   != info.totalLength)
            return false;

        if (UsbDescriptors::msOs20SetListsInterface (set.data(), set.size(), rpcInterfaceGuid))
            return true;
    }

    return false;
}

std::vector<uint8_t> locationOf (libusb_device* device)
{
    auto location = ZenorUsb::socketOf (device);
    // The address at the end keeps devices distinct when libusb cannot give their ports and only
    // the bus number is left.
    location.push_back (libusb_get_device_address (device));
    return location;
}
} // namespace

ZenorRpcLibusb::Enumerator_Libusb::Enumerator_Libusb (libusb_context* usbContext, uint16_t vendorId, uint16_t productId)
    : Enumerator_Core (vendorId, productId), context (usbContext)
{
    // The list has to be filled before the first step, since selectMember judges an index by its
    // size.
    listCandidates (context);
    next();
}

ZenorRpcLibusb::Enumerator_Libusb::~Enumerator_Libusb()
{
    for (auto& candidate : candidates)
        libusb_unref_device (candidate.device);
}

void ZenorRpcLibusb::Enumerator_Libusb::listCandidates (libusb_context* context)
{
    libusb_device** list = nullptr;
    const auto count = libusb_get_device_list (context, &list);

    // A negative count signals an error: the loop does not run and there is no list to free.
    for (ssize_t i = 0; i < count; ++i)
    {
        const int interfaceNumber = vendorInterfaceOf (list[i]);

        // This also drops a device with the known IDs if it has no vendor-specific interface.
        if (interfaceNumber < 0)
            continue;

        libusb_device_descriptor descriptor {};
        libusb_get_device_descriptor (list[i], &descriptor);
        bool rpc = descriptor.idVendor == brioVendorId && descriptor.idProduct == brioProductId;

        if (! rpc)
        {
            // Reading the descriptors needs an open handle, so a device that cannot be opened here
            // is left out unless its IDs already matched.
            libusb_device_handle* handle = nullptr;
            if (libusb_open (list[i], &handle) == LIBUSB_SUCCESS)
            {
                rpc = announcesRpcInterface (handle);
                libusb_close (handle);
            }
        }

        // The candidate takes its own reference, because freeing the list below drops the one the
        // list holds on each device.
        if (rpc)
            candidates.push_back ({ libusb_ref_device (list[i]), interfaceNumber });
    }

    if (count >= 0)
        libusb_free_device_list (list, 1);

    // libusb promises no order, so sorting gives an index the same meaning as long as the same
    // devices stay in place.
    std::sort (candidates.begin(), candidates.end(),
               [] (const Candidate& a, const Candidate& b) { return locationOf (a.device) < locationOf (b.device); });
}

bool ZenorRpcLibusb::Enumerator_Libusb::selectMember (int32_t index)
{
    return index >= 0 && index < static_cast<int32_t> (candidates.size());
}

ZenorRpc::UsbDevice* ZenorRpcLibusb::Enumerator_Libusb::openDevice()
{
    if (! hasMore() || ! selectMember (currentMember()))
        return nullptr;

    const auto& candidate = candidates[static_cast<size_t> (currentMember())];
    libusb_device_handle* handle = nullptr;

    if (libusb_open (candidate.device, &handle) != LIBUSB_SUCCESS)
        return nullptr;

    // From here each failure must close the handle; once the device object exists, its destructor
    // releases the interface and closes the handle.
    if (libusb_claim_interface (handle, candidate.interfaceNumber) != LIBUSB_SUCCESS)
    {
        libusb_close (handle);
        return nullptr;
    }

    // The pipes, as WinUSB's interface settings give them: only for an interface with a
    // readable string; the first bulk IN and the first bulk OUT endpoint.
    uint8_t inPipe = 0, outPipe = 0;
    libusb_config_descriptor* config = nullptr;

    // If the configuration cannot be read, the device is still returned, but with both pipes at 0,
    // and its pipe reads and writes then return false.
    if (libusb_get_active_config_descriptor (candidate.device, &config) == LIBUSB_SUCCESS)
    {
        for (int i = 0; i < config->bNumInterfaces; ++i)
        {
            if (config->interface[i].num_altsetting == 0)
                continue;

            const auto& setting = config->interface[i].altsetting[0];

            if (setting.bInterfaceNumber != candidate.interfaceNumber || setting.iInterface == 0)
                continue;

            // The text itself is not used; only whether it can be read matters.
            unsigned char text[200];
            if (libusb_get_string_descriptor (handle, setting.iInterface, 0, text, sizeof (text)) <= 0)
                continue;

            for (int e = 0; e < setting.bNumEndpoints; ++e)
            {
                const auto& endpoint = setting.endpoint[e];

                if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;

                // Bit 7 of the address gives the direction: 0x81 is an IN endpoint, 0x01 an OUT
                // endpoint. Zero can mean "not found yet" because endpoint 0 is reserved for
                // control transfers.
                if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0 && inPipe == 0)
                    inPipe = endpoint.bEndpointAddress;
                else if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) == 0 && outPipe == 0)
                    outPipe = endpoint.bEndpointAddress;
            }
        }

        libusb_free_config_descriptor (config);
    }

    return new UsbDevice_Libusb (context, handle, candidate.interfaceNumber, inPipe, outPipe);
}
