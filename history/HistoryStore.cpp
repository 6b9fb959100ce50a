#include "HistoryStore.h"
#include "HistoryFiles.h"
#include "HistorySchema.h"
#include "RunLock.h"

#include <Utf8Text.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#if ! JUCE_WINDOWS
 #include <climits>
 #include <cstdlib>
#endif
#include <utility>

namespace
{
constexpr const char* folderName = "ZenorProgrammer";
constexpr const char* fileName = "history.sqlite";
constexpr const char* runsFolderName = "history-runs";

/// How long a call sleeps between two tries at a file another process holds.
constexpr auto busyPause = std::chrono::milliseconds (5);

/// Damaged files moved aside within the same millisecond before the names are judged taken.
constexpr int maxAsideNames = 100;

/// One prepared statement, finalised on every path out.
class Statement
{
public:
    Statement (sqlite3* db, const char* sql) { status = sqlite3_prepare_v2 (db, sql, -1, &statement, nullptr); }
    ~Statement() { sqlite3_finalize (statement); }

    bool ready() const { return status == SQLITE_OK; }
    int error() const { return status; }

    /// Stored as valid UTF-8 whatever a device or a server sent, so every reader can take it.
    Statement& text (const std::string& bytes)
    {
        const auto value = Utf8Text::repaired (bytes);
        remember (sqlite3_bind_text (statement, ++bound, value.data(), static_cast<int> (value.size()), SQLITE_TRANSIENT));
        return *this;
    }

    Statement& integer (int64_t value)
    {
        remember (sqlite3_bind_int64 (statement, ++bound, value));
        return *this;
    }

    /// SQLITE_ROW, SQLITE_DONE or the error.
    int step()
    {
        if (status != SQLITE_OK && status != SQLITE_ROW && status != SQLITE_DONE)
            return status;

        status = sqlite3_step (statement);
        return status;
    }

    juce::String textAt (int column) const
    {
        const auto* bytes = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
        const auto size = sqlite3_column_bytes (statement, column);
        return size > 0 ? Utf8Text::toString (bytes, static_cast<size_t> (size)) : juce::String();
    }

    int64_t integerAt (int column) const { return sqlite3_column_int64 (statement, column); }

    /// Ready to step again with the same values.
    void rewind()
    {
        sqlite3_reset (statement);
        if (status == SQLITE_ROW || status == SQLITE_DONE || isBusyCode (status))
            status = SQLITE_OK;
    }

    static bool isBusyCode (int error)
    {
        const int primary = error & 0xff;
        return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    }

private:
    void remember (int result)
    {
        if (result != SQLITE_OK && status == SQLITE_OK)
            status = result;
    }

