// The device library through the real libusb against simulated Brio devices.

#include <gtest/gtest.h>

#include <Simulator.h>
#include <ZenorRpc.h>

#include <memory>

namespace
{
// Lets unique_ptr give up a library object through release() instead of delete.
struct Released
{
    void operator() (ZenorRpcReferencedInstance* object) const
    {
        if (object != nullptr)
            object->release();
    }
};

template <typename T>
using Ref = std::unique_ptr<T, Released>;

// Members go in reverse order, so the root is released before the simulator and its devices end. A
// test's own devices and enumerators are locals and go before all of these.
struct Library : ::testing::Test
{
    /// A root made after the devices are on the bus, and the device the enumerator stands on.
    Ref<ZenorRpc::UsbDevice> openFirst (uint16_t vendor = ZenorRpc::anyId, uint16_t product = ZenorRpc::anyId)
    {
        // The root is made on the first call and kept, so a test has to add its devices before it
        // calls this.
        if (root == nullptr)
            root.reset (createInstance (256));
        // The enumerator is released on return, while the device it opened lives on with the
        // caller. A missing enumerator gives a null device.
        Ref<ZenorRpc::Enumerator> enumerator (root->createEnumerator (vendor, product));
        return Ref<ZenorRpc::UsbDevice> (enumerator != nullptr ? enumerator->openDevice() : nullptr);
    }

    // Gives an empty string while nothing is logged, since back() on an empty log is undefined.
    std::string lastCommand() { return brio->commandLog().empty() ? "" : brio->commandLog().back(); }

    devsim::Simulator simulator;
    std::shared_ptr<devsim::BrioDevice> brio;
    Ref<ZenorRpc> root;
};

const uint16_t echo = 0x7E00; // the simulator's own command: a reply of parameter-0 words
} // namespace

TEST_F (Library, OpensTheDeviceAndReadsItsIdentity)
{
    devsim::BrioOptions options;
    options.release = 0x0102;
    brio = simulator.addBrio (options);

    auto device = openFirst();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getVendorId(), 0x7B3D);
    EXPECT_EQ (device->getProductId(), 0x4F62);
    EXPECT_EQ (device->getDeviceRelease(), 0x0102);
    EXPECT_STREQ (device->getManufacturer(), "Zenor");
    EXPECT_STREQ (device->getProduct(), "Brio");
    EXPECT_STREQ (device->getSerialNumber(), "BRIO0001");
    EXPECT_TRUE (device->isOk());
}

TEST_F (Library, BadParameterBlocksAreRefusedAndTheDeviceStaysUsable)
{
    brio = simulator.addBrio();
    auto device = openFirst();
    ASSERT_NE (device, nullptr);

    // The length passed to call() is in bytes: 65 words are 130 bytes, enough to back the longest
    // length tried here with real memory.
    uint16_t parameters[65] {};
    // Four kinds of refusal: a length without a pointer, a pointer without a length, an odd
    // length, and more than 128 bytes.
    EXPECT_FALSE (device->call (echo, nullptr, 2, nullptr, 0, 0));
    EXPECT_FALSE (device->call (echo, parameters, 0, nullptr, 0, 0));
    EXPECT_FALSE (device->call (echo, parameters, 3, nullptr, 0, 0));
    EXPECT_FALSE (device->call (echo, parameters, 130, nullptr, 0, 0));
    // A refused call sends nothing and leaves the device usable, unlike a failed transfer, after
    // which isOk() stays false.
    EXPECT_TRUE (device->isOk());
    EXPECT_TRUE (brio->commandLog().empty()) << "nothing was sent";

    parameters[0] = 3;
    // 128 bytes, or 64 words, is the longest block accepted. The first word asks the echo command
    // for a three-word reply.
    EXPECT_TRUE (device->call (echo, parameters, 128, nullptr, 0, 0));
    EXPECT_EQ (device->getReplyWordCount(), 3u);
}

TEST_F (Library, DataWithoutBlocksSendsNoData)
{
    brio = simulator.addBrio();
    auto device = openFirst();
    ASSERT_NE (device, nullptr);

    const uint8_t data[64] {};
    const uint16_t words[1] = { 0 };
    // A block size of 64 with a count of 0: the data pointer is ignored and the header carries 0
    // for the size as well as the count.
    ASSERT_TRUE (device->call (echo, words, 2, data, 64, 0));
    EXPECT_EQ (lastCommand(), "command=0x7E00 parameters=[0x0000] blockSize=0 blockCount=0 data=[]");
}

