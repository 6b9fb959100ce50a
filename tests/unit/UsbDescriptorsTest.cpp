// The readers of what a device says about itself, fed the simulated devices' own descriptors
// and the broken shapes a faulty or hostile device can send instead.

#include <gtest/gtest.h>

#include <core/UsbDescriptors.h>

#include <BrioDevice.h>
#include <ReedMaxDevice.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
// The interface class that the Brio's registry property is expected to list, in the braced,
// upper-case form the lookup is given.
const char* const rpcGuid = "{72B7FC1C-2485-2485-81E4-910F74BD7358}";

// Sends the standard GET_DESCRIPTOR request (0x80, 6). The type goes in the high byte of the value
// and the index in the low one, so type 3 with index 2 asks for 0x0302. A failed transfer is
// reported with EXPECT, since gtest's ASSERT cannot be used in a function that returns a value;
// the caller then still gets whatever data the outcome holds.
Bytes getDescriptor (devsim::SimulatedDevice& device, uint8_t type, uint8_t index)
{
    const auto outcome = device.control ({ 0x80, 6, static_cast<uint16_t> ((type << 8) | index), 0, 255 }, {});
    EXPECT_EQ (outcome.kind, devsim::TransferOutcome::Kind::done);
    return outcome.data;
}

// Reads the whole Microsoft OS 2.0 set with a vendor request to the device (0xC0): the request
// number is the vendor code, and index 7 selects the descriptor set. Asking for 0xFFFF bytes
// leaves the length to the device.
Bytes msOs20Set (devsim::BrioDevice& brio, uint8_t vendorCode)
{
    const auto outcome = brio.control ({ 0xC0, vendorCode, 0, 7, 0xFFFF }, {});
    EXPECT_EQ (outcome.kind, devsim::TransferOutcome::Kind::done);
    return outcome.data;
}

// Works on a copy, so the caller's bytes stay whole for the next case. The minimum keeps resize
// from padding a shorter input with zeros. Length bytes inside the data are left alone, which is
// how a descriptor comes to promise more than arrived.
Bytes cut (Bytes bytes, size_t length)
{
    bytes.resize (std::min (bytes.size(), length));
    return bytes;
}

// Returns a changed copy. An offset past the end throws from at() instead of writing outside the
// vector, so a wrong offset in a test shows up at once.
Bytes with (Bytes bytes, size_t at, uint8_t value)
{
    bytes.at (at) = value;
    return bytes;
}

Bytes joined (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Stores the low byte first, as USB does: 300 is 0x012C and becomes 2C 01. Unlike the helpers that
// return a copy, this changes the caller's bytes.
void putWord (Bytes& bytes, size_t at, uint16_t value)
{
    bytes.at (at) = static_cast<uint8_t> (value & 0xFF);
    bytes.at (at + 1) = static_cast<uint8_t> (value >> 8);
}

Bytes withWord (Bytes bytes, size_t at, uint16_t value)
{
    putWord (bytes, at, value);
    return bytes;
}

/// A Reed Max's configuration descriptor: it follows the 18-byte device descriptor.
Bytes configurationOf (devsim::ReedMaxDevice& reedMax)
{
    const auto all = reedMax.sysfsDescriptors();
    return Bytes (all.begin() + 18, all.end());
}

/// An interface descriptor followed by its class-specific descriptors, as one setting.
UsbDescriptors::InterfaceSetting settingOf (const Bytes& interfaceAndExtra)
{
    // Bytes 2, 5, 6 and 7 are the interface's number, class, subclass and protocol. The
    // class-specific part is handed over as a pointer into the caller's vector, which therefore
    // has to outlive its use. At least 9 bytes are required, or the subtraction wraps round;
    // exactly 9 give an empty extra part.
    return { interfaceAndExtra[2], interfaceAndExtra[5], interfaceAndExtra[6], interfaceAndExtra[7],
             interfaceAndExtra.data() + 9, interfaceAndExtra.size() - 9 };
}
} // namespace