    sqlite3_stmt* statement = nullptr;
    int status = SQLITE_OK;
    int bound = 0;
};

bool execute (sqlite3* db, const char* sql, int* error = nullptr)
{
    const int result = sqlite3_exec (db, sql, nullptr, nullptr, nullptr);
    if (error != nullptr)
        *error = result;
    return result == SQLITE_OK;
}

bool isBusy (int error)
{
    return Statement::isBusyCode (error);
}

bool isDamage (int error)
{
    const int primary = error & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string utcNow()
{
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t (now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds> (now.time_since_epoch()).count() % 1000;
    std::tm parts {};
#if JUCE_WINDOWS
    gmtime_s (&parts, &seconds);
#else
    gmtime_r (&seconds, &parts);
#endif
    char text[40];
    std::snprintf (text, sizeof (text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int> (millis));
    return text;
}

const char* resultName (History::Result result)
{
    switch (result)
    {
        case History::Result::updated: return "updated";
        case History::Result::failed: return "failed";
        case History::Result::cancelled: return "cancelled";
    }
    return "failed";
}

juce::String errorText (sqlite3* db, int error)
{
    return Utf8Text::fromCString (db != nullptr ? sqlite3_errmsg (db) : sqlite3_errstr (error));
}
} // namespace

juce::File HistoryStore::defaultFile()
{
#if JUCE_WINDOWS
    const auto base = juce::File::getSpecialLocation (juce::File::windowsLocalAppData);
#else
    // A relative XDG_STATE_HOME is not valid and is ignored, as the desktop's rules say.
    const auto fromEnvironment = Utf8Text::fromCString (std::getenv ("XDG_STATE_HOME"));
    const auto base = juce::File::isAbsolutePath (fromEnvironment)
                          ? juce::File (fromEnvironment)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");
#endif
    return base.getChildFile (folderName).getChildFile (fileName);
}

HistoryStore::HistoryStore (const juce::File& file) : HistoryStore (file, Options {}) {}

HistoryStore::HistoryStore (const juce::File& file, Options opts) : location (file), options (opts)
{
    runName = juce::Uuid().toString();
    const std::lock_guard<std::mutex> guard (lock);
    startCall();

    if (options.openNow)
        open();
}

HistoryStore::~HistoryStore()
{
    const std::lock_guard<std::mutex> guard (lock);
    startCall();
    writePendingEnds();
    closeConnection();
    runLock.reset();
}

void HistoryStore::startCall() const
{
    callDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (options.callDeadlineMs);
}

/// SQLite's busy handler: one deadline for the whole call, however many statements it runs.
int HistoryStore::waitWhileBusy (void* store, int)
{
    const auto left = static_cast<HistoryStore*> (store)->callDeadline - std::chrono::steady_clock::now();

    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;

    std::this_thread::sleep_for (std::min<std::chrono::steady_clock::duration> (left, busyPause));
    return 1;
}

void HistoryStore::warn (const juce::String& text)
{
    if (! warned)
        warning = "the update history " + location.getFullPathName() + " " + text;

    warned = true;
}

juce::String HistoryStore::takeWarning()
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::exchange (warning, {});
}

bool HistoryStore::recording() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return db != nullptr && writable;
}

void HistoryStore::warnNotRecording (const juce::String& what)
{
    warn (what + "; updates go on without recording them, and may be recorded again later");
}

bool HistoryStore::openConnection (bool readOnly)
{
    closeConnection();
    // The file is made beforehand (prepareFile): SQLite only ever opens it, never through a link.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    const int result = sqlite3_open_v2 (openedPath.c_str(), &db, flags, nullptr);

    if (result != SQLITE_OK)
    {
        warn ("cannot be opened (" + errorText (db, result) + "); updates go on without recording them");
        closeConnection();
        return false;
    }

    sqlite3_busy_handler (db, waitWhileBusy, this);
    sqlite3_extended_result_codes (db, 1);

    // The file is outside input: its schema may not run functions with side effects, nor may
    // anything through this connection write the schema or the file around SQLite. A
    // connection without those guards is not used.
    if (sqlite3_db_config (db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK
        || sqlite3_db_config (db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK)
    {
        warnNotRecording ("cannot be opened safely");
        closeConnection();
        return false;
    }

    writable = ! readOnly;
    return true;
}

void HistoryStore::closeConnection()
{
    if (db != nullptr)
        sqlite3_close_v2 (db);

    db = nullptr;
    writable = false;
}

bool HistoryStore::moveAside()
{
    // Kept for whoever wants to look into it, with its write-ahead log beside it, under a name
    // no file has: a move never replaces anything.
    const auto stamp = juce::String (utcNow()).removeCharacters (":-.");

    for (int tried = 1; tried <= maxAsideNames; ++tried)
    {
        const auto name = location.getFileNameWithoutExtension() + ".damaged-" + stamp + (tried > 1 ? "-" + juce::String (tried) : "");
        const auto aside = location.getSiblingFile (name + location.getFileExtension());
        const auto companionOf = [] (const juce::File& of, const char* suffix) { return of.getSiblingFile (of.getFileName() + suffix); };

        if (aside.exists() || companionOf (aside, "-wal").exists() || companionOf (aside, "-shm").exists())
            continue;

        if (! HistoryFiles::moveWithoutReplacing (location, aside))
        {
            if (aside.exists())
                continue;
            return false;
        }

        bool moved = true;
        for (const auto* suffix : { "-wal", "-shm" })
            if (companionOf (location, suffix).exists())
                moved = HistoryFiles::moveWithoutReplacing (companionOf (location, suffix), companionOf (aside, suffix)) && moved;

        return moved;
    }

    return false;
}

void HistoryStore::open()
{
    if (const auto refused = HistoryFiles::prepareFolder (location.getParentDirectory()); refused.isNotEmpty())
    {
        warn ("cannot be kept in its folder, which " + refused + "; updates go on without recording them");
        return;
    }

    // SQLite refuses a link anywhere in the path it is given, and a home or state folder is
    // often reached through one (/home -> var/home): it is given the folder's real path, and
    // still refuses a link in the file's own place.
    openedPath = location.getFullPathName().toStdString();
#if ! JUCE_WINDOWS
    {
        char real[PATH_MAX];
        if (::realpath (location.getParentDirectory().getFullPathName().toRawUTF8(), real) != nullptr)
            openedPath = std::string (real) + "/" + location.getFileName().toStdString();
    }
#endif

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (const auto refused = HistoryFiles::prepareFile (location); refused.isNotEmpty())
        {
            warn (refused + "; updates go on without recording them");
            return;
        }

        // Opening and judging happen under the lock that moving a damaged file aside takes, so
        // no process opens the file, or makes its log, between the moves of the file and its log.
        const auto judging = HistoryFiles::ExclusiveLock::acquire (location.getSiblingFile (location.getFileName() + ".lock"), callDeadline);

        // Failing before the deadline, the lock file cannot be made or opened (a folder this
        // user cannot write), or is not a regular file: the file is still opened, to be read,
        // but never moved aside.
        if (judging == nullptr && std::chrono::steady_clock::now() >= callDeadline)
        {
            warn ("is being opened by another updater; updates go on without recording them, and may be recorded again later");
            return;
        }

        // Another process that found the file damaged may have moved it aside between its
        // making above and this lock: it is made again, now that no move can come between.
        if (! HistoryFiles::identityOf (location))
        {
            if (const auto refused = HistoryFiles::prepareFile (location); refused.isNotEmpty())
            {
                warn (refused + "; updates go on without recording them");
                return;
            }
        }

        const auto opened = HistoryFiles::identityOf (location);

        if (! openConnection (false))
            return;

        const auto state = migrate();

        if (state == Readiness::ready)
            removeEndedRunLocks();

        // A file another process holds, or one that cannot be written now, is tried again at
        // the next update; only a newer version's file or a damaged one is final. One that
        // cannot be written is still read.
        if (state == Readiness::retry)
            closeConnection();

        if (state == Readiness::unwritable)
        {
            writable = false;
            return;
        }

        if (state != Readiness::damaged)
        {
            settled = state != Readiness::retry;
            return;
        }

        const auto judged = HistoryFiles::identityOf (location);
        // Closed without writing its log into the file: what is moved aside is what was judged.
        sqlite3_db_config (db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        closeConnection();

        // Another process that found the same file damaged may have moved it aside and started
        // a new one: only the file judged here, still under its name, is ever moved.
        if (! opened || opened != judged)
            continue;

        if (judging == nullptr)
        {
            warn ("is damaged and cannot be moved aside; updates go on without recording them");
            return;
        }

        settled = true;

        if (attempt == 0)
        {
            if (! moveAside())
            {
                warn ("is damaged and cannot be moved aside; updates go on without recording them");
                return;
            }

            warn ("was damaged; it was moved aside and a new one started");
            settled = false;
        }
        else
        {
            warn ("is damaged; updates go on without recording them");
        }
    }

    // Replaced by another process twice while being opened: tried again at the next update.
    if (db == nullptr)
        warn ("changed while being opened; updates go on without recording them, and may be recorded again later");
}

/// Takes the file to the current schema, or tells why it cannot be used.
HistoryStore::Readiness HistoryStore::migrate()
{
    int error = SQLITE_OK;
    int version = 0;
    {
        Statement read (db, "PRAGMA user_version;");
        error = read.step();
        if (error == SQLITE_ROW)
            version = static_cast<int> (read.integerAt (0));
    }

    if (error == SQLITE_ROW && version > HistorySchema::currentVersion())
    {
        // Written by a newer version: a format this build does not know is never judged damaged, only read
        // as far as it is understood, and never changed.
        warn ("was written by a newer version of the updater; it is only read, and updates are not recorded");
        openConnection (true);
        return Readiness::readOnly;
    }

    // The schema is read here too: a damaged page in it shows now rather than during an update.
    if (error == SQLITE_ROW)
    {
        Statement tables (db, "SELECT count(*) FROM sqlite_schema;");
        error = tables.ready() ? tables.step() : tables.error();
    }

    if (isDamage (error))
        return Readiness::damaged;

    if (error != SQLITE_ROW)
    {
        warnNotRecording ("cannot be read (" + errorText (db, error) + ")");
        return Readiness::retry;
    }

    if (sqlite3_db_readonly (db, "main") == 1)
    {
        warnNotRecording ("cannot be written");
        return Readiness::unwritable;
    }

    if (! execute (db, "PRAGMA journal_mode=WAL;", &error))
    {
        if (isDamage (error))
            return Readiness::damaged;

        warnNotRecording ("cannot be prepared (" + errorText (db, error) + ")");
        return Readiness::retry;
    }

    if (version == HistorySchema::currentVersion())
        return Readiness::ready;

    // IMMEDIATE: two processes that both find an old file migrate it one after the other.
    if (! execute (db, "BEGIN IMMEDIATE;", &error))
    {
        warnNotRecording ("cannot be prepared (" + errorText (db, error) + ")");
        return Readiness::retry;
    }

    {
        Statement reread (db, "PRAGMA user_version;");
        version = reread.step() == SQLITE_ROW ? static_cast<int> (reread.integerAt (0)) : -1;
    }

    for (int step = version; step >= 0 && step < HistorySchema::currentVersion() && error == SQLITE_OK; ++step)
    {
        execute (db, HistorySchema::steps()[static_cast<size_t> (step)], &error);

        if (error == SQLITE_OK)
        {
            // A pragma takes no parameters; the number is this build's own.
            const auto setVersion = "PRAGMA user_version = " + std::to_string (step + 1) + ";";
            execute (db, setVersion.c_str(), &error);
        }
    }

    if (version < 0 || error != SQLITE_OK || ! execute (db, "COMMIT;", &error))
    {
        execute (db, "ROLLBACK;");
        warnNotRecording ("cannot be brought up to date (" + errorText (db, error) + ")");
        return Readiness::retry;
    }

    return Readiness::ready;
}

juce::File HistoryStore::runLockFile (const juce::String& run) const
{
    return location.getSiblingFile (runsFolderName).getChildFile (run);
}

namespace
{
    /// A run name is a UUID this program wrote; anything else never names a run's lock file.
    bool isRunName (const juce::String& run)
    {
        return run.length() == 32 && run.containsOnly ("0123456789abcdef");
    }
} // namespace

bool HistoryStore::runIsGoing (const juce::String& run) const
{
    if (! isRunName (run))
        return false;

    return run == runName ? runLock != nullptr : RunLock::isHeld (runLockFile (run));
}

void HistoryStore::removeEndedRunLocks()
{
    const auto folder = location.getSiblingFile (runsFolderName);

    // Only our own lock files, in our own folder: never through a link to somewhere else.
    if (folder.isSymbolicLink() || location.getParentDirectory().isSymbolicLink())
        return;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        if (isRunName (file.getFileName()))
            RunLock::removeIfEnded (file);
}

HistoryStore::EntryId HistoryStore::begin (const History::UpdateStart& start)
{
    const std::lock_guard<std::mutex> guard (lock);
    startCall();

    if ((db == nullptr || ! writable) && ! settled)
        open();

    if (db == nullptr || ! writable)
        return 0;

    writePendingEnds();

    if (runLock == nullptr)
    {
        if (const auto refused = HistoryFiles::prepareFolder (location.getSiblingFile (runsFolderName)); refused.isNotEmpty())
        {
            warnNotRecording ("cannot mark this run as going (its folder " + juce::String (runsFolderName) + " " + refused + ")");
            return 0;
        }

        runLock = RunLock::acquire (runLockFile (runName));

        if (runLock == nullptr)
        {
            warnNotRecording ("cannot mark this run as going");
            return 0;
        }
    }

    Statement insert (db, "INSERT INTO updates (family, kind, port_path, serial, version_before, item, image_name, image_version,"
                          " image_size, image_sha256, source_url, front_end, started_utc, state, run)"
                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'started', ?);");
    insert.text (start.family).text (start.kind).text (start.portPath).text (start.serial).text (start.versionBefore).text (start.item);
    insert.text (start.imageName).text (start.imageVersion).integer (start.imageSize).text (start.imageSha256).text (start.sourceUrl);
    insert.text (start.frontEnd).text (utcNow()).text (runName.toStdString());

    int result = insert.step();

    // A hold the busy handler does not wait for (a log being recovered) is waited for here.
    while (isBusy (result) && std::chrono::steady_clock::now() < callDeadline)
    {
        std::this_thread::sleep_for (busyPause);
        insert.rewind();
        result = insert.step();
    }

    if (result != SQLITE_DONE)
    {
        warn ("could not record an update (" + errorText (db, result) + "); the update goes on without it");
        return 0;
    }

    return sqlite3_last_insert_rowid (db);
}

void HistoryStore::end (EntryId id, History::Result result, int64_t bytesWritten, const std::string& message)
{
    if (id == 0)
        return;

    const std::lock_guard<std::mutex> guard (lock);
    startCall();
    pendingEnds.push_back ({ id, resultName (result), utcNow(), bytesWritten, message });
    writePendingEnds();
}

int HistoryStore::writeEnd (const PendingEnd& ended)
{
    Statement update (db, "UPDATE updates SET state = ?, ended_utc = ?, bytes_written = ?, message = ? WHERE id = ? AND state = 'started';");
    update.text (ended.state).text (ended.endedUtc).integer (ended.bytesWritten).text (ended.message).integer (ended.id);
    int outcome = update.step();

    while (isBusy (outcome) && std::chrono::steady_clock::now() < callDeadline)
    {
        std::this_thread::sleep_for (busyPause);
        update.rewind();
        outcome = update.step();
    }

    return outcome;
}

/// Ends that met a held file wait here for the next call: until written, their rows read as
/// still going, and as interrupted once this process has ended.
void HistoryStore::writePendingEnds()
{
    while (! pendingEnds.empty() && db != nullptr && writable)
    {
        const int outcome = writeEnd (pendingEnds.front());

        if (outcome != SQLITE_DONE)
        {
            if (! endLost)
                warning = "the update history " + location.getFullPathName() + " could not record that an update ended ("
                          + Utf8Text::fromCString (pendingEnds.front().state.c_str()) + "; " + errorText (db, outcome)
                          + "); it may show that update as interrupted";

            endLost = warned = true;
            return;
        }

        pendingEnds.erase (pendingEnds.begin());
    }
}

std::vector<History::Entry> HistoryStore::entries (const std::string& deviceId, int limit, juce::String* problem) const
{
    const std::lock_guard<std::mutex> guard (lock);
    startCall();
    std::vector<History::Entry> found;

    if (problem != nullptr)
        *problem = {};

    if (db == nullptr)
    {
        // An empty list would pass for an empty history.
        if (problem != nullptr)
            *problem = "cannot be read now";
        return found;
    }

    Statement query (db, "SELECT id, family, kind, port_path, serial, version_before, item, image_name, image_version, image_size,"
                         " image_sha256, source_url, front_end, started_utc, ended_utc, bytes_written, state, message, run"
                         " FROM updates WHERE ?1 = '' OR port_path = ?1 OR serial = ?1"
                         " ORDER BY started_utc DESC, id DESC LIMIT ?2;");
    query.text (deviceId).integer (limit > 0 ? limit : -1);
    std::map<juce::String, bool> going;

    int stepped = SQLITE_OK;

    while ((stepped = query.step()) == SQLITE_ROW)
    {
        History::Entry entry;
        int column = 0;
        entry.id = query.integerAt (column++);

        for (auto* text : { &entry.family, &entry.kind, &entry.portPath, &entry.serial, &entry.versionBefore, &entry.item,
                            &entry.imageName, &entry.imageVersion })
            *text = query.textAt (column++);

        entry.imageSize = query.integerAt (column++);

        for (auto* text : { &entry.imageSha256, &entry.sourceUrl, &entry.frontEnd, &entry.startedUtc, &entry.endedUtc })
            *text = query.textAt (column++);

        entry.bytesWritten = query.integerAt (column++);
        entry.state = query.textAt (column++);
        entry.message = query.textAt (column++);
        const auto run = query.textAt (column++);

        if (entry.state == "started")
        {
            const auto known = going.find (run);
            const bool isGoing = known != going.end() ? known->second : (going[run] = runIsGoing (run));
            if (! isGoing)
                entry.state = "interrupted";
        }

        found.push_back (std::move (entry));
    }

    // A list cut short must never pass for the whole history.
    if (stepped != SQLITE_DONE && problem != nullptr)
        *problem = "cannot be read to its end (" + errorText (db, stepped) + ")";

    return found;
}