TEST_F (Library, RepliesOfEveryLengthAndKind)
{
    struct Case
    {
        int replyKind;
        uint16_t words;
        uint32_t expectedWords;
    };

    // The first kind has a 10-byte header ending in a length word, so 251 words make 10 + 502 =
    // 512 bytes. The second has 8 bytes and no length word, so 6 words make 20, and the count has
    // to come from the bytes received.
    const Case cases[] = {
        { 0x7453, 300, 300 },  // 610 bytes: the first 512, then the other 98
        { 0x7453, 251, 251 },  // exactly 512
        { 0x7453, 0, 0 },
        { 0x7473, 6, 6 },      // 20 bytes without a length word
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.words);
        // Each case has its own bus and root, so the enumerator finds this case's device and no
        // other.
        devsim::Simulator own;
        devsim::BrioOptions options;
        options.replyKind = c.replyKind;
        auto device_ = own.addBrio (options);
        Ref<ZenorRpc> ownRoot (createInstance (256));
        Ref<ZenorRpc::Enumerator> enumerator (ownRoot->createEnumerator (ZenorRpc::anyId, ZenorRpc::anyId));
        ASSERT_NE (enumerator, nullptr);
        Ref<ZenorRpc::UsbDevice> device (enumerator->openDevice());
        ASSERT_NE (device, nullptr);

        // The second call shows that the first reply was read to its end: anything left in the
        // pipe would turn up at the start of the next one.
        for (int repeat = 0; repeat < 2; ++repeat)
        {
            ASSERT_TRUE (device->call (echo, &c.words, 2, nullptr, 0, 0));
            ASSERT_EQ (device->getReplyWordCount(), c.expectedWords);
            // The simulator fills the reply with 0, 1, 2 and so on, so a word lost or repeated
            // where two transfers join shows up at its index.
            for (uint32_t i = 0; i < c.expectedWords; ++i)
                ASSERT_EQ (device->getReplyWords()[i], i);
            EXPECT_EQ (device->getReplyStatus(), 0);
        }
    }
}

// A reply too short to hold its status is a failed call: its status would read as success.
TEST_F (Library, ShortRepliesNeverReachBeyondWhatArrived)
{
    const struct
    {
        int bytes;
        bool callSucceeds;
    } cases[] = { { 6, false }, { 8, true }, { 9, true } };

    // The status is complete at 8 bytes, so 6 fails and 8 succeeds. At 9 the length word is cut in
    // half and the reply counts as having no words.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        devsim::Simulator own;
        devsim::BrioOptions options;
        options.shortReplyCommand = 0x1001;
        options.shortReplyBytes = c.bytes;
        own.addBrio (options);
        Ref<ZenorRpc> ownRoot (createInstance (256));
        Ref<ZenorRpc::Enumerator> enumerator (ownRoot->createEnumerator (ZenorRpc::anyId, ZenorRpc::anyId));
        Ref<ZenorRpc::UsbDevice> device (enumerator->openDevice());
        ASSERT_NE (device, nullptr);

        const uint16_t address[2] = { 0, 0 };
        EXPECT_EQ (device->call (0x1001, address, 4, nullptr, 0, 0), c.callSucceeds);
        EXPECT_EQ (device->getReplyWordCount(), 0u);
    }
}

TEST_F (Library, AFailedTransferFailsEveryLaterCallWithoutTouchingThePipes)
{
    devsim::BrioOptions options;
    options.stallCommand = 0x1002;
    brio = simulator.addBrio (options);
    auto device = openFirst();
    ASSERT_NE (device, nullptr);

    EXPECT_FALSE (device->call (0x1002, nullptr, 0, nullptr, 0, 0));
    EXPECT_FALSE (device->isOk());
    // Taken after the failing call, which may have been logged itself, so the later comparison
    // covers just the second call.
    const auto logged = brio->commandLog().size();

    const uint16_t words = 1;
    // This call would be valid on a working device. It fails here because of the earlier transfer,
    // and the unchanged log shows that nothing was sent.
    EXPECT_FALSE (device->call (echo, &words, 2, nullptr, 0, 0));
    EXPECT_EQ (brio->commandLog().size(), logged);
}

