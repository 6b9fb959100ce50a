// Writes a 16 MiB range into the simulated Brio device with writePages at the programmer's
// page size, and the same bulk transfers with a plain libusb loop, in one run; prints the
// time ratio (goal: the library within 10 % of the plain loop) and host CPU time per MiB.
// Then the whole programming run of the same image against its floor: the plain loop plus
// the run's 50 ms pause before each block (goal: at most 1.1).
// Usage: rpc-write-bench [MiB]

#include <RpcProgrammingRun.h>
#include <Simulator.h>
#include <ZenorRpc.h>

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace
{
// Sends one image into the same simulated device three times: plainLoop with hand-built frames
// over libusb, library through beginBlock and writePages, and last RpcProgramming::run. measure
// times each from opening the device to releasing it, and the plain loop's wall time is the base
// of both ratios. The device's contents are compared after the second pass, so the third is judged
// by its outcome alone. The two constants shape the image, the blocks of the first two passes and
// the device's pages: 256 words of 2 bytes times 256 pages is 128 KiB.
constexpr uint32_t pageWords = 256;
constexpr uint32_t pagesPerBlock = 256; // 128 KiB blocks

// Adds user and system time of the whole process, every thread included. Whole seconds and
// microseconds are summed apart: 1.9 s user and 2.3 s system give 3 + 1.2 = 4.2.
double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measurement
{
    double wall = 0, cpu = 0;
};

template <typename Work>
Measurement measure (Work&& work)
{
    // CPU time is read first here and last in the return, where the braces fix the order from left
    // to right, so the CPU interval encloses the wall interval.
    const auto cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    return { std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), cpuSeconds() - cpuStart };
}

// The first failure clears ok, which skips all later transfers but still reaches the cleanup. A
// device that cannot be opened or claimed therefore returns false with nothing sent.
bool plainLoop (const std::vector<uint16_t>& image, uint32_t blocks)
{
    libusb_context* context = nullptr;
    libusb_init (&context);
    auto* handle = libusb_open_device_with_vid_pid (context, 0x7B3D, 0x4F62);
    bool ok = handle != nullptr && libusb_claim_interface (handle, 0) == 0;
    unsigned char reply[512];

    // One command is a frame, then its pages as separate transfers, then one reply. Success means
    // that the transfers completed; the reply's bytes are not interpreted. The const_cast is
    // needed because libusb takes one non-const buffer type for both directions; endpoint 0x02 is
    // an OUT endpoint, so the image is only read.
    auto exchange = [&] (std::vector<uint8_t> frame, const uint16_t* data, uint32_t pages)
    {
        int done = 0;
        ok = ok && libusb_bulk_transfer (handle, 0x02, frame.data(), static_cast<int> (frame.size()), &done, 30000) == 0;
        for (uint32_t p = 0; ok && p < pages; ++p)
            ok = libusb_bulk_transfer (handle, 0x02, reinterpret_cast<unsigned char*> (const_cast<uint16_t*> (data + p * pageWords)),
                                       pageWords * 2, &done, 30000) == 0;
        ok = ok && libusb_bulk_transfer (handle, 0x81, reply, sizeof (reply), &done, 30000) == 0;
    };

    for (uint32_t b = 0; ok && b < blocks; ++b)
    {
        // Counts 16-bit words, not bytes: block 1 starts at word 65536, which is 128 KiB into the
        // image, and goes out low byte first as 00 00 01 00.
        const uint32_t address = b * pagesPerBlock * pageWords;
        exchange ({ 'B', 'U', 'b', 'u', 0, 0, 0, 0, 0x01, 0x10, 2, 0, 0, 0, 0, 0, static_cast<uint8_t> (address),
                    static_cast<uint8_t> (address >> 8), static_cast<uint8_t> (address >> 16), static_cast<uint8_t> (address >> 24) },
                  nullptr, 0);
        // The page count also goes low byte first, 256 as 00 01, and must match the number of
        // pages that exchange sends after the frame.
        exchange ({ 'B', 'U', 'b', 'u', 0x00, 0x02, static_cast<uint8_t> (pagesPerBlock), static_cast<uint8_t> (pagesPerBlock >> 8),
                    0x03, 0x10, 0, 0, 0, 0, 0, 0 },
                  image.data() + static_cast<size_t> (b) * pagesPerBlock * pageWords, pagesPerBlock);
    }

    // Interface, handle and context are given up in that order, before library opens the same
    // device.
    if (handle != nullptr)
    {
        libusb_release_interface (handle, 0);
        libusb_close (handle);
    }
    libusb_exit (context);
    return ok;
}

