// The programming engines through the real libusb against the simulated devices: what goes
// over the wire, and what the device holds afterwards.

#include <gtest/gtest.h>

#include <chrono>

#include <Discovery.h>
#include <DfuDownload.h>
#include <RpcProgrammingRun.h>
#include <SoundbankMessages.h>
#include <Simulator.h>

#include <memory>
#include <optional>
#include <regex>

namespace
{
// Byte i is seed + 7i + i/512, modulo 256. The last term moves the sequence on by one for each 512
// bytes, so neighbouring pages differ and a swapped or repeated one is noticed: with seed 3, byte
// 0 is 3, byte 1 is 10 and byte 512 is 4.
std::vector<uint8_t> pattern (size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes (size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t> (seed + i * 7 + (i >> 9));
    return bytes;
}

// One simulated device with the chain of objects needed to program it. A step that finds nothing
// leaves a null pointer, so tests check programmer before they write.
struct RpcTarget
{
    explicit RpcTarget (devsim::BrioOptions options)
    {
        // The device has to be there before the enumerator looks for it.
        brio = simulator.addBrio (options);
        root = createInstance (256);
        enumerator = root->createEnumerator (ZenorRpc::anyId, ZenorRpc::anyId);
        device = enumerator->openDevice();
        programmer = device != nullptr ? root->createProgrammer (device) : nullptr;
    }

    ~RpcTarget()
    {
        // Released in the reverse order of their making, the programmer before its device and the
        // root last. This runs before the members are destroyed, so the simulator is still there.
        for (ZenorRpcReferencedInstance* object : std::initializer_list<ZenorRpcReferencedInstance*> { programmer, device, enumerator, root })
            if (object != nullptr)
                object->release();
    }

    // Runs one programming pass without the pause before the data, to keep the tests short. The
    // progress is a member, so a stop function can read it while the run goes on.
    RpcProgramming::Outcome write (const std::vector<uint8_t>& image, int range = 0, std::function<bool()> stop = {})
    {
        RpcProgramming::Options options;
        options.pauseBeforeDataMs = 0;
        options.device = device;
        options.shouldStop = std::move (stop);
        return RpcProgramming::run (programmer->getRange (range), image.data(), image.size(), progress, options);
    }

    // Gives the logged commands that begin with the prefix, in the order they were sent.
    std::vector<std::string> commandsOf (const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const auto& line : brio->commandLog())
            if (line.rfind (prefix, 0) == 0)
                found.push_back (line);
        return found;
    }

    devsim::Simulator simulator;
    std::shared_ptr<devsim::BrioDevice> brio;
    ZenorRpc* root = nullptr;
    ZenorRpc::Enumerator* enumerator = nullptr;
    ZenorRpc::UsbDevice* device = nullptr;
    ZenorRpc::ZenorProgrammer* programmer = nullptr;
    RpcProgramming::Progress progress;
};

// Page sizes count 16-bit words, so 256 means 512 bytes. A range's first number is the high word
// of its start: 0x0010 goes out as [0x0000,0x0010], low word first. For a range that starts at 0
// the second number is its length in steps of 65536 words.
devsim::BrioOptions brioWith (uint16_t pageWords, std::vector<devsim::BrioOptions::Range> ranges)
{
    devsim::BrioOptions options;
    options.pageWords = pageWords;
    options.ranges = std::move (ranges);
    return options;
}
} // namespace

