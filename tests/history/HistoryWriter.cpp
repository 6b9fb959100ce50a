// A second process for the history tests: `hold FILE` records an update and stays in it until
// it is killed; `write FILE COUNT` records COUNT whole updates and exits 0 when every one of
// them was recorded.
#include <HistoryStore.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
History::UpdateStart sampleStart (const std::string& serial)
{
    History::UpdateStart start;
    start.family = "Brio";
    start.kind = "firmware";
    start.portPath = "1-1";
    start.serial = serial;
    start.versionBefore = "0.1.0.2";
    start.item = "FW";
    start.imageName = "TK7M_1.2.0.bin";
    start.imageVersion = "1.2.0";
    start.imageSize = 4096;
    start.sourceUrl = "file:///catalogue/images/TK7M_1.2.0.bin";
    start.frontEnd = "command line";
    return start;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    const std::string mode = argv[1];
    HistoryStore store (juce::File (juce::String::fromUTF8 (argv[2])));

    if (mode == "hold")
    {
        if (store.begin (sampleStart ("held")) == 0)
            return 1;

        std::printf ("started\n");
        std::fflush (stdout);

        for (;;)
            std::this_thread::sleep_for (std::chrono::seconds (1));
    }

    if (mode == "write" && argc == 4)
    {
        const int count = std::atoi (argv[3]);

        for (int i = 0; i < count; ++i)
        {
            const auto id = store.begin (sampleStart ("writer-" + std::to_string (i)));
            if (id == 0)
                return 1;
            store.end (id, History::Result::updated, 4096, "updated");
        }

        return store.takeWarning().isEmpty() ? 0 : 1;
    }

    return 2;
}
