#include "RpcProgrammingRun.h"

#include "RunStop.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace RpcProgramming
{
uint32_t blockWords (uint32_t pageWords, uint32_t imageWords)
{
    if (pageWords == 0)
        return 0;

    uint32_t pagesPerBlock = maxBlockBytes / (2 * pageWords);
    uint32_t block = pagesPerBlock * pageWords;

    while (10ull * block > imageWords && pagesPerBlock > minPagesPerBlock)
    {
        pagesPerBlock /= 2;
        block = pagesPerBlock * pageWords;
    }

    return block;
}

std::vector<uint16_t> toWords (const void* bytes, size_t size)
{
    std::vector<uint16_t> words ((size + 1) / 2, 0xFFFF);
    if (size > 0)
        std::memcpy (words.data(), bytes, size);
    return words;
}

Outcome run (ZenorRpc::ZenorProgrammer::RangeInfo* range, const void* image, size_t imageBytes, Progress& progress,
             const Options& options)
{
    progress.bytesWritten = 0;

    if (range == nullptr)
        return Outcome::refused;

    const uint32_t pageWords = range->getPageSize();
    const auto words = toWords (image, imageBytes);
    const uint32_t start = range->startAddress;
    const uint32_t end = range->endAddress;
    const uint32_t blockLength = blockWords (pageWords, static_cast<uint32_t> (words.size()));

    if (blockLength == 0 || words.empty() || end <= start)
        return Outcome::refused;

    // An image longer than its range may only lose 0xFF padding at the range's end: cutting
    // real data would leave a broken device reported as updated.
    const size_t roomWords = end - start;
    const size_t usedWords = std::min (words.size(), roomWords);

    if (std::any_of (words.begin() + static_cast<long> (usedWords), words.end(), [] (uint16_t w) { return w != 0xFFFF; }))
        return Outcome::refused;

    const uint32_t stop = start + static_cast<uint32_t> (usedWords);

    // Whole pages go out: with a page size that does not divide the range, the last page
    // may reach past the range's end, and no word may be sent for an address outside it.
    const uint64_t lastPageEnd = start + (static_cast<uint64_t> (usedWords) + pageWords - 1) / pageWords * pageWords;

    if (lastPageEnd > end)
        return Outcome::refused;

    RunStop runStop (options.shouldStop);

    // The device's transfers end when the stop's grace runs out, and obey nobody else's after.
    struct AbortCheck
    {
        ZenorRpc::UsbDevice* device;
        ~AbortCheck()
        {
            if (device != nullptr)
                device->setAbortCheck ({});
        }
    } abortCheck { options.device };

    if (options.device != nullptr)
        options.device->setAbortCheck (runStop.abortCheck());

    const double startTime = options.clock ? options.clock() : 0.0;
    progress.elapsedSeconds = 0.0;

    if (! range->beginBlock (start))
        return Outcome::notStarted;

    std::vector<uint16_t> block (blockLength, 0xFFFF);
    bool everyBlockWritten = true;

    for (uint32_t o = start; o < stop;)
    {
        const uint32_t n = std::min (blockLength, stop - o);

        if (runStop.requested())
            return Outcome::cancelled;

        if (! range->beginBlock (o))
        {
            everyBlockWritten = false;
            o += n;
            continue;
        }

        // Bytes of the last page beyond the image go out as 0xFF, never as leftovers.
        std::copy (words.begin() + (o - start), words.begin() + (o - start) + n, block.begin());
        std::fill (block.begin() + n, block.end(), 0xFFFF);
        progress.fraction = static_cast<double> (o - start) / static_cast<double> (stop - start);

        std::this_thread::sleep_for (std::chrono::milliseconds (options.pauseBeforeDataMs));

        if (! range->writePages (block.data(), pageWords, (n + pageWords - 1) / pageWords))
            return runStop.requested() ? Outcome::cancelled : Outcome::failed;

        progress.bytesWritten = progress.bytesWritten + 2 * n;
        progress.elapsedSeconds = options.clock ? options.clock() - startTime : 0.0;
        o += n;

        // Once the device holds the whole image, a stop lets it be finished.
        if (o >= stop)
            break;

        if (runStop.requested())
            return Outcome::cancelled;
    }

    if (! everyBlockWritten)
        return Outcome::failed;

    runStop.enterClosing();

    // A stop whose grace ran out while the device kept silent is a stop, not a refusal.
    if (! range->finishRange())
        return runStop.abortTransfer() ? Outcome::cancelled : Outcome::failed;

    // The end of the programming may restart the device before it answers: only a refusal
    // (an answer with a negative status) counts against the run.
    if (! range->finishProgramming())
    {
        if (runStop.abortTransfer())
            return Outcome::cancelled;
        if (options.device == nullptr || options.device->isOk())
            return Outcome::failed;
    }

    progress.fraction = 1.0;
    return Outcome::succeeded;
}
} // namespace RpcProgramming