TEST (RpcRun, BlocksGoOutInWireOrderAndTheDeviceHoldsTheImage)
{
    RpcTarget target (brioWith (256, { { "FW", 0x0000, 0x0010 }, { "SB", 0x0010, 0x0200 } }));
    ASSERT_NE (target.programmer, nullptr);

    const auto image = pattern (200000, 3); // 100000 words
    ASSERT_EQ (target.write (image, 1), RpcProgramming::Outcome::succeeded);

    const auto log = target.brio->commandLog();
    const auto writes = target.commandsOf ("command=0x1003");
    // 200000 bytes are 390.6 pages of 512 bytes, so 391 pages go out. At 32 pages a block that
    // makes 12 full blocks and one of 7.
    ASSERT_EQ (writes.size(), 13u);
    EXPECT_NE (writes[0].find ("blockSize=512 blockCount=32"), std::string::npos);
    EXPECT_NE (writes[12].find ("blockSize=512 blockCount=7"), std::string::npos);

    // The first address command, then address + data per block, then finish range and programming.
    const auto addresses = target.commandsOf ("command=0x1001");
    // One address command opens the run and one precedes each of the 13 blocks, so the start
    // address appears twice.
    ASSERT_EQ (addresses.size(), 14u);
    EXPECT_EQ (addresses[0], "command=0x1001 parameters=[0x0000,0x0010] blockSize=0 blockCount=0 data=[]");
    // The second block starts 32 * 256 = 8192 words in, which is 0x2000.
    EXPECT_EQ (addresses[2], "command=0x1001 parameters=[0x2000,0x0010] blockSize=0 blockCount=0 data=[]");
    EXPECT_EQ (log[log.size() - 2].substr (0, 14), "command=0x1002");
    EXPECT_EQ (log.back().substr (0, 14), "command=0x1004");
    EXPECT_EQ (log[0].substr (0, 14), "command=0x1000") << "the info command when the programmer was made";
    EXPECT_EQ (log[1], addresses[0]);
    // The log holds 30 commands: info, the opening address, 13 pairs and two closing commands. The
    // pairs sit at 2 to 27, and the bound i + 2 < size stops before the closing ones.
    for (size_t i = 2; i + 2 < log.size(); i += 2)
    {
        EXPECT_EQ (log[i].substr (0, 14), "command=0x1001") << i;
        EXPECT_EQ (log[i + 1].substr (0, 14), "command=0x1003") << i;
    }

    auto memory = target.brio->rangeContents (1);
    // Fatal, since the comparisons below read image.size() bytes from memory.
    ASSERT_GE (memory.size(), image.size());
    EXPECT_TRUE (std::equal (image.begin(), image.end(), memory.begin()));
    EXPECT_TRUE (std::all_of (memory.begin() + static_cast<long> (image.size()), memory.end(), [] (uint8_t b) { return b == 0xFF; }))
        << "the last page is filled with 0xFF beyond the image";
    EXPECT_EQ (target.progress.fraction.load(), 1.0);
    // Counts the image's own bytes, without the 192 bytes of 0xFF that fill up the last page (391
    // * 512 = 200192).
    EXPECT_EQ (target.progress.bytesWritten.load(), 200000u);
}

TEST (RpcRun, AnOddImageKeepsItsLastByte)
{
    RpcTarget target (brioWith (256, { { "FW", 0x0000, 0x0010 } }));
    // 20001 bytes are 10000 whole words and one half: the missing half has to be filled with 0xFF
    // and the last byte kept.
    const auto image = pattern (20001, 9);
    ASSERT_EQ (target.write (image), RpcProgramming::Outcome::succeeded);

    auto memory = target.brio->rangeContents (0);
    ASSERT_GE (memory.size(), image.size() + 1);
    EXPECT_TRUE (std::equal (image.begin(), image.end(), memory.begin()));
    EXPECT_EQ (memory[image.size()], 0xFF);
}

TEST (RpcRun, AnImageLongerThanItsRangeIsCutOnlyWhenTheRestIsPadding)
{
    RpcTarget padded (brioWith (256, { { "FW", 0x0000, 0x0001 } })); // 65536 words = 128 KiB
    auto image = pattern (131072, 1);
    // Adds 4096 bytes of 0xFF behind a full range. They can be dropped because they carry no data,
    // so the run succeeds with the 131072 bytes that fit.
    image.resize (131072 + 4096, 0xFF);
    ASSERT_EQ (padded.write (image), RpcProgramming::Outcome::succeeded);
    EXPECT_EQ (padded.brio->rangeContents (0).size(), 131072u);

    RpcTarget overlong (brioWith (256, { { "FW", 0x0000, 0x0001 } }));
    // A single other byte in the tail makes it data. The whole image is refused then, before the
    // first address command, as a shortened image would be incomplete.
    image[131072 + 100] = 0x42;
    EXPECT_EQ (overlong.write (image), RpcProgramming::Outcome::refused);
    EXPECT_TRUE (overlong.commandsOf ("command=0x1003").empty()) << "nothing was written";
    EXPECT_TRUE (overlong.commandsOf ("command=0x1001").empty());
}

