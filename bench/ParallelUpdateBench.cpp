// Updates N simulated Brio devices at once with `zenor-updater --update firmware --all` for
// N = 1, 2, 4, 8 (the same 256 KiB image for all, from nginx on loopback) and prints each
// time as the ratio to N = 1 (goal: N = 4 at most 1.5). The devices take 2 ms to program a
// page, as flash does; without it the figure measures the simulator, whose one thread
// answers every device's transfers (and libusb's constant polling under it) in turn.

#include "../tests/support/NginxCatalogue.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace
{
/// Seconds for one update of n devices, or a negative number when it failed.
double updateSeconds (const TestSupport::NginxCatalogue& server, int devices)
{
    juce::StringArray command { "env", "ZENOR_NETWORK_STATE=online", ZENOR_DEVSIM_PATH };
    for (int i = 0; i < devices; ++i)
        command.addArray ({ "--device", "brio:page-write-ms=2,serial=BENCH" + juce::String (i + 1) });
    command.addArray ({ "--", ZENOR_UPDATER_PATH, "--update", "firmware", "--all", "--yes", "--catalogue", server.baseUrl() });

    juce::ChildProcess process;
    const auto start = std::chrono::steady_clock::now();

    if (! process.start (command, 0))
        return -1;

    process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (300000) || process.getExitCode() != 0)
        return -1;

    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main()
{
    TestSupport::NginxCatalogue server;
    if (! server.isRunning())
    {
        std::fprintf (stderr, "nginx did not start\n");
        return 1;
    }

    juce::MemoryBlock image (256 * 1024);
    juce::Random (7).fillBitsRandomly (image.getData(), image.getSize());
    server.setAnswer ("TK7M", "[{\"version\": \"7.1\", \"firmware\": {\"url\": \"" + server.addImage ("TK7M.bin", image)
                                  + "\", \"sha256\": \"" + juce::SHA256 (image).toHexString() + "\"}}]");

    constexpr int repeats = 3;
    double reference = 0;
    int status = 0;

    std::printf ("reference: one device (N = 1), median of %d runs\n", repeats);

    for (int devices : { 1, 2, 4, 8 })
    {
        std::vector<double> times;
        for (int r = 0; r < repeats; ++r)
            times.push_back (updateSeconds (server, devices));

        std::sort (times.begin(), times.end());
        if (times.front() < 0)
        {
            std::printf ("N = %d: an update failed\n", devices);
            return 1;
        }

        const double median = times[repeats / 2];
        if (devices == 1)
            reference = median;

        const double ratio = median / reference;
        std::printf ("N = %d: %.2f s, ratio %.2f%s\n", devices, median, ratio, devices == 4 ? (ratio <= 1.5 ? " (goal 1.5: met)" : " (goal 1.5: missed)") : "");
        if (devices == 4 && ratio > 1.5)
            status = 2;
    }

    return status;
}
