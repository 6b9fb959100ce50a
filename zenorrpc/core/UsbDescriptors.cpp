/*
 * Decodes the raw descriptor bytes of a USB device into identity fields, UTF-8 text, Microsoft OS
 * 2.0 sets and DFU details. The readers keep no state and do no I/O. Finding an interface class
 * takes three steps: bosTotalLength() tells how much to fetch, msOs20SetsOf() lists the sets to
 * request, and msOs20SetListsInterface() searches each one. The list readers share one pattern:
 * check that the header fits, check that the entry fits, then step on by the entry's own length.
 */
#include "UsbDescriptors.h"

#include <cstring>

namespace UsbDescriptors
{
namespace
{
    constexpr uint8_t stringDescriptorType = 3;

    // Microsoft OS 2.0 descriptors, as Microsoft documents them for WinUSB devices.
    constexpr uint8_t deviceCapabilityType = 0x10;
    constexpr uint8_t platformCapability = 0x05;
    constexpr size_t capabilityHeaderBytes = 3;
    constexpr size_t msOs20CapabilityBytes = 28; // header, UUID, Windows version, set length, codes
    constexpr uint8_t msOs20PlatformUuid[16] = { 0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                                 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F };
    constexpr size_t setDescriptorHeaderBytes = 4;
    constexpr uint16_t registryPropertyDescriptor = 0x04;
    constexpr size_t registryPropertyHeaderBytes = 8; // length, type, data type, name length
    constexpr size_t registryPropertyMinimumBytes = 10;

    constexpr uint8_t dfuFunctionalType = 0x21;
    constexpr size_t dfu10FunctionalBytes = 7;
    constexpr size_t dfu11FunctionalBytes = 9;
    constexpr uint16_t dfu10Version = 0x0100;

    // Builds the value low byte first, whatever the host's byte order: 0x34, 0x12 gives 0x1234. It
    // has no bounds check, so the caller must know that both bytes arrived.
    uint16_t word (const uint8_t* at)
    {
        return static_cast<uint16_t> (at[0] | (at[1] << 8));
    }

    /// UTF-16LE text of a registry property, each terminator a line break, so that each
    /// string of a REG_MULTI_SZ value stays apart.
    std::string narrow (const uint8_t* text, size_t bytes)
    {
        // Keeps only the low byte of each unit, which is enough for comparing ASCII names and
        // GUIDs. An odd last byte is ignored.
        std::string out;
        for (size_t i = 0; i + 1 < bytes; i += 2)
            out += text[i] == 0 && text[i + 1] == 0 ? '\n' : static_cast<char> (text[i]);
        return out;
    }

    // Reads bytes 1 and 2 before looking at the length, so the caller must already have seen a
    // whole three-byte header. The length test must stay ahead of the memcmp, which reads up to
    // byte 19.
    bool isMsOs20Platform (const uint8_t* capability, size_t length)
    {
        return capability[1] == deviceCapabilityType && capability[2] == platformCapability
               && length >= msOs20CapabilityBytes && std::memcmp (capability + 4, msOs20PlatformUuid, 16) == 0;
    }

