#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
class RunLock;

namespace History
{
/// How an update ended.
enum class Result
{
    updated,
    failed,
    cancelled,
};

/// The result of a run that tells whether it succeeded and whether it was cancelled.
inline Result resultOf (bool succeeded, bool cancelled)
{
    return succeeded ? Result::updated : cancelled ? Result::cancelled : Result::failed;
}

/// What is known about an update before its first byte goes to the device (UTF-8 text).
struct UpdateStart
{
    std::string family;        ///< "Brio", "Reed Max"
    std::string kind;          ///< "firmware", "soundbank"
    std::string portPath;
    std::string serial;
    std::string versionBefore; ///< the version the device reported before the update
    std::string item;          ///< the range written ("FW", "SB"), or the kind
    std::string imageName;
    std::string imageVersion;
    int64_t imageSize = 0;
    std::string imageSha256;   ///< lower-case hex
    std::string sourceUrl;
    std::string frontEnd;      ///< "window", "command line"
};

/// One recorded update as read back. `state` is "started" while its run is still going,
/// "interrupted" when it never ended, and otherwise "updated", "failed" or "cancelled".
struct Entry
{
    int64_t id = 0;
    juce::String family, kind, portPath, serial, versionBefore, item, imageName, imageVersion;
    int64_t imageSize = 0;
    juce::String imageSha256, sourceUrl, frontEnd, startedUtc, endedUtc;
    int64_t bytesWritten = 0;
    juce::String state, message;
};
} // namespace History

/// The update history: an SQLite file per user that both front ends write, one row per
/// device per update. It never stands in an update's way: a file that cannot be used gives
/// one warning and the calls do nothing until the next update tries it again; a damaged one
/// is moved aside and started afresh; one from a newer version is read but never changed.
/// Every call waits at most its deadline for another process's hold on the file. Calls may
/// come from several threads.
class HistoryStore
{
public:
    using EntryId = int64_t;

    struct Options
    {
        /// How long one call (opening, recording a start or an end) waits in all for another
        /// process's hold on the file to end.
        int callDeadlineMs = 2000;

        /// False: the file is first opened by the first update, so that update waits one
        /// deadline at most, not one for making the store and one for the update.
        bool openNow = true;
    };

    /// The window's deadline: its run threads record, and closing the window waits for them.
    static constexpr int windowDeadlineMs = 80;

    /// $XDG_STATE_HOME/ZenorProgrammer/history.sqlite (~/.local/state/... when unset) on
    /// Linux, %LOCALAPPDATA%\ZenorProgrammer\history.sqlite on Windows.
    static juce::File defaultFile();

    explicit HistoryStore (const juce::File& file);
    HistoryStore (const juce::File& file, Options options);
    ~HistoryStore();

    /// Records an update about to start; 0 when it could not be recorded.
    EntryId begin (const History::UpdateStart& start);

    /// Completes the row `begin` returned (0 does nothing). An end the file did not take in
    /// time is tried again at the next call and when the store closes.
    void end (EntryId id, History::Result result, int64_t bytesWritten, const std::string& message);

    /// Recorded updates, newest first; with a device ID only that device's (its port path or
    /// its serial number); at most `limit` of them when limit > 0. When the rows cannot be read
    /// to their end, `problem` (if given) tells why; what was read before is returned.
    std::vector<History::Entry> entries (const std::string& deviceId = {}, int limit = 0, juce::String* problem = nullptr) const;

    /// True while updates are being recorded.
    bool recording() const;

    /// The first problem met, once: empty when there was none or it was already taken.
    juce::String takeWarning();

    const juce::File& file() const { return location; }

private:
    struct PendingEnd
    {
        EntryId id;
        std::string state, endedUtc;
        int64_t bytesWritten;
        std::string message;
    };

    void open();
    bool openConnection (bool readOnly);
    void closeConnection();
    bool moveAside();
    void startCall() const;
    static int waitWhileBusy (void* store, int count);
    int writeEnd (const PendingEnd& ended);
    void writePendingEnds();

    enum class Readiness
    {
        ready,
        readOnly,
        damaged,
        retry,
        unwritable, ///< read, and tried again for writing at the next update
    };

    Readiness migrate();
    void removeEndedRunLocks();
    bool runIsGoing (const juce::String& run) const;
    juce::File runLockFile (const juce::String& run) const;
    void warn (const juce::String& text);
    void warnNotRecording (const juce::String& what);

    juce::File location;
    Options options;
    mutable std::mutex lock;
    sqlite3* db = nullptr;
    bool writable = false;
    bool settled = false; ///< opened, or judged unusable for good: no call opens it again
    std::string openedPath; ///< the file under its folder's real path, as SQLite is given it
    mutable std::chrono::steady_clock::time_point callDeadline;
    std::vector<PendingEnd> pendingEnds;
    juce::String runName;
    std::unique_ptr<RunLock> runLock;
    juce::String warning;
    bool warned = false;
    bool endLost = false; ///< an end not recorded was told of (it outranks any other warning)

    JUCE_DECLARE_NON_COPYABLE (HistoryStore)
};