// Each object comes from the one before it: root, enumerator, device, programmer, range. A null
// device or programmer leaves ok false, so the range is not fetched and the loop does not start,
// while the releases below still run for what was created.
bool library (const std::vector<uint16_t>& image, uint32_t blocks)
{
    auto* root = createInstance (256);
    auto* enumerator = root->createEnumerator (0x7B3D, 0x4F62);
    auto* device = enumerator->openDevice();
    auto* programmer = device != nullptr ? root->createProgrammer (device) : nullptr;
    bool ok = programmer != nullptr;
    auto* range = ok ? programmer->getRange (0) : nullptr;

    // Each block is begun at its own word address before its pages are written; if beginBlock
    // fails, writePages is skipped and the loop ends.
    for (uint32_t b = 0; ok && b < blocks; ++b)
        ok = range->beginBlock (range->startAddress + b * pagesPerBlock * pageWords)
             && range->writePages (image.data() + static_cast<size_t> (b) * pagesPerBlock * pageWords, pageWords, pagesPerBlock);

    // The programmer goes before the device it was made from, and the root goes last.
    if (programmer != nullptr)
        programmer->release();
    if (device != nullptr)
        device->release();
    enumerator->release();
    root->release();
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    devsim::Simulator::ensurePreloaded (argv);
    const uint32_t mebibytes = argc > 1 ? static_cast<uint32_t> (std::atoi (argv[1])) : 16;
    // Eight 128 KiB blocks make one MiB, so the default of 16 gives 128 blocks.
    const uint32_t blocks = mebibytes * 8;

    std::vector<uint16_t> image (static_cast<size_t> (blocks) * pagesPerBlock * pageWords);
    // The odd multiplier, cut to 16 bits, gives 65536 different words in a row, exactly one block;
    // the sequence then starts again, so each block carries the same contents.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint16_t> (i * 2654435761u);

    devsim::Simulator simulator;
    devsim::BrioOptions options;
    options.pageWords = pageWords;
    options.ranges = { { "SB", 0x0000, 0x0400 } };
    auto brio = simulator.addBrio (options);

    bool plainOk = false, libraryOk = false;
    const auto plain = measure ([&] { plainOk = plainLoop (image, blocks); });
    const auto ours = measure ([&] { libraryOk = library (image, blocks); });

    const auto written = brio->rangeContents (0);
    // The size test comes first so that memcmp stays inside the image; it doubles the word count
    // because the device reports bytes.
    const bool same = written.size() == image.size() * 2 && std::memcmp (written.data(), image.data(), written.size()) == 0;

    std::printf ("%u MiB in 128 KiB blocks of %u-word pages into the simulated device\n", mebibytes, pageWords);
    std::printf ("plain libusb loop (reference): %.2f s wall, %.3f s CPU per MiB%s\n", plain.wall, plain.cpu / mebibytes, plainOk ? "" : " (FAILED)");
    std::printf ("ZenorRpc writePages: %.2f s wall, %.3f s CPU per MiB%s\n", ours.wall, ours.cpu / mebibytes, libraryOk ? "" : " (FAILED)");
    std::printf ("time ratio library / plain loop: %.3f (goal: at most 1.10)\n", ours.wall / plain.wall);
    std::printf ("device memory equals the image: %s\n", same ? "yes" : "no");

    // The programming run: block sizing, addressing, pauses, finishing.
    bool runOk = false;
    const auto run = measure ([&]
                              {
                                  auto* root = createInstance (256);
                                  auto* enumerator = root->createEnumerator (0x7B3D, 0x4F62);
                                  auto* device = enumerator->openDevice();
                                  auto* programmer = device != nullptr ? root->createProgrammer (device) : nullptr;
                                  RpcProgramming::Progress progress;
                                  RpcProgramming::Options options;
                                  // The clock keeps a plain pointer to root, so root must outlive
                                  // the run; it is released last below.
                                  options.clock = [root] { return root->getTimeSeconds(); };
                                  // The length here is in bytes, hence the doubling, whereas
                                  // writePages above takes its page size in words.
                                  runOk = programmer != nullptr
                                          && RpcProgramming::run (programmer->getRange (0), image.data(), image.size() * 2, progress, options)
                                                 == RpcProgramming::Outcome::succeeded;
                                  if (programmer != nullptr)
                                      programmer->release();
                                  if (device != nullptr)
                                      device->release();
                                  enumerator->release();
                                  root->release();
                              });
    // Assumes one pause for each 128 KiB block of the plain loop: 128 blocks of 50 ms add 6.4 s.
    // Dividing by 1000.0 keeps the fraction.
    const double floor = plain.wall + blocks * RpcProgramming::pauseBeforeDataMs / 1000.0;
    std::printf ("programming run: %.2f s wall%s; floor (plain loop + %u pauses of %d ms): %.2f s\n", run.wall,
                 runOk ? "" : " (FAILED)", blocks, RpcProgramming::pauseBeforeDataMs, floor);
    std::printf ("time ratio programming run / floor: %.3f (goal: at most 1.10)\n", run.wall / floor);
    std::printf ("(CPU time includes the simulator, which runs in this process)\n");
    // Any failed pass or a mismatch in the device's contents gives 1; a missed time goal does not.
    return plainOk && libraryOk && same && runOk ? 0 : 1;
}
