// What recording an update in the history adds to a run: the first update of a process (the
// file opened, its schema checked, the run's lock taken, the row begun and ended), into a new
// file and into one that already holds 10000 updates, each best of several fresh processes'
// worth of work. Prints each against the budget, the named reference (goal: at most 1.0 of
// 5 ms), and apart, the SHA-256 of an image the catalogue gave no digest for.

#include <UpdateRecorder.h>

#include <chrono>
#include <cstdio>

namespace
{
constexpr double budgetSeconds = 0.005;
constexpr int runs = 20;

History::UpdateStart sampleStart()
{
    History::UpdateStart start;
    start.family = "Brio";
    start.kind = "firmware";
    start.portPath = "1-4.2";
    start.serial = "SN-0001";
    start.versionBefore = "0.1.0.2";
    start.item = "FW";
    start.imageVersion = "1.2.0";
    start.imageSha256 = std::string (64, 'a');
    start.sourceUrl = "https://updates.example.com/images/TK7M_1.2.0.bin";
    return start;
}

template <typename Work>
double bestOf (Work&& work)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        work (i);
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

/// One process's first update: everything recording costs it.
void recordOneUpdate (const juce::File& file, const juce::MemoryBlock& image)
{
    UpdateRecorder recorder ("command line", file);
    auto start = sampleStart();
    UpdateRecorder::describeImage (start, image);
    recorder.ended (recorder.started (start), History::Result::updated, start.imageSize, "updated");
}
} // namespace

int main()
{
    const auto folder = juce::File::createTempFile ("history-bench");
    juce::MemoryBlock image (512 * 1024);
    juce::Random (1).fillBitsRandomly (image.getData(), image.getSize());

    const double fresh = bestOf ([&] (int i) { recordOneUpdate (folder.getChildFile ("fresh-" + juce::String (i)).getChildFile ("history.sqlite"), image); });

    const auto full = folder.getChildFile ("full").getChildFile ("history.sqlite");
    {
        HistoryStore store (full);
        for (int i = 0; i < 10000; ++i)
            store.end (store.begin (sampleStart()), History::Result::updated, 1, "updated");
    }
    const double existing = bestOf ([&] (int) { recordOneUpdate (full, image); });

    const double digest = bestOf ([&] (int)
                                  {
                                      auto start = sampleStart();
                                      start.imageSha256.clear();
                                      UpdateRecorder::describeImage (start, image);
                                  });

    const bool recorded = HistoryStore (full).entries().size() == 10000 + runs;
    folder.deleteRecursively();

    std::printf ("recording one update, new file: %.2f ms\n", fresh * 1000.0);
    std::printf ("recording one update, file of 10000 updates: %.2f ms\n", existing * 1000.0);
    std::printf ("budget (reference): %.2f ms\n", budgetSeconds * 1000.0);
    std::printf ("ratio new file / budget: %.2f, file of 10000 / budget: %.2f (goal: at most 1.0)\n", fresh / budgetSeconds,
                 existing / budgetSeconds);
    std::printf ("apart: SHA-256 of a 512 KiB image without the catalogue's digest: %.2f ms\n", digest * 1000.0);
    return recorded ? 0 : 1;
}