TEST (RpcRun, APageSizeOfZeroIsRefused)
{
    // The programmer can still be made; it is the run that has to refuse, as an image cannot be
    // divided into pages of no words.
    RpcTarget target (brioWith (0, { { "FW", 0x0000, 0x0010 } }));
    ASSERT_NE (target.programmer, nullptr);
    EXPECT_EQ (target.write (pattern (1000, 2)), RpcProgramming::Outcome::refused);
    EXPECT_TRUE (target.commandsOf ("command=0x1001").empty());
}

// What the device answers decides the outcome: a refusal (negative status) is a failure, a
// positive status is not, and a page size that does not divide the range never sends a word
// past its end.
TEST (RpcRun, TheDevicesAnswersAndItsPageSizeDecideTheOutcome)
{
    struct Case
    {
        const char* what;
        devsim::BrioOptions options;
        size_t imageBytes;
        RpcProgramming::Outcome outcome;
    };

    // The device answers the given command with this status from its from-th occurrence on,
    // counted from 0: from 3 lets three address commands pass.
    const auto refusing = [] (int command, int from, int16_t status)
    {
        auto options = brioWith (256, { { "FW", 0x0000, 0x0010 } });
        options.refuseCommand = command;
        options.refuseFrom = from;
        options.refuseStatus = status;
        return options;
    };

    // The same counting, but the device gives no answer at all.
    const auto hanging = [] (int command, int from)
    {
        auto options = brioWith (256, { { "FW", 0x0000, 0x0010 } });
        options.hangCommand = command;
        options.hangFrom = from;
        return options;
    };

    // 300000 bytes make 586 pages in 19 blocks, so occurrences 2 and 3 fall well inside the run.
    // notStarted is kept for a refusal of the opening address; later ones are failed. With pages
    // of 3 words (6 bytes), 131072 bytes need 21846 pages or 65538 words, two more than the
    // range's 65536, while 131000 bytes need 21834 pages or 65502 words and fit.
    const Case cases[] = {
        { "the first address refused", refusing (0x1001, 0, -3), 300000, RpcProgramming::Outcome::notStarted },
        { "a later address refused", refusing (0x1001, 3, -3), 300000, RpcProgramming::Outcome::failed },
        { "a page write refused", refusing (0x1003, 2, -5), 300000, RpcProgramming::Outcome::failed },
        { "a positive status", refusing (0x1003, 0, 7), 300000, RpcProgramming::Outcome::succeeded },
        { "the end of the range refused", refusing (0x1002, 0, -4), 300000, RpcProgramming::Outcome::failed },
        { "the end of the programming refused", refusing (0x1004, 0, -4), 300000, RpcProgramming::Outcome::failed },
        { "the end of the programming unanswered (the device restarts)", hanging (0x1004, 0), 300000,
          RpcProgramming::Outcome::succeeded },
        { "an odd page size whose last page would pass the range's end", brioWith (3, { { "FW", 0x0000, 0x0001 } }), 131072,
          RpcProgramming::Outcome::refused },
        { "an odd page size whose last page stays inside", brioWith (3, { { "FW", 0x0000, 0x0001 } }), 131000,
          RpcProgramming::Outcome::succeeded },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RpcTarget target (c.options);
        ASSERT_NE (target.programmer, nullptr);
        // Shortens the wait in the case that gets no answer. It is set after the programmer is
        // made, so it applies to the run.
        target.device->setTransferTimeoutMs (1000);
        EXPECT_EQ (target.write (pattern (c.imageBytes, 9)), c.outcome);

        // The simulator notes such a write in its log, so the check holds for the cases that
        // succeed as well as for those that fail.
        for (const auto& line : target.brio->commandLog())
            EXPECT_EQ (line.find ("write past the end"), std::string::npos) << line;

        if (c.outcome == RpcProgramming::Outcome::refused)
            EXPECT_TRUE (target.commandsOf ("command=0x1003").empty()) << "nothing was written";
    }
}