TEST_F (Library, AHungDeviceEndsTheCallAfterTheTimeOut)
{
    devsim::BrioOptions options;
    options.hangCommand = 0x1002;
    brio = simulator.addBrio (options);
    auto device = openFirst();
    ASSERT_NE (device, nullptr);

    // 300 ms keeps the test short, and the 3 second limit below leaves a slow machine plenty of
    // room.
    device->setTransferTimeoutMs (300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (device->call (0x1002, nullptr, 0, nullptr, 0, 0));
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (3));
    EXPECT_FALSE (device->isOk());
}

TEST_F (Library, EnumerationFiltersAndMovesForwardOnly)
{
    devsim::BrioOptions first;
    first.serial = "FIRST";
    devsim::BrioOptions second;
    second.serial = "SECOND";
    devsim::BrioOptions otherProduct;
    otherProduct.productId = 0x4F99;
    otherProduct.serial = "OTHER";
    devsim::BrioOptions noDescriptor;
    noDescriptor.stallDeviceDescriptor = true;
    noDescriptor.serial = "BLIND";

    // The two devices that do not match the filter are added between the two that do, so next()
    // has to step over them.
    simulator.addBrio (first);
    simulator.addBrio (otherProduct);
    simulator.addBrio (noDescriptor);
    simulator.addBrio (second);
    root.reset (createInstance (256));

    // A new enumerator already stands on its first match, so openDevice() comes before the first
    // next().
    Ref<ZenorRpc::Enumerator> brios (root->createEnumerator (0x7B3D, 0x4F62));
    ASSERT_TRUE (brios->isValid());
    Ref<ZenorRpc::UsbDevice> a (brios->openDevice());
    EXPECT_STREQ (a->getSerialNumber(), "FIRST");
    ASSERT_TRUE (brios->next());
    Ref<ZenorRpc::UsbDevice> b (brios->openDevice());
    EXPECT_STREQ (b->getSerialNumber(), "SECOND");
    EXPECT_FALSE (brios->next());
    // Asked again at the end, next() stays false, and openDevice() then gives null.
    EXPECT_FALSE (brios->next());
    EXPECT_FALSE (brios->isValid());
    EXPECT_EQ (brios->openDevice(), nullptr);

    // With any IDs, the device whose descriptor cannot be read is found too, with IDs 0.
    Ref<ZenorRpc::Enumerator> all (root->createEnumerator (ZenorRpc::anyId, ZenorRpc::anyId));
    int count = 0;
    bool sawBlind = false;
    // Starts from isValid() because the first device needs no next(); starting with next() would
    // skip it.
    for (bool on = all->isValid(); on; on = all->next())
    {
        Ref<ZenorRpc::UsbDevice> device (all->openDevice());
        ++count;
        sawBlind = sawBlind || (device->getVendorId() == 0 && device->getProductId() == 0);
    }
    EXPECT_EQ (count, 4);
    EXPECT_TRUE (sawBlind);
}

TEST_F (Library, NoDeviceMeansAnEmptyEnumeration)
{
    root.reset (createInstance (256));
    // With no device on the bus the enumerator is still an object, and its methods can be called.
    Ref<ZenorRpc::Enumerator> enumerator (root->createEnumerator (ZenorRpc::anyId, ZenorRpc::anyId));
    EXPECT_FALSE (enumerator->isValid());
    EXPECT_FALSE (enumerator->next());
    EXPECT_EQ (enumerator->openDevice(), nullptr);
}

