#pragma once

// What a USB device says about itself, read from the bytes it sent. A device chooses every
// one of these bytes, so each reader here takes only bytes and a count, reads nothing
// beyond the count whatever a length field claims, and makes no transfer: the I/O code
// fetches, these decide, and the tests and the fuzzer reach the very same readers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace UsbDescriptors
{
constexpr size_t deviceDescriptorBytes = 18;
constexpr size_t bosHeaderBytes = 5;
constexpr size_t msOs20SetHeaderBytes = 10;
constexpr uint8_t applicationSpecificClass = 0xFE;
constexpr uint8_t dfuSubclass = 0x01;

/// The fields of the device descriptor that identify a device.
struct DeviceIdentity
{
    uint16_t vendorId = 0, productId = 0, deviceRelease = 0;
    uint8_t manufacturerIndex = 0, productIndex = 0, serialNumberIndex = 0;
};

/// The identity in a device descriptor; none unless exactly its 18 bytes arrived.
std::optional<DeviceIdentity> parseDeviceDescriptor (const uint8_t* bytes, size_t received);

/// The text of a string descriptor as UTF-8, decoded from the UTF-16LE the device sends: a
/// surrogate pair is one character, an unpaired surrogate becomes U+FFFD, and a zero unit
/// ends the text. None when fewer than two bytes arrived, its length byte is 2 or less or
/// its type is not 3; a length byte beyond what arrived counts only what arrived.
std::optional<std::string> parseStringDescriptor (const uint8_t* bytes, size_t received);

/// The first language a device's string descriptor 0 offers; none unless its length, type and
/// first language ID arrived.
std::optional<uint16_t> firstLanguageOf (const uint8_t* bytes, size_t received);

/// The total length a BOS descriptor header announces; 0 when the header did not arrive whole.
size_t bosTotalLength (const uint8_t* header, size_t received);

/// Where a Microsoft OS 2.0 descriptor set is fetched from: its length and the vendor
/// request code that returns it.
struct MsOs20SetInfo
{
    uint16_t totalLength = 0;
    uint8_t vendorCode = 0;
};

/// The Microsoft OS 2.0 platform capabilities of a whole BOS descriptor, in their order.
/// The walk ends at a capability shorter than its own header (a zero length would never
/// move on) and skips any that runs past the end or is too short for its fields.
std::vector<MsOs20SetInfo> msOs20SetsOf (const uint8_t* bos, size_t size);

/// True when a Microsoft OS 2.0 descriptor set holds a DeviceInterfaceGUID(s) registry
/// property whose value names this interface class. The walk ends at a descriptor shorter
/// than its own header and skips one whose name or value runs past its length.
bool msOs20SetListsInterface (const uint8_t* set, size_t size, const char* interfaceGuid);

/// The DFU functional descriptor's fields.
struct DfuFunctional
{
    uint8_t attributes = 0;
    uint16_t detachTimeoutMs = 0;
    uint16_t transferSize = 0;
    uint16_t dfuVersion = 0; ///< 0x0100 for a descriptor of DFU 1.0, which has no such field
};

/// The first DFU functional descriptor among the class-specific descriptors that follow an
/// interface descriptor (libusb's `extra` bytes); none when there is none whole.
std::optional<DfuFunctional> dfuFunctionalOf (const uint8_t* extra, size_t bytes);

/// The first alternate setting of one interface, as the configuration descriptor gives it.
struct InterfaceSetting
{
    uint8_t number = 0, interfaceClass = 0, subclass = 0, protocol = 0;
    const uint8_t* extra = nullptr;
    size_t extraBytes = 0;
};

struct DfuInterface
{
    uint8_t number = 0;
    std::optional<DfuFunctional> functional;
};

/// The DFU interface of a configuration: the last interface whose first alternate setting
/// has class 0xFE and subclass 0x01, with its functional descriptor if it has one.
std::optional<DfuInterface> findDfuInterface (const std::vector<InterfaceSetting>& firstSettings);
} // namespace UsbDescriptors