    /// The registry property descriptor of `length` bytes names the interface class.
    bool propertyListsInterface (const uint8_t* descriptor, size_t length, const char* interfaceGuid)
    {
        if (word (descriptor + 2) != registryPropertyDescriptor || length < registryPropertyMinimumBytes)
            return false;

        // The name length comes from the device, so it is checked before it is used to locate the
        // value length behind the name. With a 40-byte name, that word sits at offset 48 and the
        // value starts at 50, so the descriptor needs at least 50 bytes plus the value.
        const size_t nameLength = word (descriptor + 6);
        if (registryPropertyHeaderBytes + nameLength + 2 > length)
            return false;

        const size_t valueLength = word (descriptor + registryPropertyHeaderBytes + nameLength);
        if (registryPropertyMinimumBytes + nameLength + valueLength > length)
            return false;

        // rfind with position 0 is a prefix test, so the singular and the plural property name
        // both match. The value is searched for a substring, so one GUID among several is found,
        // but the comparison is case-sensitive.
        return narrow (descriptor + registryPropertyHeaderBytes, nameLength).rfind ("DeviceInterfaceGUID", 0) == 0
               && narrow (descriptor + registryPropertyMinimumBytes + nameLength, valueLength).find (interfaceGuid)
                      != std::string::npos;
    }
} // namespace

std::optional<DeviceIdentity> parseDeviceDescriptor (const uint8_t* bytes, size_t received)
{
    if (bytes == nullptr || received != deviceDescriptorBytes)
        return std::nullopt;

    DeviceIdentity identity;
    identity.vendorId = word (bytes + 8);
    identity.productId = word (bytes + 10);
    identity.deviceRelease = word (bytes + 12);
    identity.manufacturerIndex = bytes[14];
    identity.productIndex = bytes[15];
    identity.serialNumberIndex = bytes[16];
    return identity;
}

namespace
{
    // Spreads the code point over one to four bytes, six bits in each continuation byte: U+00E9
    // becomes 0xC3 0xA9.
    void appendUtf8 (std::string& out, uint32_t c)
    {
        if (c < 0x80)
        {
            out += static_cast<char> (c);
        }
        else if (c < 0x800)
        {
            out += static_cast<char> (0xC0 | (c >> 6));
            out += static_cast<char> (0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char> (0xE0 | (c >> 12));
            out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char> (0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char> (0xF0 | (c >> 18));
            out += static_cast<char> (0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char> (0x80 | (c & 0x3F));
        }
    }

    constexpr uint32_t replacementCharacter = 0xFFFD;
} // namespace

std::optional<std::string> parseStringDescriptor (const uint8_t* bytes, size_t received)
{
    if (bytes == nullptr || received < 2 || bytes[0] <= 2 || bytes[1] != stringDescriptorType)
        return std::nullopt;

    // The smaller of the claimed and the received length bounds the loop. A length byte of 10 with
    // 7 bytes received gives 2 units, and the odd seventh byte is never read.
    const size_t length = bytes[0] < received ? bytes[0] : received;
    const size_t units = (length - 2) / 2;
    const auto unitAt = [bytes] (size_t i) { return static_cast<uint32_t> (word (bytes + 2 + 2 * i)); };
    std::string text;

    for (size_t i = 0; i < units; ++i)
    {
        const auto unit = unitAt (i);

        // Some devices pad their strings with zeros: the text ends at the first one.
        if (unit == 0)
            break;

        // The test i + 1 < units must come before the look at the next unit, or a high surrogate
        // at the end would read past the text. The pair 0xD83D 0xDE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600, and the extra increment skips its second half.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units && unitAt (i + 1) >= 0xDC00 && unitAt (i + 1) <= 0xDFFF)
        {
            appendUtf8 (text, 0x10000 + ((unit - 0xD800) << 10) + (unitAt (i + 1) - 0xDC00));
            ++i;
        }
        else
        {
            appendUtf8 (text, unit >= 0xD800 && unit <= 0xDFFF ? replacementCharacter : unit);
        }
    }

    return text;
}

size_t bosTotalLength (const uint8_t* header, size_t received)
{
    return header != nullptr && received >= bosHeaderBytes ? word (header + 2) : 0;
}

std::vector<MsOs20SetInfo> msOs20SetsOf (const uint8_t* bos, size_t size)
{
    std::vector<MsOs20SetInfo> sets;

    if (bos == nullptr)
        return sets;

    // The three header bytes must fit before the length byte is used. The minimum of 3 also
    // guarantees that the walk moves on.
    for (size_t at = bosHeaderBytes; at + capabilityHeaderBytes <= size && bos[at] >= capabilityHeaderBytes; at += bos[at])
    {
        const uint8_t* capability = bos + at;
        const size_t length = capability[0];

        // The set length is at offset 24, after the 4-byte start, the 16-byte UUID and the 4-byte
        // Windows version, and the vendor code follows at 26. The 28-byte minimum checked in
        // isMsOs20Platform() covers both reads.
        if (at + length <= size && isMsOs20Platform (capability, length))
            sets.push_back ({ word (capability + 24), capability[26] });
    }

    return sets;
}

bool msOs20SetListsInterface (const uint8_t* set, size_t size, const char* interfaceGuid)
{
    if (set == nullptr || interfaceGuid == nullptr)
        return false;

    // The set header is walked like any other entry and passed over because its type differs.
    // Subset headers give only their own size in this first word, so the flat walk steps into
    // their contents.
    for (size_t at = 0; at + setDescriptorHeaderBytes <= size && word (set + at) >= setDescriptorHeaderBytes;
         at += word (set + at))
    {
        const size_t length = word (set + at);

        if (at + length <= size && propertyListsInterface (set + at, length, interfaceGuid))
            return true;
    }

    return false;
}

std::optional<DfuFunctional> dfuFunctionalOf (const uint8_t* extra, size_t bytes)
{
    if (extra == nullptr)
        return std::nullopt;

    // A descriptor shorter than its own two header bytes would never move the walk on.
    for (size_t at = 0; at + 2 <= bytes && extra[at] >= 2 && at + extra[at] <= bytes; at += extra[at])
    {
        const uint8_t* descriptor = extra + at;
        const size_t length = descriptor[0];

        // Seven bytes reach through the transfer size. The version word at offset 7 is read only
        // when nine are present.
        if (descriptor[1] != dfuFunctionalType || length < dfu10FunctionalBytes)
            continue;

        DfuFunctional functional;
        functional.attributes = descriptor[2];
        functional.detachTimeoutMs = word (descriptor + 3);
        functional.transferSize = word (descriptor + 5);
        functional.dfuVersion = length >= dfu11FunctionalBytes ? word (descriptor + 7) : dfu10Version;
        return functional;
    }

    return std::nullopt;
}

std::optional<DfuInterface> findDfuInterface (const std::vector<InterfaceSetting>& firstSettings)
{
    std::optional<DfuInterface> found;

    // There is no early exit, so a later match replaces an earlier one: with DFU on interfaces 1
    // and 3, the result is 3. The extra pointers must stay valid during the call.
    for (const auto& setting : firstSettings)
        if (setting.interfaceClass == applicationSpecificClass && setting.subclass == dfuSubclass)
            found = DfuInterface { setting.number, dfuFunctionalOf (setting.extra, setting.extraBytes) };

    return found;
}
std::optional<uint16_t> firstLanguageOf (const uint8_t* bytes, size_t received)
{
    // The count is tested first, so bytes is not touched when fewer than four arrived.
    if (received < 4 || bytes[0] < 4 || bytes[1] != 3)
        return std::nullopt;

    return static_cast<uint16_t> (bytes[2] | (bytes[3] << 8));
}
} // namespace UsbDescriptors
