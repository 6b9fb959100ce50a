#include "../BodyPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

namespace
{
// Bodies from this size on have their pages asked for ahead of the reads.
constexpr uintptr_t aheadFromBytes = uintptr_t (8) << 20;
// How far past what has arrived the pages are asked for, and how many at a time (a large page).
constexpr uintptr_t aheadBytes = uintptr_t (64) << 20;
constexpr uintptr_t stepBytes = uintptr_t (2) << 20;
// Stored instead of a byte count, it ends the thread.
constexpr size_t stopping = std::numeric_limits<size_t>::max();

#ifdef MADV_POPULATE_WRITE

/// Asks for the pages of [start, end) a stretch ahead of what `filled` says has arrived, until
/// the whole range is asked for or `filled` holds `stopping`.
void askForPagesAhead (uintptr_t start, uintptr_t end, std::atomic<size_t>& filled)
{
    // Below `high` the pages are asked for, or are the reads' own to fault in.
    for (auto high = start; high < end;)
    {
        const auto arrived = filled.load();

        if (arrived == stopping)
            return;

        // On a large page's edge: every request then starts on a page, and no large page
        // reaches past the stretch.
        const auto limit = juce::jmin (end, (start + arrived + aheadBytes) & ~(stepBytes - 1));

        if (high >= limit)
        {
            filled.wait (arrived);
            continue;
        }

        // The new stretch from its far end down, a large page at a time: the reads coming up
        // from below and this thread then fault different pages at once.
        for (auto to = limit; to > high;)
        {
            const auto from = juce::jmax (high, (to - 1) & ~(stepBytes - 1));

            // Pages already there are left as they are; a system without this advice (or
            // without memory to give) refuses it, and the reads then simply get no help.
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
}
#endif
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

#ifdef MADV_HUGEPAGE
    // Only advice: where the system has no large pages to give, the body lands as before.
    madvise (reinterpret_cast<void*> (start), end - start, MADV_HUGEPAGE);
#endif

#ifdef MADV_POPULATE_WRITE
    // A small body's pages cost less than a thread.
    if (end - start < aheadFromBytes)
        return;

    try
    {
        worker = std::make_unique<Worker>();
        worker->thread = std::thread (askForPagesAhead, start, end, std::ref (worker->filled));
    }
    catch (const std::exception&)
    {
        // No thread (or memory for one) to be had: the reads fault their pages in themselves.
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
