// A second process for the history tests:
//   hold FILE SIGNAL        records an update, then creates SIGNAL and stays in it until killed;
//   write FILE COUNT        records COUNT whole updates, exits 0 when every one was recorded;
//   record FILE [UID]       records one whole update (as user UID when given and run as root)
//                           and prints "recorded" or "not recorded", then the warning;
//   lock FILE SIGNAL        holds a write lock on FILE with a connection of its own, as another
//                           program would, creates SIGNAL and stays until killed.
#include <HistoryStore.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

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
    const juce::File file (juce::String::fromUTF8 (argv[2]));
    const auto signal = [&] { return argc > 3 && juce::File (juce::String::fromUTF8 (argv[3])).create().wasOk(); };
    const auto stay = []
    {
        for (;;)
            std::this_thread::sleep_for (std::chrono::seconds (1));
    };

    if (mode == "lock" && argc == 4)
    {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2 (argv[2], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
            || sqlite3_exec (db, "BEGIN EXCLUSIVE; UPDATE updates SET message = message;", nullptr, nullptr, nullptr) != SQLITE_OK)
            return 1;

        if (! signal())
            return 1;
        stay();
    }

    if (mode == "record" && argc == 4 && ::geteuid() == 0)
    {
        const auto user = static_cast<uid_t> (std::atoi (argv[3]));
        if (::setgid (user) != 0 || ::setuid (user) != 0)
            return 1;
    }

    HistoryStore store (file);

    if (mode == "hold" && argc == 4)
    {
        if (store.begin (sampleStart ("held")) == 0 || ! signal())
            return 1;

        stay();
    }

    if (mode == "record")
    {
        const auto id = store.begin (sampleStart ("recorded"));
        store.end (id, History::Result::updated, 4096, "updated");
        const auto warning = store.takeWarning();
        juce::String problem;
        const auto rows = store.entries ({}, 0, &problem);
        std::printf ("%s\n%s\nread %d rows%s", id != 0 ? "recorded" : "not recorded", warning.toRawUTF8(), static_cast<int> (rows.size()),
                     problem.isNotEmpty() ? ", unread" : "");
        return 0;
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