TEST (RpcRun, ADeviceThatVanishesMidRunFailsTheRun)
{
    auto options = brioWith (256, { { "FW", 0x0000, 0x0010 } });
    // Late enough for the run to have begun, which is why the outcome is failed and not
    // notStarted.
    options.vanishAfterTransfers = 40;
    RpcTarget target (options);
    ASSERT_NE (target.programmer, nullptr);
    target.device->setTransferTimeoutMs (1000);

    EXPECT_EQ (target.write (pattern (300000, 4)), RpcProgramming::Outcome::failed);
    // The device object has to remember the loss after the run, so that its owner can tell a
    // vanished device from a refusal.
    EXPECT_FALSE (target.device->isOk());
}

TEST (RpcRun, AStopEndsBetweenBlocksOrAfterTheDeviceIsFinished)
{
    using namespace std::chrono;
    const auto image = pattern (300000, 3);

    {
        // Asked to stop once the last block is written: the range and the programming are
        // still ended, so the device is left finished.
        RpcTarget target (brioWith (256, { { "FW", 0x0000, 0x0010 } }));
        ASSERT_NE (target.programmer, nullptr);
        // Becomes true once the last byte is counted as written, which leaves just the closing
        // commands to be sent.
        EXPECT_EQ (target.write (image, 0, [&] { return target.progress.bytesWritten >= image.size(); }),
                   RpcProgramming::Outcome::succeeded);
        EXPECT_EQ (target.commandsOf ("command=0x1002").size(), 1u);
        EXPECT_EQ (target.commandsOf ("command=0x1004").size(), 1u);
    }

    {
        // A device that stops answering in the middle of a write does not hold a stop up for
        // the transfer's 30 s time-out.
        auto options = brioWith (256, { { "FW", 0x0000, 0x0010 } });
        // The third page write gets no answer. The transfer time-out is left at its default here,
        // so a quick end can come only from the stop.
        options.hangCommand = 0x1003;
        options.hangFrom = 2;
        RpcTarget target (options);
        ASSERT_NE (target.programmer, nullptr);
        const auto start = steady_clock::now();
        const auto stopAt = start + milliseconds (300);
        EXPECT_EQ (target.write (image, 0, [&] { return steady_clock::now() > stopAt; }), RpcProgramming::Outcome::cancelled);
        EXPECT_LT (steady_clock::now() - start, milliseconds (2500));
        // A run cancelled between its blocks must not close the range: that would tell the device
        // that the image is complete.
        EXPECT_TRUE (target.commandsOf ("command=0x1002").empty());
    }
}

//==============================================================================
namespace
{
// One simulated device already in DFU mode and opened through Discovery. The open handle and the
// interface number are kept in Discovery and not in this object, so one target has to be gone
// before the next is made; tests that need two put the first in a scope of its own.
struct DfuTarget
{
    explicit DfuTarget (devsim::ReedMaxOptions options = {})
    {
        options.startInDfuMode = true;
        reedMax = simulator.addReedMax (options);
        opened = Discovery::openDfuDevice (0x7B3D, 0x4F75, nullptr) == Discovery::OpenResult::opened;
    }

    // The handle is closed before its context is released, as libusb requires, and both happen
    // while the simulator still exists.
    ~DfuTarget()
    {
        Discovery::closeDfuDevice();
        Discovery::releaseDefaultContext();
    }

    Dfu::Outcome download (const std::vector<uint8_t>& image, std::function<bool()> cancelled = {}, int pauseBeforeClosingMs = 0)
    {
        Dfu::Options options;
        options.pauseBeforeClosingMs = pauseBeforeClosingMs;
        options.cancelled = std::move (cancelled);
        // The report outlives the call, so a test can pass it to Dfu::describe afterwards.
        options.report = &report;
        return Dfu::download (Discovery::dfuDeviceHandle, Discovery::dfuInterfaceNumber, image.data(), image.size(), progress, options);
    }

    // Collects wLength from each logged DFU download request (class request 0x01). The empty
    // request that ends a download shows up as a 0, so the list tells both how the image was cut
    // and whether its end was sent.
    std::vector<int> dnloadLengths()
    {
        std::vector<int> lengths;
        const std::regex dnload ("bmRequestType=0x21 bRequest=0x01 wValue=\\d+ wIndex=\\d+ wLength=(\\d+) .*");
        for (const auto& line : reedMax->requestLog())
        {
            std::smatch match;
            if (std::regex_match (line, match, dnload))
                lengths.push_back (std::stoi (match[1]));
        }
        return lengths;
    }