TEST_F (Library, TheProgrammerReadsBothRecordVersions)
{
    struct Case
    {
        int version;
        std::vector<devsim::BrioOptions::Range> ranges;
        bool malformed;
        bool expectProgrammer;
    };

    // Version 0 has short names and no extra value, version 1 a 12-character name and an extra
    // value. A device without ranges still gets a programmer, while a malformed info reply gives
    // null.
    const Case cases[] = {
        { 0, { { "FW", 0x0000, 0x0010 }, { "SB", 0x0010, 0x0200 } }, false, true },
        { 1, { { "FIRMWARE1234", 0x0001, 0x0005, 7 }, { "SB", 0x0010, 0x0200, 9 } }, false, true },
        { 0, {}, false, true },
        { 0, { { "FW", 0x0000, 0x0010 } }, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.version);
        devsim::Simulator own;
        devsim::BrioOptions options;
        options.recordVersion = c.version;
        options.ranges = c.ranges;
        options.malformedInfo = c.malformed;
        // Differs from the 256 words used in the other programmer test, so the page size must come
        // from the device's reply.
        options.pageWords = 128;
        own.addBrio (options);
        Ref<ZenorRpc> ownRoot (createInstance (256));
        Ref<ZenorRpc::Enumerator> enumerator (ownRoot->createEnumerator (ZenorRpc::anyId, ZenorRpc::anyId));
        Ref<ZenorRpc::UsbDevice> device (enumerator->openDevice());
        ASSERT_NE (device, nullptr);
        Ref<ZenorRpc::ZenorProgrammer> programmer (ownRoot->createProgrammer (device.get()));

        ASSERT_EQ (programmer != nullptr, c.expectProgrammer);
        // The malformed case ends here, with no programmer to ask.
        if (! programmer)
            continue;

        EXPECT_EQ (programmer->getPageSize(), 128u);
        ASSERT_EQ (programmer->getRangeCount(), c.ranges.size());

        for (size_t i = 0; i < c.ranges.size(); ++i)
        {
            auto* range = programmer->getRange (static_cast<int> (i));
            // The record holds the upper 16 bits of each address: an end of 0x0010 becomes
            // 0x100000.
            EXPECT_EQ (range->startAddress, c.ranges[i].start * 65536u);
            EXPECT_EQ (range->endAddress, c.ranges[i].end * 65536u);
            EXPECT_EQ (range->auxValue, c.version == 1 ? c.ranges[i].aux : 0u);
            // The name is a fixed field of 16 bytes, padded with zeros: "FIRMWARE1234" is followed
            // by four. Comparing all 16 also catches leftovers behind a short name.
            EXPECT_EQ (std::string (range->name, 16), c.ranges[i].name + std::string (16 - c.ranges[i].name.size(), '\0'));
        }
    }
}

TEST_F (Library, RangesAddressBlocksAndWritePagesOnTheWire)
{
    devsim::BrioOptions options;
    options.pageWords = 256;
    options.ranges = { { "FW", 0x0000, 0x0010 }, { "SB", 0x0010, 0x0200 } };
    brio = simulator.addBrio (options);
    auto device = openFirst();
    ASSERT_NE (device, nullptr);
    Ref<ZenorRpc::ZenorProgrammer> programmer (root->createProgrammer (device.get()));
    ASSERT_NE (programmer, nullptr);
    auto* range = programmer->getRange (0);

    // The address goes out as two words, low half first: 0x2A0010 becomes 0x0010 and 0x002A.
    EXPECT_TRUE (range->beginBlock (0x2A0010));
    EXPECT_EQ (lastCommand(), "command=0x1001 parameters=[0x0010,0x002A] blockSize=0 blockCount=0 data=[]");

    std::vector<uint16_t> pages (3 * 256);
    for (size_t i = 0; i < pages.size(); ++i)
        pages[i] = static_cast<uint16_t> (i);

    const auto before = brio->commandLog().size();
    // 6 pages of 128 words are the same 768 words as 3 of 256, so the page size alone is the
    // reason for the refusal, and nothing reaches the device.
    EXPECT_FALSE (range->writePages (pages.data(), 128, 6)) << "not the programmer's page size";
    EXPECT_EQ (brio->commandLog().size(), before);

    // The earlier beginBlock left the address at 0x2A0010, so it must go back to 0 for the pages
    // to land at the start of the range.
    ASSERT_TRUE (range->beginBlock (0));
    ASSERT_TRUE (range->writePages (pages.data(), 256, 3));
    EXPECT_EQ (lastCommand(), "command=0x1003 parameters=[] blockSize=512 blockCount=3 data=[512,512,512]");

    auto memory = brio->rangeContents (0);
    ASSERT_EQ (memory.size(), 1536u);
    // Word 700 lies in the third page, which starts at word 512. Its value 0x02BC is stored low
    // byte first, 0xBC at byte 1400 and 0x02 at 1401, which checks both page order and byte order.
    EXPECT_EQ (memory[2 * 700], 700 & 0xFF);
    EXPECT_EQ (memory[2 * 700 + 1], 700 >> 8);

    EXPECT_TRUE (range->finishRange());
    EXPECT_EQ (lastCommand(), "command=0x1002 parameters=[] blockSize=0 blockCount=0 data=[]");
    EXPECT_TRUE (range->finishProgramming());
    EXPECT_EQ (lastCommand(), "command=0x1004 parameters=[] blockSize=0 blockCount=0 data=[]");
}
