// Downloads a 256 MiB image from nginx on loopback through the catalogue engine and with
// curl from the same URL, in one run; prints the time ratio and the engine's peak memory
// above its baseline as a multiple of the image size (goals: at most 2x curl's time, 1.25x the image).
//
// curl writes to /dev/null, while the engine must hold the image, and new memory is dear on
// some virtual machines: there, memory freed a few seconds earlier has been handed back to the
// host and costs its full price again (measured on the 2-core test machine: 256 MiB touched
// once took 0.02-0.04 s right after a free of as much, 0.5 s three seconds later). The run
// therefore also prints a second fetch straight after the first, and what 256 MiB of fresh
// memory alone costs after such a pause, so that the engine's own pace shows apart from the
// system's price for new pages.

#include <CatalogueClient.h>

#include "../tests/support/NginxCatalogue.h"

#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace
{
juce::int64 statusKiB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::atoll (line.c_str() + std::strlen (field));
    return 0;
}

void resetPeakMemory()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

double seconds (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

constexpr size_t pageBytes = 4096;

/// Seconds to map `bytes` of new memory and write one byte in each page, as a download does;
/// negative when there is no memory to map.
double freshMemorySeconds (size_t bytes)
{
    const auto start = std::chrono::steady_clock::now();
    void* memory = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (memory == MAP_FAILED)
        return -1;

    madvise (memory, bytes, MADV_HUGEPAGE);
    for (size_t i = 0; i < bytes; i += pageBytes)
        static_cast<volatile uint8_t*> (memory)[i] = 1;

    const double taken = seconds (start);
    munmap (memory, bytes);
    return taken;
}
} // namespace

int main()
{
    constexpr size_t imageBytes = size_t (256) << 20;

    TestSupport::NginxCatalogue server;
    if (! server.isRunning())
    {
        std::fprintf (stderr, "nginx did not start\n");
        return 1;
    }

    juce::MemoryBlock image (imageBytes);
    for (size_t i = 0; i < imageBytes; i += pageBytes)
        static_cast<uint8_t*> (image.getData())[i] = static_cast<uint8_t> (i >> 12);
    const auto url = server.addImage ("big.bin", image);
    image.reset();
    server.setAnswer ("TK7M_Sound", "[{\"version\": \"1\", \"firmware\": {\"url\": \"" + url + "\", \"size\": "
                                        + juce::String (static_cast<juce::int64> (imageBytes)) + "}}]");

    CatalogueFetchOptions options;
    options.baseUrl = server.baseUrl();
    options.query = catalogueQueryFor ("Brio", 1);

    resetPeakMemory();
    const auto baselineKiB = statusKiB ("VmRSS:");
    const auto engineStart = std::chrono::steady_clock::now();
    auto result = CatalogueClient().fetch (options);
    const double engineSeconds = seconds (engineStart);
    const auto peakKiB = statusKiB ("VmHWM:");

    if (! result.ok() || result.image.getSize() != imageBytes)
    {
        std::fprintf (stderr, "engine download failed: %s\n", describe (result.status).toRawUTF8());
        return 1;
    }
    result.image.reset();

    const auto againStart = std::chrono::steady_clock::now();
    auto again = CatalogueClient().fetch (options);
    const double againSeconds = seconds (againStart);
    const bool againOk = again.ok() && again.image.getSize() == imageBytes;
    again.image.reset();

    const auto curlStart = std::chrono::steady_clock::now();
    const int curlExit = std::system (("curl -s -o /dev/null " + url).toRawUTF8());
    const double curlSeconds = seconds (curlStart);

    // As long a pause as made memory dear again where it was measured (see the top).
    std::this_thread::sleep_for (std::chrono::seconds (3));
    const double memorySeconds = freshMemorySeconds (imageBytes);

    std::printf ("image: %zu MiB from nginx on loopback\n", imageBytes >> 20);
    std::printf ("catalogue engine: %.2f s\n", engineSeconds);
    std::printf ("curl -o /dev/null (reference): %.2f s (exit %d)\n", curlSeconds, curlExit);
    std::printf ("time ratio engine / curl: %.1f (goal: at most 2)\n", engineSeconds / curlSeconds);
    std::printf ("second fetch, straight after the first: %.2f s, %.1f x curl%s\n", againSeconds,
                 againSeconds / curlSeconds, againOk ? "" : " (FAILED)");
    if (memorySeconds < 0)
        std::printf ("fresh memory alone: failed (no memory to map)\n");
    else
        std::printf ("fresh memory alone, %zu MiB touched once: %.2f s, %.1f x curl\n", imageBytes >> 20, memorySeconds,
                     memorySeconds / curlSeconds);
    std::printf ("peak memory above baseline: %.2f x the image size (goal: at most 1.25)\n",
                 static_cast<double> (peakKiB - baselineKiB) * 1024.0 / static_cast<double> (imageBytes));
    return againOk ? 0 : 1;
}
