#include "../BodyPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <thread>

namespace
{
// Bodies from this size on have their pages asked for ahead of the reads.
constexpr uintptr_t aheadFromBytes = uintptr_t (8) << 20;
// How far past what has arrived the pages are asked for, and how many at a time (a large page).
constexpr uintptr_t aheadBytes = uintptr_t (128) << 20;
constexpr uintptr_t stepBytes = uintptr_t (2) << 20;
// Stored instead of a byte count, it ends the thread.
constexpr size_t stopping = std::numeric_limits<size_t>::max();
} // namespace

struct BodyPages::Worker
{
    std::atomic<size_t> filled { 0 };
    std::thread thread;
};

BodyPages::BodyPages (void* data, size_t bytes)
{
    const auto page = static_cast<uintptr_t> (sysconf (_SC_PAGESIZE));
    const auto start = (reinterpret_cast<uintptr_t> (data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t> (data) + bytes) & ~(page - 1);

    if (end <= start)
        return;

    // Only advice: where the system has no large pages to give, the body lands as before.
    madvise (reinterpret_cast<void*> (start), end - start, MADV_HUGEPAGE);

#ifdef MADV_POPULATE_WRITE
    // A small body's pages cost less than a thread.
    if (end - start < aheadFromBytes)
        return;

    worker = std::make_unique<Worker>();
    auto& filled = worker->filled;

    try
    {
        worker->thread = std::thread ([start, end, &filled]
        {
            // Below `high` the pages are asked for, or are the reads' own to fault in.
            for (auto high = start; high < end;)
            {
                const auto arrived = filled.load();

                if (arrived == stopping)
                    return;

                const auto limit = juce::jmin (end, start + arrived + aheadBytes);

                if (high >= limit)
                {
                    filled.wait (arrived);
                    continue;
                }

                // The new stretch from its far end down, a large page at a time: the reads
                // coming up from below and this thread then fault different pages at once.
                for (auto to = limit; to > high;)
                {
                    const auto from = juce::jmax (high, (to - 1) & ~(stepBytes - 1));

                    // Pages already there are left as they are; a system without this
                    // advice simply gets no help.
                    if (madvise (reinterpret_cast<void*> (from), to - from, MADV_POPULATE_WRITE) != 0)
                        return;

                    const auto now = filled.load();

                    if (now == stopping)
                        return;

                    // The reads have come up to here: what lies below is theirs already.
                    if (start + now >= from)
                        break;

                    to = from;
                }

                high = limit;
            }
        });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the reads fault their pages in themselves, as without it.
        worker.reset();
    }
#endif
}

BodyPages::~BodyPages()
{
    if (worker == nullptr)
        return;

    worker->filled = stopping;
    worker->filled.notify_all();
    worker->thread.join();
}

void BodyPages::filled (size_t bytes)
{
    if (worker == nullptr)
        return;

    worker->filled = bytes;
    worker->filled.notify_all();
}