    devsim::Simulator simulator;
    std::shared_ptr<devsim::ReedMaxDevice> reedMax;
    bool opened = false;
    std::atomic<double> progress { 0.0 };
    Dfu::Report report;

    // Tells whether a request beginning with this text was logged at any time, wherever it stood
    // in the order.
    bool sent (const char* request)
    {
        for (const auto& line : reedMax->requestLog())
            if (line.rfind (request, 0) == 0)
                return true;
        return false;
    }
};
} // namespace

TEST (DfuRun, ImagesGoOutIn2060ByteBlocksThenTheClosingSequence)
{
    struct Case
    {
        size_t size;
        std::vector<int> lengths;
    };

    // An image that is an exact multiple of 2060 gets no extra short block, but the empty request
    // still follows; otherwise the rest goes first, as in 5000 = 2060 + 2060 + 880.
    const Case cases[] = {
        { 4120, { 2060, 2060, 0 } },
        { 5000, { 2060, 2060, 880, 0 } },
        { 1000, { 1000, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        DfuTarget target;
        ASSERT_TRUE (target.opened);
        const auto image = pattern (c.size, 5);

        EXPECT_EQ (target.download (image), Dfu::Outcome::succeeded);
        EXPECT_EQ (target.dnloadLengths(), c.lengths);
        EXPECT_EQ (target.reedMax->image(), image);
        EXPECT_EQ (target.progress.load(), 1.0);

        const auto log = target.reedMax->requestLog();
        // The completion request has to be the last thing on the wire. The 34 characters reach
        // just into the next field, so its values are not compared.
        EXPECT_EQ (log.back().substr (0, 34), "bmRequestType=0x21 bRequest=0xF3 w");
    }
}

TEST (DfuRun, TheDeviceAnswerToEveryBlockIsHeeded)
{
    {
        devsim::ReedMaxOptions busy;
        // 6180 bytes are three blocks, and each is answered busy twice before the device goes on,
        // which makes the 6 counted below. State 4 is dfuDNBUSY; the empty request at the end adds
        // none in that state.
        busy.busyPolls = 2;
        busy.pollTimeoutMs = 15;
        DfuTarget waiting (busy);
        ASSERT_TRUE (waiting.opened);
        EXPECT_EQ (waiting.download (pattern (6180, 1)), Dfu::Outcome::succeeded);
        int busyAnswers = 0;
        for (const auto& line : waiting.reedMax->requestLog())
            busyAnswers += line.find ("state 4 poll 15") != std::string::npos ? 1 : 0;
        EXPECT_EQ (busyAnswers, 6);
    }

    devsim::ReedMaxOptions failing;
    // Blocks count from 0, so the third of five is refused. Three requests in the log mean that
    // neither the remaining blocks nor the empty closing one went out after the error.
    failing.errorAtBlock = 2;
    DfuTarget broken (failing);
    ASSERT_TRUE (broken.opened);
    EXPECT_EQ (broken.download (pattern (10000, 1)), Dfu::Outcome::deviceError);
    EXPECT_EQ (broken.dnloadLengths().size(), 3u) << "nothing after the block the device refused";
}

TEST (DfuRun, ADeviceThatStopsAnsweringEndsTheRun)
{
    devsim::ReedMaxOptions options;
    options.hangAtBlock = 1;
    DfuTarget target (options);
    ASSERT_TRUE (target.opened);
    // Just success is ruled out; which failure is reported for a silent transfer is left open
    // here.
    EXPECT_NE (target.download (pattern (10000, 1)), Dfu::Outcome::succeeded);
}

TEST (DfuRun, ADeviceThatStaysBusyIsLeftOnItsBoundOrAtACancel)
{
    devsim::ReedMaxOptions options;
    // More polls than any run will make, each asking for the longest wait the downloader grants,
    // so the device is in effect busy without end.
    options.busyPolls = 1000000;
    options.pollTimeoutMs = Dfu::maxPollWaitMs;

    {
        DfuTarget target (options);
        ASSERT_TRUE (target.opened);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (target.download (pattern (4120, 1)), Dfu::Outcome::noAnswer);
        // The limit for one block plus 2 s of slack: the run has to give up on the first block and
        // not start the count again.
        EXPECT_LE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (Dfu::maxBusyMsPerBlock + 2000));
    }

    DfuTarget target (options);
    ASSERT_TRUE (target.opened);
    const auto start = std::chrono::steady_clock::now();
    const auto cancelAt = start + std::chrono::milliseconds (300);
    // The cancel comes 300 ms in, when the first block is still busy, so it has to be seen between
    // the polls and not just between blocks.
    EXPECT_EQ (target.download (pattern (4120, 1), [cancelAt] { return std::chrono::steady_clock::now() > cancelAt; }),
               Dfu::Outcome::cancelled);
    EXPECT_LE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (1500)) << "a cancel is noticed while the device is busy";
}

