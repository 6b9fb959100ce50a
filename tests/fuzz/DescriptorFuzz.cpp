// Arbitrary bytes as what a device says about itself: its device descriptor, a string
// descriptor, its BOS descriptor, its Microsoft OS 2.0 descriptor set, and an interface
// descriptor with the class-specific descriptors after it. Every reader must stay inside
// the bytes and end, and what it gives must fit in what it was given.

#include <core/UsbDescriptors.h>

#include <algorithm>
#include <string>

#include <vector>

namespace
{
constexpr size_t interfaceDescriptorBytes = 9;
constexpr size_t msOs20CapabilityBytes = 28;

void check (bool holds)
{
    if (! holds)
        __builtin_trap();
}

/// Well-formed UTF-8: shortest forms, no surrogates, nothing beyond U+10FFFF.
bool isUtf8 (const std::string& text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<uint8_t> (text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;

        if (length == 0 || i + length > text.size())
            return false;

        uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<uint8_t> (text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }

        const uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;

        i += length;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Copied, so that a read past the end is a read past a heap block of exactly this size.
    const std::vector<uint8_t> bytes (data, data + size);
    const uint8_t* at = bytes.data();

    if (const auto identity = UsbDescriptors::parseDeviceDescriptor (at, size))
        check (size == UsbDescriptors::deviceDescriptorBytes);

    if (const auto text = UsbDescriptors::parseStringDescriptor (at, size))
    {
        // Each UTF-16 unit becomes at most three bytes of UTF-8 (a pair of them four), never a
        // NUL, and the whole is valid UTF-8.
        const size_t units = (std::min<size_t> (size, at[0]) - 2) / 2;
        check (size >= 2 && text->size() <= 3 * units);
        check (text->find ('\0') == std::string::npos);
        check (isUtf8 (*text));
    }

    if (UsbDescriptors::firstLanguageOf (at, size))
        check (size >= 4);

    const auto bosLength = UsbDescriptors::bosTotalLength (at, size);
    check (size >= UsbDescriptors::bosHeaderBytes || bosLength == 0);

    const auto sets = UsbDescriptors::msOs20SetsOf (at, size);
    check (sets.size() <= size / msOs20CapabilityBytes);

    UsbDescriptors::msOs20SetListsInterface (at, size, "{72B7FC1C-2485-2485-81E4-910F74BD7358}");

    UsbDescriptors::dfuFunctionalOf (at, size);

    if (size >= interfaceDescriptorBytes)
    {
        const UsbDescriptors::InterfaceSetting setting { at[2], at[5], at[6], at[7], at + interfaceDescriptorBytes,
                                                          size - interfaceDescriptorBytes };
        const UsbDescriptors::InterfaceSetting vendor { static_cast<uint8_t> (at[2] + 1), 0xFF, 0, 0, nullptr, 0 };
        const auto found = UsbDescriptors::findDfuInterface ({ setting, vendor });
        check (found.has_value() == (at[5] == UsbDescriptors::applicationSpecificClass && at[6] == UsbDescriptors::dfuSubclass));
        check (! found || found->number == at[2]);
    }

    return 0;
}