TEST (UsbDescriptors, DeviceDescriptor)
{
    devsim::BrioDevice brio ({});
    devsim::ReedMaxDevice reedMax ({});
    const auto brioDescriptor = getDescriptor (brio, 1, 0);

    struct Case
    {
        const char* what;
        Bytes bytes;
        bool valid;
        uint16_t vendorId, productId, release;
    };

    // A device descriptor is 18 bytes long, so 17 must be refused although its own length byte is
    // unchanged. The zeros in the refused rows are fillers that are not compared.
    const Case cases[] = {
        { "the Brio's", brioDescriptor, true, 0x7B3D, 0x4F62, 0x0102 },
        { "the Reed Max's", getDescriptor (reedMax, 1, 0), true, 0x7B3D, 0x4F74, 0x0203 },
        { "one byte short", cut (brioDescriptor, 17), false, 0, 0, 0 },
        { "nothing", {}, false, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto identity = UsbDescriptors::parseDeviceDescriptor (c.bytes.data(), c.bytes.size());
        // ASSERT leaves the test on a mismatch, so the fields below are read just where a value
        // was both expected and returned.
        ASSERT_EQ (identity.has_value(), c.valid);

        if (! identity)
            continue;

        EXPECT_EQ (identity->vendorId, c.vendorId);
        EXPECT_EQ (identity->productId, c.productId);
        EXPECT_EQ (identity->deviceRelease, c.release);
        // Both devices number their strings 1, 2 and 3 for manufacturer, product and serial
        // number; the string test below asks for them by these indexes.
        EXPECT_EQ (identity->manufacturerIndex, 1);
        EXPECT_EQ (identity->productIndex, 2);
        EXPECT_EQ (identity->serialNumberIndex, 3);
    }
}

TEST (UsbDescriptors, StringDescriptor)
{
    devsim::BrioDevice brio ({});
    devsim::ReedMaxDevice reedMax ({});
    const auto serial = getDescriptor (brio, 3, 3);

    // The optional keeps two outcomes apart: an empty text is a readable descriptor without
    // characters, while no value means that the bytes are not a usable string descriptor.
    struct Case
    {
        const char* what;
        Bytes bytes;
        std::optional<std::string> text;
    };

    // The text ends at the smaller of the length byte and what arrived, after a 2-byte header: 8
    // bytes leave 6, three UTF-16 units, "BRI"; a length of 7 leaves 5, two units and a dropped
    // byte. The pair D83D DEB5 joins to U+1F6B5, F0 9F 9A B5 in UTF-8. With a length of 4 the same
    // bytes end after D83D, which has lost its partner and becomes U+FFFD.
    const Case cases[] = {
        { "the Brio's manufacturer", getDescriptor (brio, 3, 1), "Zenor" },
        { "the Brio's serial number", serial, "BRIO0001" },
        { "the Reed Max's product", getDescriptor (reedMax, 3, 2), "Reed Max" },
        { "a length byte beyond what arrived", cut (serial, 8), "BRI" },
        { "a length byte shorter than what arrived", with (serial, 0, 6), "BR" },
        { "an odd length drops the half code unit", with (serial, 0, 7), "BR" },
        { "a length of 3 holds no whole character", with (serial, 0, 3), "" },
        { "units beyond ASCII become UTF-8", { 8, 3, 'A', 0, 0xE9, 0x00, 0x2C, 0x20 }, "A\xC3\xA9\xE2\x80\xAC" },
        { "a surrogate pair is one character", { 8, 3, 0x3D, 0xD8, 0xB5, 0xDE, 'x', 0 }, "\xF0\x9F\x9A\xB5x" },
        { "unpaired surrogates become U+FFFD", { 8, 3, 0x00, 0xDC, 0x00, 0xD8, 'x', 0 }, "\xEF\xBF\xBD\xEF\xBF\xBDx" },
        { "a high surrogate cut by the length", { 4, 3, 0x3D, 0xD8, 0xB5, 0xDE }, "\xEF\xBF\xBD" },
        { "a zero unit ends the text", { 8, 3, 'A', 0, 0, 0, 'B', 0 }, "A" },
        { "a length of 2", with (serial, 0, 2), std::nullopt },
        { "a length of 0", with (serial, 0, 0), std::nullopt },
        { "another descriptor type", with (serial, 1, 2), std::nullopt },
        { "only the length byte", cut (serial, 1), std::nullopt },
        { "nothing", {}, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (UsbDescriptors::parseStringDescriptor (c.bytes.data(), c.bytes.size()), c.text);
    }
}

TEST (UsbDescriptors, FirstLanguage)
{
    devsim::BrioDevice brio ({});
    // String index 0 holds no text but the list of language codes, each a 16-bit number.
    const auto languages = getDescriptor (brio, 3, 0);

    struct Case
    {
        const char* what;
        Bytes bytes;
        std::optional<uint16_t> language;
    };

    // The shortest usable list has 4 bytes: the 2-byte header and one code, low byte first, so 09
    // 04 is 0x0409. Three bytes hold half a code, and a length byte of 2 declares none.
    const Case cases[] = {
        { "the Brio's languages", languages, 0x0409 },
        { "cut before the language's high byte", cut (languages, 3), std::nullopt },
        { "a length byte too short for a language", with (languages, 0, 2), std::nullopt },
        { "another descriptor type", with (languages, 1, 2), std::nullopt },
        { "nothing", {}, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (UsbDescriptors::firstLanguageOf (c.bytes.data(), c.bytes.size()), c.language);
    }
}

TEST (UsbDescriptors, BosWalkFindsMicrosoftOs20Sets)
{
    devsim::BrioDevice brio ({});
    const auto bos = getDescriptor (brio, 0x0F, 0);
    const auto setLength = static_cast<uint16_t> (msOs20Set (brio, 0x20).size());
    // 5 bytes of BOS header and 28 of the one platform capability. The slices and offsets below
    // rest on this layout, so the test stops here if it differs.
    ASSERT_EQ (bos.size(), 33u);
    const Bytes capability (bos.begin() + 5, bos.end());
    const Bytes header (bos.begin(), bos.begin() + 5);
    // The 16-byte platform identifier starts at offset 4 of the capability; changing its first
    // byte is enough to make it another platform's.
    const Bytes otherPlatform = with (capability, 4, 0x00);
    // The capability holds the set's total length at offset 24 and the vendor code at 26, so this
    // one announces 300 bytes under code 0x31.
    const Bytes secondSet = withWord (with (capability, 26, 0x31), 24, 300);

    using Sets = std::vector<std::pair<uint16_t, uint8_t>>;

    struct Case
    {
        const char* what;
        Bytes bytes;
        Sets sets;
    };

    // The joined rows keep the header's total of 33 although two capabilities make 61 bytes, so
    // the walk has to go by the size it is given. A length of 29 would end at 34, past the 33
    // bytes present. After a length of 0 or 2 the walk must end, even though a good capability
    // follows: a step of 0 would never move on.
    const Case cases[] = {
        { "the Brio's", bos, { { setLength, 0x20 } } },
        { "after another platform's capability", joined (joined (header, otherPlatform), capability), { { setLength, 0x20 } } },
        { "two sets, in order", joined (joined (header, capability), secondSet), { { setLength, 0x20 }, { 300, 0x31 } } },
        { "a capability cut short", cut (bos, 32), {} },
        { "a capability length beyond the end", with (bos, 5, 29), {} },
        { "a capability too short for its fields", with (bos, 5, 27), {} },
        { "a zero capability length", joined (joined (header, { 0, 0x10, 0x05 }), capability), {} },
        { "a capability length of 2", joined (joined (header, { 2, 0x10, 0x05 }), capability), {} },
        { "another capability type", with (bos, 7, 0x02), {} },
        { "only the header", header, {} },
        { "nothing", {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Sets found;
        for (const auto& set : UsbDescriptors::msOs20SetsOf (c.bytes.data(), c.bytes.size()))
            found.push_back ({ set.totalLength, set.vendorCode });
        EXPECT_EQ (found, c.sets);
    }

    // The 5-byte header is enough to learn the full length; with less, the answer is 0.
    EXPECT_EQ (UsbDescriptors::bosTotalLength (bos.data(), 5), 33u);
    EXPECT_EQ (UsbDescriptors::bosTotalLength (bos.data(), 4), 0u);
}

TEST (UsbDescriptors, MicrosoftOs20SetWalkFindsTheInterfaceClass)
{
    devsim::BrioDevice brio ({});
    const auto set = msOs20Set (brio, 0x20);
    // The Brio's set: a 10-byte header, a 20-byte compatible ID, then the registry property.
    constexpr size_t property = 30;
    // The property's fixed fields take 10 bytes: four words before the name and the value's length
    // after it. The check protects the direct indexing below, and the type check after it confirms
    // that a registry property really starts at offset 30.
    ASSERT_GT (set.size(), property + 10);
    ASSERT_EQ (set[property + 2], 0x04);
    const uint16_t nameLength = static_cast<uint16_t> (set[property + 6] | (set[property + 7] << 8));
    // The name starts 8 bytes into the property, so a 42-byte name would put the value's length at
    // 30 + 8 + 42 = 80.
    const size_t valueLengthAt = property + 8 + nameLength;

    Bytes zeroFirst = set;
    putWord (zeroFirst, 0, 0);

    // "DeviceInterfaceGUIDs" without its final "s": the single-string form of the property.
    Bytes singular = set;
    // The name is UTF-16, so the 19 characters before the "s" fill bytes 0 to 37 and the "s" is
    // bytes 38 and 39. The property's length and the name's length must both shrink by 2, or the
    // value would be looked for in the wrong place. The first sum takes the property to be the
    // last descriptor in the set.
    singular.erase (singular.begin() + static_cast<long> (property + 8 + 38), singular.begin() + static_cast<long> (property + 8 + 40));
    putWord (singular, property, static_cast<uint16_t> (set.size() - property - 2));
    putWord (singular, property + 6, static_cast<uint16_t> (nameLength - 2));

    struct Case
    {
        const char* what;
        Bytes bytes;
        const char* guid;
        bool listed;
    };

    // A descriptor needs 4 bytes for its length and type, so 0 and 3 cannot be stepped over. The
    // name and value lengths near 0xFFFF also catch sums done in 16 bits: 0xFFFF + 10 would wrap
    // to 9 and seem to fit.
    const Case cases[] = {
        { "the Brio's", set, rpcGuid, true },
        { "the singular property name", singular, rpcGuid, true },
        { "another interface class", set, "{00000000-2485-2485-81E4-910F74BD7358}", false },
        { "a set ending mid-descriptor", cut (set, set.size() - 1), rpcGuid, false },
        { "a set ending in the property's header", cut (set, property + 6), rpcGuid, false },
        { "a property length beyond the set", withWord (set, property, static_cast<uint16_t> (set.size())), rpcGuid, false },
        { "a zero descriptor length", zeroFirst, rpcGuid, false },
        { "a descriptor length of 3", withWord (set, 0, 3), rpcGuid, false },
        { "a name length beyond the property", withWord (set, property + 6, 0xFFFF), rpcGuid, false },
        { "a value length beyond the property", withWord (set, valueLengthAt, 0xFFFE), rpcGuid, false },
        { "another descriptor type", withWord (set, property + 2, 0x05), rpcGuid, false },
        { "nothing", {}, rpcGuid, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (UsbDescriptors::msOs20SetListsInterface (c.bytes.data(), c.bytes.size(), c.guid), c.listed);
    }
}

TEST (UsbDescriptors, DfuFunctionalDescriptor)
{
    devsim::ReedMaxOptions larger;
    larger.transferSize = 4096;
    devsim::ReedMaxDevice reedMax ({}), reedMaxLarger (larger);
    // The configuration descriptor's own 9 bytes, the interface's 9, then the functional one.
    const auto configuration = configurationOf (reedMax);
    ASSERT_EQ (configuration.size(), 27u);
    const Bytes functional (configuration.begin() + 18, configuration.end());
    const auto largerConfiguration = configurationOf (reedMaxLarger);
    const Bytes largerFunctional (largerConfiguration.begin() + 18, largerConfiguration.end());
    const Bytes otherClassDescriptor { 5, 0x24, 1, 2, 3 };

    struct Case
    {
        const char* what;
        Bytes bytes;
        std::optional<uint16_t> transferSize;
        uint16_t dfuVersion = 0;
    };

    // The 7-byte form has no version word and reads as 0x0100. A length of 10 placed after the
    // 5-byte descriptor would end at 15 of 14 bytes. A length of 0 or 1 does not even cover length
    // and type, so the walk gives up before the good descriptor behind it.
    const Case cases[] = {
        { "the Reed Max's", functional, 2060, 0x0110 },
        { "the Reed Max's with another transfer size", largerFunctional, 4096, 0x0110 },
        { "after another class descriptor", joined (otherClassDescriptor, functional), 2060, 0x0110 },
        { "the shorter form of DFU 1.0", with (cut (functional, 7), 0, 7), 2060, 0x0100 },
        { "cut short", cut (functional, 8), std::nullopt },
        { "a length beyond the end", joined (otherClassDescriptor, with (functional, 0, 10)), std::nullopt },
        { "too short for its fields", with (cut (functional, 6), 0, 6), std::nullopt },
        { "after a zero length", joined ({ 0, 0x24 }, functional), std::nullopt },
        { "after a length of 1", joined ({ 1, 0x24 }, functional), std::nullopt },
        { "another descriptor type", with (functional, 1, 0x24), std::nullopt },
        { "nothing", {}, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto parsed = UsbDescriptors::dfuFunctionalOf (c.bytes.data(), c.bytes.size());
        ASSERT_EQ (parsed.has_value(), c.transferSize.has_value());

        if (! parsed)
            continue;

        EXPECT_EQ (parsed->transferSize, *c.transferSize);
        // 0x0D sets bits 0, 2 and 3 of the DFU attributes: download, manifestation tolerance and
        // detaching by itself. Bit 1, upload, is clear.
        EXPECT_EQ (parsed->attributes, 0x0D);
        EXPECT_EQ (parsed->detachTimeoutMs, 1000);
        EXPECT_EQ (parsed->dfuVersion, c.dfuVersion);
    }
}

TEST (UsbDescriptors, DfuInterfaceIsTheLastOne)
{
    devsim::ReedMaxOptions dfuMode;
    dfuMode.startInDfuMode = true;
    devsim::ReedMaxDevice normal ({}), inDfuMode (dfuMode);
    const auto normalConfiguration = configurationOf (normal);
    const auto dfuConfiguration = configurationOf (inDfuMode);
    const Bytes normalInterface (normalConfiguration.begin() + 9, normalConfiguration.end());
    const Bytes dfuInterface (dfuConfiguration.begin() + 9, dfuConfiguration.end());
    const Bytes vendorInterface { 9, 4, 1, 0, 2, 0xFF, 0, 0, 0 };
    // A bare 9-byte interface with number 3 and protocol 2, which is DFU mode. Having no
    // functional descriptor, it shows that the last match wins even over an earlier, more complete
    // one.
    const Bytes secondDfu = with (with (cut (normalInterface, 9), 2, 3), 7, 2);
    const Bytes otherSubclass = with (normalInterface, 6, 0x02);

    struct Case
    {
        const char* what;
        std::vector<Bytes> interfaces;
        // Interface 0 is a valid answer, so "none found" needs an empty optional and not a zero.
        std::optional<uint8_t> number;
        bool functional = false;
    };

    const Case cases[] = {
        { "the Reed Max's in normal mode", { normalInterface }, 0, true },
        { "the Reed Max's in DFU mode", { dfuInterface }, 0, true },
        { "among others", { vendorInterface, normalInterface, vendorInterface }, 0, true },
        { "the last of two, without a functional descriptor", { normalInterface, secondDfu }, 3, false },
        { "another subclass", { otherSubclass }, std::nullopt },
        { "none", { vendorInterface }, std::nullopt },
        { "no interfaces", {}, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<UsbDescriptors::InterfaceSetting> settings;
        for (const auto& interface : c.interfaces)
            settings.push_back (settingOf (interface));

        // The settings refer to the bytes in the case table, which stays in place throughout the
        // loop.
        const auto found = UsbDescriptors::findDfuInterface (settings);
        ASSERT_EQ (found.has_value(), c.number.has_value());

        if (! found)
            continue;

        EXPECT_EQ (found->number, *c.number);
        EXPECT_EQ (found->functional.has_value(), c.functional);
    }
}