TEST (DfuRun, TheDevicesWordAtTheEndOfTheDownloadDecides)
{
    // Each case changes the device's options in its own way. A null detail means that no text is
    // compared.
    struct Case
    {
        const char* what;
        std::function<void (devsim::ReedMaxOptions&)> device;
        Dfu::Outcome outcome;
        const char* detail;   ///< what the command line says of a refusal
        bool completion;      ///< the completion request went out
    };

    // The cases split by what the device says after the empty request. An error status, whether
    // named by DFU, unknown and so shown in hex, or read after a stall, fails the run and holds
    // the completion request back. Silence counts as success, because a device may restart while
    // it manifests.
    const Case cases[] = {
        { "manifested", [] (auto&) {}, Dfu::Outcome::succeeded, nullptr, true },
        { "busy while manifesting, then idle",
          [] (auto& o)
          {
              o.busyPolls = 2;
              o.pollTimeoutMs = 20;
          },
          Dfu::Outcome::succeeded, nullptr, true },
        { "image refused: errVERIFY", [] (auto& o) { o.manifestStatus = 7; }, Dfu::Outcome::deviceError,
          "the device reported errVERIFY in state dfuERROR", false },
        { "a status DFU does not name", [] (auto& o) { o.manifestStatus = 0x42; }, Dfu::Outcome::deviceError,
          "the device reported status 0x42 in state dfuERROR", false },
        { "the end of the download stalled", [] (auto& o) { o.manifestStall = true; }, Dfu::Outcome::deviceError,
          "the device reported errSTALLEDPKT in state dfuERROR", false },
        { "no answer after the end (the device resets as it manifests)", [] (auto& o) { o.manifestSilent = true; },
          Dfu::Outcome::succeeded, nullptr, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        devsim::ReedMaxOptions options;
        // Has to be done before the target is built, as the device gets its options when it is
        // added.
        c.device (options);
        DfuTarget target (options);
        ASSERT_TRUE (target.opened);

        EXPECT_EQ (target.download (pattern (5000, 2)), c.outcome);
        // Holds for the refusals too: they come after the whole image was sent, so the difference
        // lies in the device's answer and not in the blocks.
        EXPECT_EQ (target.dnloadLengths().back(), 0) << "the end of the download went out";
        EXPECT_EQ (target.sent ("bmRequestType=0x21 bRequest=0xF3"), c.completion);

        if (c.detail != nullptr)
            EXPECT_EQ (Dfu::describe (c.outcome, target.report), c.detail);
    }
}

TEST (DfuRun, AStopAfterTheLastBlockStillFinishesTheDeviceWithinTwoSeconds)
{
    using namespace std::chrono;

    struct Case
    {
        const char* what;
        bool silentAtTheEnd;
    };

    for (const auto& c : { Case { "a device that answers", false }, Case { "a device silent after the end", true } })
    {
        SCOPED_TRACE (c.what);
        devsim::ReedMaxOptions options;
        options.manifestSilent = c.silentAtTheEnd;
        DfuTarget target (options);
        ASSERT_TRUE (target.opened);

        std::optional<steady_clock::time_point> stoppedAt;
        // Asks for a stop from the moment the whole image is written and keeps the time of the
        // first such call; later calls do not move it, so the limit is measured from the true
        // start of the stop.
        const auto stopOnceWritten = [&]
        {
            if (target.progress.load() >= 1.0 && ! stoppedAt)
                stoppedAt = steady_clock::now();
            return stoppedAt.has_value();
        };

        // The pause of 1000 ms before closing is part of the time measured below, for the silent
        // device as well.
        EXPECT_EQ (target.download (pattern (4120, 6), stopOnceWritten, 1000), Dfu::Outcome::succeeded);
        // Fatal, since the next line dereferences it. It also proves that the stop was asked for
        // after the last block.
        ASSERT_TRUE (stoppedAt.has_value());
        EXPECT_LT (steady_clock::now() - *stoppedAt, milliseconds (2300));
        EXPECT_EQ (target.dnloadLengths(), (std::vector<int> { 2060, 2060, 0 }));

        EXPECT_TRUE (target.sent ("bmRequestType=0x21 bRequest=0xF3")) << "the completion request still went out";
    }
}

TEST (DfuRun, AStopEndsATransferTheDeviceNeverAnswers)
{
    using namespace std::chrono;
    devsim::ReedMaxOptions options;
    // The second block is never answered, so the stop has to interrupt a transfer that is already
    // under way.
    options.hangAtBlock = 1;
    DfuTarget target (options);
    ASSERT_TRUE (target.opened);

    const auto start = steady_clock::now();
    const auto stopAt = start + milliseconds (200);
    EXPECT_EQ (target.download (pattern (10000, 1), [stopAt] { return steady_clock::now() > stopAt; }), Dfu::Outcome::cancelled);
    EXPECT_LT (steady_clock::now() - start, milliseconds (2000)) << "not the transfer's 5 s time-out";
}

TEST (DfuRun, CancellingAfterTheFirstOfThreeBlocksStops)
{
    DfuTarget target;
    ASSERT_TRUE (target.opened);
    // The stop is wanted from the start, yet one block goes out: it takes effect after a block is
    // done. The progress then stands at 2060 of 6180 bytes, and no empty request follows, so the
    // device is not told that the image is complete.
    EXPECT_EQ (target.download (pattern (3 * 2060, 1), [] { return true; }), Dfu::Outcome::cancelled);
    EXPECT_NEAR (target.progress.load(), 1.0 / 3.0, 1e-9);
    EXPECT_EQ (target.dnloadLengths(), std::vector<int> { 2060 });
}

TEST (DfuRun, AnEmptyImageNeverStarts)
{
    DfuTarget target;
    ASSERT_TRUE (target.opened);
    EXPECT_EQ (target.download ({}), Dfu::Outcome::emptyImage);
    // Nothing at all may be sent: in DFU an empty download request marks the end of an image, so
    // an empty image has to be caught before the first request.
    EXPECT_TRUE (target.reedMax->requestLog().empty());
}

TEST (SoundbankCommands, CarryTheRangeStartAndAZeroThirdWord)
{
    auto options = brioWith (256, { { "FW", 0x0000, 0x0010 }, { "SB", 0x0010, 0x0200 } });
    // The status is shown as 16 bits in hex, so -3 becomes 0xfffd, while the detail keeps its sign
    // and appears as -1.
    options.verifyStatus = -3;
    options.verifyDetail = -1;
    RpcTarget target (options);
    ASSERT_NE (target.programmer, nullptr);

    ASSERT_TRUE (Soundbank::ask (*target.device, Soundbank::verifyCommand, target.programmer->getRange (1)->startAddress));
    // The first two words are the start of range 1, low word first, and the third is the zero the
    // test is named for.
    EXPECT_EQ (target.brio->commandLog().back(), "command=0x23EA parameters=[0x0000,0x0010,0x0000] blockSize=0 blockCount=0 data=[]");
    // The reply is read from the device object, which is not told which command is meant, so the
    // message has to be made before the next ask().
    EXPECT_EQ (Soundbank::verificationMessage (target.device->getReplyStatus(), target.device->getReplyWords(), target.device->getReplyWordCount()),
               "Error 0xfffd during Soundbank Verification!\nVerification of NAND Soundbank failed\n Error -1: Invalid Checksum!");

    ASSERT_TRUE (Soundbank::ask (*target.device, Soundbank::infoCommand, target.programmer->getRange (1)->startAddress));
    EXPECT_EQ (Soundbank::infoMessage (target.device->getReplyStatus(), target.device->getReplyWords(), target.device->getReplyWordCount()),
               "Name: Grand P\nVersion: 3.1\n");
}
