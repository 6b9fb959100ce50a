/*
 * Checks the pure calculations and texts behind programming a device: version and range lines, the
 * size of the blocks an image is sent in, the packing of bytes into 16-bit words, and the messages
 * made from a soundbank's answers. No device is involved; the tests pass in the raw status codes
 * and word arrays and compare the finished text or number.
 */
#include <gtest/gtest.h>

#include <DeviceText.h>
#include <RpcProgrammingRun.h>
#include <SoundbankMessages.h>

TEST (DeviceText, VersionsAndRangeLines)
{
    EXPECT_EQ (DeviceText::dottedVersion (0x0102), "0.1.0.2");
    EXPECT_EQ (DeviceText::dottedVersion (0xABCD), "A.B.C.D");
    EXPECT_EQ (DeviceText::rangeLine ("FW", 0x0, 0x100000), "FW:00000000..00100000");
    EXPECT_EQ (DeviceText::rangeLine ("SOUNDBANK123", 0x100000, 0x2000000), "SOUNDBANK123:00100000..02000000");
    EXPECT_EQ (DeviceText::pageSizeLine (256), "PageSize: 256 WORDs");
}

TEST (BlockSizing, BlocksShrinkForShortImagesButStayWholePages)
{
    struct Case
    {
        // All three are counts of 16-bit words, not bytes: 65536 words are 128 KiB.
        uint32_t pageWords, imageWords, expected;
    };

    // The first row is exactly ten full blocks of 65536. The shrunken sizes remain multiples of
    // the page: 8192 words are 32 pages of 256, and 1024 are 4. A ten-word image therefore gets a
    // block larger than itself.
    const Case cases[] = {
        { 256, 655360, 65536 },  // long images keep 128 KiB blocks
        { 256, 100000, 8192 },   // 13 blocks, the last of 1696 words
        { 256, 10, 1024 },       // shrinks to 4 pages
        { 128, 1000000, 65536 },
        { 0, 1000, 0 },          // no page size: no blocks
    };

    for (const auto& c : cases)
        EXPECT_EQ (RpcProgramming::blockWords (c.pageWords, c.imageWords), c.expected) << c.pageWords << "/" << c.imageWords;
}

TEST (BlockSizing, OddImagesArePaddedWithFF)
{
    const uint8_t bytes[3] = { 0x11, 0x22, 0x33 };
    // The first byte of a pair is the low half of its word, so 0x11, 0x22 becomes 0x2211. The odd
    // third byte gets 0xFF as its upper half.
    auto words = RpcProgramming::toWords (bytes, 3);
    ASSERT_EQ (words.size(), 2u);
    EXPECT_EQ (words[0], 0x2211);
    EXPECT_EQ (words[1], 0xFF33);
}

TEST (SoundbankMessages, VerificationAnswers)
{
    // Payload words are unsigned but hold signed error codes, so 0xFFFF has to be printed as -1.
    const uint16_t minusOne = 0xFFFF, seven = 7;

    struct Case
    {
        int16_t status;
        const uint16_t* payload;
        uint32_t words;
        const char* expected;
    };

    // The status is printed as 16 bits of hex, so -2 shows as 0xfffe. For status -3 the first
    // payload word adds a line with the detailed error; without a payload that line is left out,
    // and a code with no text is shown as <unknown>.
    const Case cases[] = {
        { 0, nullptr, 0, "Verification of Soundbank successful!" },
        { -1, nullptr, 0, "Error 0xffff during Soundbank Verification!\nInternal error: No Parameters received" },
        { -2, nullptr, 0, "Error 0xfffe during Soundbank Verification!\nVerification not supported on Target Board (no NAND Flash)" },
        { -3, &minusOne, 1, "Error 0xfffd during Soundbank Verification!\nVerification of NAND Soundbank failed\n Error -1: Invalid Checksum!" },
        { -3, nullptr, 0, "Error 0xfffd during Soundbank Verification!\nVerification of NAND Soundbank failed" },
        { -3, &seven, 1, "Error 0xfffd during Soundbank Verification!\nVerification of NAND Soundbank failed\n Error 7: <unknown>" },
        { 5, nullptr, 0, "Error 0x0005 during Soundbank Verification!\nUnknown error" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Soundbank::verificationMessage (c.status, c.payload, c.words), c.expected) << c.status;
}

TEST (SoundbankMessages, InfoAnswers)
{
    // One character sits in each word: the version starts at word 0 and the name at word 8, and
    // the zeros left over end both texts.
    std::vector<uint16_t> payload (16, 0);
    const std::string version = "3.1", name = "Piano";
    // The cast through uint8_t keeps a character above 0x7F from being sign-extended into the
    // upper half of its word.
    for (size_t i = 0; i < version.size(); ++i)
        payload[i] = static_cast<uint8_t> (version[i]);
    for (size_t i = 0; i < name.size(); ++i)
        payload[8 + i] = static_cast<uint8_t> (name[i]);

    EXPECT_EQ (Soundbank::infoMessage (0, payload.data(), 16), "Name: Piano\nVersion: 3.1\n");
    // Eight words hold a version but no name, and that is refused just like a negative status.
    EXPECT_EQ (Soundbank::infoMessage (0, payload.data(), 8), "Unable to retrieve Soundbank Information");
    EXPECT_EQ (Soundbank::infoMessage (-1, payload.data(), 16), "Unable to retrieve Soundbank Information");

    // Nine words are the shortest answer accepted here: the name's only word is zero, so the name
    // is empty.
    std::vector<uint16_t> nineWords (9, 0);
    nineWords[0] = 'v';
    EXPECT_EQ (Soundbank::infoMessage (0, nineWords.data(), 9), "Name: \nVersion: v\n");

    // All eight version words are filled and no zero ends them, so the expected version runs on
    // into word 8 and takes the N as well, up to the zero in word 9.
    std::vector<uint16_t> full (12, 0);
    for (size_t i = 0; i < 8; ++i)
        full[i] = static_cast<uint16_t> ('a' + i);
    full[8] = 'N';
    EXPECT_EQ (Soundbank::infoMessage (0, full.data(), 12), "Name: N\nVersion: abcdefghN\n");
}
