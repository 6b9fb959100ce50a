// Arbitrary bytes as what a device says about itself: its device descriptor, a string
// descriptor, its BOS descriptor, its Microsoft OS 2.0 descriptor set, and an interface
// descriptor with the class-specific descriptors after it. Every reader must stay inside
// the bytes and end, and what it gives must fit in what it was given.

#include <core/UsbDescriptors.h>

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Copied, so that a read past the end is a read past a heap block of exactly this size.
    const std::vector<uint8_t> bytes (data, data + size);
    const uint8_t* at = bytes.data();

    if (const auto identity = UsbDescriptors::parseDeviceDescriptor (at, size))
        check (size == UsbDescriptors::deviceDescriptorBytes);

    if (const auto text = UsbDescriptors::parseStringDescriptor (at, size))
        check (size >= 2 && text->size() <= (size - 2) / 2 && text->size() <= 126);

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
