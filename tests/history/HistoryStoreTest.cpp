/*
 * Drives HistoryStore against real SQLite files in a temporary folder and checks the rows,
 * warnings and files it leaves. A typical test opens a store, begins an update, ends it and reads
 * the list back; some first damage, lock, link or re-own the file. What needs another process is
 * done by a helper program, run to its end through runWriter or kept in place by a Holder, while
 * DirectConnection changes the file without going through the store. A begin that gives 0 recorded
 * nothing, and takeWarning hands a warning over once.
 */
#include <HistorySchema.h>
#include <HistoryStore.h>

#include "../support/ChildOutput.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace juce
{
// GoogleTest finds this through argument-dependent lookup, so it has to stand in the namespace of
// String itself. Failure messages then show the text in quotes.
inline void PrintTo (const String& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
} // namespace juce

namespace
{
// A complete record with only the device's identity open to change, since the tests that filter by
// device vary just that. The image size of 65536 is also the byte count the tests pass when an
// update succeeds.
History::UpdateStart sampleStart (const std::string& portPath = "1-4.2", const std::string& serial = "SN-0001")
{
    History::UpdateStart start;
    start.family = "Reed Max";
    start.kind = "soundbank";
    start.portPath = portPath;
    start.serial = serial;
    start.versionBefore = "1.0.0.3";
    start.item = "SB";
    start.imageName = "PX05_Sound_2.0.1.bin";
    start.imageVersion = "2.0.1";
    start.imageSize = 65536;
    start.imageSha256 = std::string (64, 'a');
    start.sourceUrl = "https://updates.example.com/images/PX05_Sound_2.0.1.bin";
    start.frontEnd = "command line";
    return start;
}

/// Only a guard against a hang: nothing here is expected to come near it.
constexpr int childBoundMs = 30000;

/// Runs the second-process helper to its end, within a bound.
TestSupport::ChildRun runWriter (const juce::StringArray& arguments)
{
    auto command = arguments;
    // The helper's path goes in front, so callers pass only the mode and its arguments.
    command.insert (0, ZENOR_HISTORY_WRITER_PATH);
    return TestSupport::runWithin (command, childBoundMs, TestSupport::ChildStreams::outputOnly);
}

/// A helper that stays in what it does (`hold`: an update; `lock`: a write lock) until it is
/// killed or goes out of scope; it creates a signal file once it is there.
struct Holder
{
    // The signal file lies beside the history under a fresh UUID, so one left by an earlier holder
    // cannot be taken for this one's.
    Holder (const char* mode, const juce::File& file) : signal (file.getSiblingFile ("holder-" + juce::Uuid().toString()))
    {
        // Stream flags of 0 capture no output, so the helper cannot stall on a pipe that nobody
        // reads.
        started = process.start (juce::StringArray { ZENOR_HISTORY_WRITER_PATH, mode, file.getFullPathName(), signal.getFullPathName() }, 0);
    }

    // Also runs after an explicit end(); by then the process is gone and the result is not looked
    // at.
    ~Holder() { end(); }

    /// Waits for the helper to be in place; false when it ended without getting there.
    bool waitForStart()
    {
        // Polls for the signal file until the bound is reached. When the helper could not be
        // started the loop is never entered and the answer is false at once.
        for (const auto until = juce::Time::getMillisecondCounter() + childBoundMs; started && juce::Time::getMillisecondCounter() < until;)
        {
            if (signal.existsAsFile())
                return true;
            // Looked at after the signal file, so a helper found in place counts as such whatever
            // it does next. Without this check a helper that failed early would cost the whole 30
            // seconds.
            if (! process.isRunning())
                return false;
            juce::Thread::sleep (5);
        }

        return false;
    }

    /// Kills the helper, as a power cut or a crash would end it.
    bool end()
    {
        // Read before the kill, after which it would tell nothing. True means the helper was still
        // at work when it was stopped, rather than having finished by itself.
        const bool wasRunning = process.isRunning();
        process.kill();
        // The operating system drops a process's file locks when it ends, and callers go on to use
        // the history at once, so the end is waited for.
        process.waitForProcessToFinish (childBoundMs);
        signal.deleteFile();
        return wasRunning;
    }

    juce::File signal;
    juce::ChildProcess process;
    bool started = false;
};

/// Runs SQL on the file with a connection of its own, as another program would.
struct DirectConnection
{
    // sqlite3_open creates a missing file but not a missing folder; the first-schema test relies
    // on the former and makes the folder itself.
    explicit DirectConnection (const juce::File& file) { sqlite3_open (file.getFullPathName().toRawUTF8(), &db); }
    // Closing the last connection to a file in write-ahead mode normally copies the log into the
    // file and removes it.
    ~DirectConnection() { sqlite3_close (db); }

    // Takes several statements separated by semicolons, stops at the first that fails and returns
    // its SQLite code.
    int run (const std::string& sql) { return sqlite3_exec (db, sql.c_str(), nullptr, nullptr, nullptr); }

    // The first column of the first row, or -1 when there is no row. SQL that does not compile
    // gives -1 too: the statement stays null, stepping it is an error and finalizing it does
    // nothing.
    int64_t number (const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2 (db, sql.c_str(), -1, &statement, nullptr);
        const int64_t value = sqlite3_step (statement) == SQLITE_ROW ? sqlite3_column_int64 (statement, 0) : -1;
        // An unfinalized statement would keep sqlite3_close from closing the connection.
        sqlite3_finalize (statement);
        return value;
    }

    sqlite3* db = nullptr;
};

// Gives a test a history path of its own. Neither the folder nor the file exists at first, so
// opening a store also exercises their creation.
class HistoryStoreTest : public ::testing::Test
{
protected:
    // Runs after the test body, when the stores and helpers local to it are already gone and no
    // longer hold the files.
    void TearDown() override { folder.deleteRecursively(); }

    // Only picks an unused name and creates nothing. It must be declared before `file`, whose path
    // is built from it.
    juce::File folder { juce::File::createTempFile ("history") };
    juce::File file { folder.getChildFile ("ZenorProgrammer").getChildFile ("history.sqlite") };
};

// How updates end, and how an update that never ended reads.
struct EndCase
{
    const char* name;
    /// Returns the helper process when it must outlive the check.
    std::function<std::unique_ptr<Holder> (HistoryStore&, const juce::File&)> run;
    // From here on, what the single row must read back as. `ended` tells whether the row has an
    // end time; an interrupted update has none, because nobody was left to write it.
    const char* state;
    const char* message;
    int64_t bytesWritten;
    bool ended;
};

// The store is opened before the case runs, so in the two cases with a helper it must also see a
// row written by another process after that.
TEST_F (HistoryStoreTest, EachUpdateLeavesOneRowWithHowItEnded)
{
    const EndCase cases[] = {
        { "updated", [] (HistoryStore& store, const juce::File&)
          {
              store.end (store.begin (sampleStart()), History::Result::updated, 65536, "updated");
              return nullptr;
          },
          "updated", "updated", 65536, true },
        { "failed", [] (HistoryStore& store, const juce::File&)
          {
              store.end (store.begin (sampleStart()), History::Result::failed, 2048, "the device reported errVERIFY in state dfuERROR");
              return nullptr;
          },
          "failed", "the device reported errVERIFY in state dfuERROR", 2048, true },
        { "cancelled", [] (HistoryStore& store, const juce::File&)
          {
              store.end (store.begin (sampleStart()), History::Result::cancelled, 4096, "cancelled");
              return nullptr;
          },
          "cancelled", "cancelled", 4096, true },
        { "going in this process", [] (HistoryStore& store, const juce::File&)
          {
              // Begun and left open: while this store lives, the row reads as started.
              store.begin (sampleStart());
              return nullptr;
          },
          "started", "", 0, false },
        { "going in another process", [] (HistoryStore&, const juce::File& at)
          {
              // Handed back to the caller so that it outlives the checks. Were it destroyed here,
              // its destructor would kill the helper and the row would read interrupted instead of
              // started.
              auto holder = std::make_unique<Holder> ("hold", at);
              EXPECT_TRUE (holder->waitForStart());
              return holder;
          },
          "started", "", 0, false },
        { "process killed during the update", [] (HistoryStore&, const juce::File& at)
          {
              Holder holder ("hold", at);
              EXPECT_TRUE (holder.waitForStart());
              // True shows that the helper was killed in the middle of its update, so the row was
              // left by a broken-off process and not by an orderly exit.
              EXPECT_TRUE (holder.end());
              return std::unique_ptr<Holder>();
          },
          "interrupted", "", 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh history for this case, as the checks expect exactly one row. The previous turn's
        // store and helper are gone by now, being local to the loop body.
        file.getParentDirectory().deleteRecursively();
        HistoryStore store (file);
        ASSERT_TRUE (store.recording());
        const auto helper = c.run (store, file);

        const auto rows = store.entries();
        ASSERT_EQ (rows.size(), 1u);
        EXPECT_EQ (rows[0].state, c.state);
        EXPECT_EQ (rows[0].message, c.message);
        EXPECT_EQ (rows[0].bytesWritten, c.bytesWritten);
        EXPECT_EQ (rows[0].endedUtc.isNotEmpty(), c.ended);
        EXPECT_EQ (store.takeWarning(), "");
    }
}

// The process lives on here and only the store has closed. Whether an unfinished update still
// counts as going therefore hangs on its store, not on the process that began it.
TEST_F (HistoryStoreTest, AnUpdateStillGoingWhenItsStoreClosesReadsInterrupted)
{
    {
        HistoryStore store (file);
        store.begin (sampleStart());
    }

    HistoryStore later (file);
    ASSERT_EQ (later.entries().size(), 1u);
    EXPECT_EQ (later.entries()[0].state, "interrupted");
}

TEST_F (HistoryStoreTest, EveryFieldReadsBackAsWritten)
{
    // Pasted into SQL text, this serial would close the string literal and drop the table. It can
    // only read back unchanged if the store treats it as a plain value.
    auto start = sampleStart ("1-2", "'); DROP TABLE updates; --");
    start.imageName = "音色 2.0.1.bin";
    start.frontEnd = "window";

    HistoryStore store (file);
    store.end (store.begin (start), History::Result::updated, 65536, "升级成功！！！");

    // Read through a second store while the first is still open, so the fields come from the file
    // and not from anything the first one remembers.
    const auto rows = HistoryStore (file).entries();
    ASSERT_EQ (rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ (row.family, "Reed Max");
    EXPECT_EQ (row.kind, "soundbank");
    EXPECT_EQ (row.portPath, "1-2");
    EXPECT_EQ (row.serial, "'); DROP TABLE updates; --");
    EXPECT_EQ (row.versionBefore, "1.0.0.3");
    EXPECT_EQ (row.item, "SB");
    // Built with fromUTF8 because JUCE's plain constructor from a char pointer expects ASCII only.
    EXPECT_EQ (row.imageName, juce::String::fromUTF8 ("音色 2.0.1.bin"));
    EXPECT_EQ (row.imageVersion, "2.0.1");
    EXPECT_EQ (row.imageSize, 65536);
    EXPECT_EQ (row.imageSha256, juce::String (std::string (64, 'a')));
    EXPECT_EQ (row.sourceUrl, "https://updates.example.com/images/PX05_Sound_2.0.1.bin");
    EXPECT_EQ (row.frontEnd, "window");
    EXPECT_EQ (row.message, juce::String::fromUTF8 ("升级成功！！！"));
    // 2026-12-16T14:30:00.123Z
    EXPECT_TRUE (row.startedUtc.length() == 24 && row.startedUtc[10] == 'T' && row.startedUtc.endsWith ("Z")) << row.startedUtc;
    // Timestamps of one fixed width in UTC sort as text in order of time. Equality is allowed, as
    // both may fall within the same millisecond.
    EXPECT_GE (row.endedUtc, row.startedUtc);
}

TEST_F (HistoryStoreTest, TextThatIsNotUtf8ReadsRepaired)
{
    HistoryStore store (file);
    const auto id = store.begin (sampleStart());
    DirectConnection other (file);
    // The cast stores the bytes as text without checking them: 4F 4B is "OK", FF never occurs in
    // UTF-8, 80 is a continuation byte with no lead, and C3 is a lead byte with nothing after it.
    ASSERT_EQ (other.run ("UPDATE updates SET message = CAST(X'4F4BFF80C3' AS TEXT) WHERE id = " + std::to_string (id)), SQLITE_OK);

    // EF BF BD is U+FFFD, the replacement character. Three bad bytes give three of them, and the
    // good text in front is kept.
    EXPECT_EQ (store.entries()[0].message, juce::String::fromUTF8 ("OK\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST_F (HistoryStoreTest, ADeviceRowsAreFoundByPortPathOrSerialNewestFirst)
{
    HistoryStore store (file);
    const auto first = store.begin (sampleStart ("1-1", "A"));
    const auto other = store.begin (sampleStart ("1-2", "B"));
    const auto second = store.begin (sampleStart ("1-1", "A"));

    // Reduces the list to its row ids, so that one comparison checks both which rows are found and
    // their order.
    const auto ids = [&] (const std::string& device, int limit)
    {
        std::vector<int64_t> found;
        for (const auto& row : store.entries (device, limit))
            found.push_back (row.id);
        return found;
    };

    // An empty device means no filter and a limit of 0 means no limit.
    EXPECT_EQ (ids ("", 0), (std::vector<int64_t> { second, other, first }));
    EXPECT_EQ (ids ("1-1", 0), (std::vector<int64_t> { second, first }));
    // The serial "A" matches two rows; the limit of 1 must keep the newer of them, `second`.
    EXPECT_EQ (ids ("A", 1), (std::vector<int64_t> { second }));
    EXPECT_EQ (ids ("B", 0), (std::vector<int64_t> { other }));
    EXPECT_EQ (ids ("1-3", 0), (std::vector<int64_t> {}));
}

// Five writers with 100 updates each: two helper processes, and three threads that share one
// store. The list must end up with 500 rows, none lost to a lock and none left unfinished.
TEST_F (HistoryStoreTest, TwoProcessesAndSeveralThreadsRecordAtOnce)
{
    constexpr int perWriter = 100;
    TestSupport::ChildRun one, two;
    std::vector<std::thread> threads;
    // Started before this process opens its store, so that creating the file may itself be
    // contested.
    threads.emplace_back ([&] { one = runWriter ({ "write", file.getFullPathName(), juce::String (perWriter) }); });
    threads.emplace_back ([&] { two = runWriter ({ "write", file.getFullPathName(), juce::String (perWriter) }); });

    HistoryStore store (file);

    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&store]
                              {
                                  for (int i = 0; i < perWriter; ++i)
                                      store.end (store.begin (sampleStart()), History::Result::updated, 65536, "updated");
                              });

    // `one` and `two` are written by the first two threads and may be read only once those are
    // joined.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (one.exitCode, 0) << one.describe (childBoundMs);
    EXPECT_EQ (two.exitCode, 0) << two.describe (childBoundMs);

    const auto rows = store.entries();
    EXPECT_EQ (rows.size(), 5u * perWriter);
    EXPECT_TRUE (std::all_of (rows.begin(), rows.end(), [] (const auto& row) { return row.state == "updated"; }));
    EXPECT_EQ (store.takeWarning(), "");
}

// One process finds the file damaged, or two open it at the same moment: either way exactly one
// file is moved aside, the damaged one, and every update is recorded in the new file.
TEST_F (HistoryStoreTest, ADamagedFileIsMovedAsideAndANewOneStarted)
{
    // A way of spoiling the file; `apply` finds the folder made and the file missing.
    struct Damage
    {
        const char* name;
        std::function<void (const juce::File&)> apply;
    };

    const Damage damages[] = {
        { "not a database", [] (const juce::File& at) { at.replaceWithText ("this is not an SQLite file, only text"); } },
        { "its schema page overwritten", [] (const juce::File& at)
          {
              {
                  // The inner scope closes the store first, so that the row has moved from the log
                  // into the file before its bytes are read.
                  HistoryStore store (at);
                  store.end (store.begin (sampleStart()), History::Result::updated, 1, "updated");
              }
              juce::MemoryBlock bytes;
              at.loadFileAsData (bytes);
              ASSERT_GT (bytes.getSize(), 200u);
              // Keeps the 100-byte header and fills the rest of the first page with junk.
              for (size_t i = 100; i < std::min<size_t> (bytes.getSize(), 4096); ++i)
                  bytes[i] = static_cast<char> (0xA5);
              at.replaceWithData (bytes.getData(), bytes.getSize());
              // A log left behind could supply a good copy of the overwritten page, and the file
              // would not count as damaged.
              at.getSiblingFile (at.getFileName() + "-wal").deleteFile();
              at.getSiblingFile (at.getFileName() + "-shm").deleteFile();
          } },
        { "its schema page overwritten, with a live log beside it", [] (const juce::File& at)
          {
              {
                  HistoryStore store (at);
                  store.end (store.begin (sampleStart()), History::Result::updated, 1, "updated");
              }
              {
                  // A change left in the log only (its page is not the schema's), as a crash leaves it.
                  DirectConnection writer (at);
                  // By default the last connection to close would merge the log into the file and
                  // delete it. This setting leaves it lying there, as after a crash.
                  ASSERT_EQ (sqlite3_db_config (writer.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
                  ASSERT_EQ (writer.run ("UPDATE updates SET message = 'in the log';"), SQLITE_OK);
              }
              // With an empty log this case would test nothing beyond the previous one.
              ASSERT_TRUE (at.getSiblingFile (at.getFileName() + "-wal").getSize() > 0);
              juce::MemoryBlock bytes;
              at.loadFileAsData (bytes);
              // Only the first page is spoilt and the header stays whole, so the file still looks
              // like a database until its schema is read.
              for (size_t i = 100; i < std::min<size_t> (bytes.getSize(), 4096); ++i)
                  bytes[i] = static_cast<char> (0xA5);
              at.replaceWithData (bytes.getData(), bytes.getSize());
          } },
    };

    for (const auto& damage : damages)
        for (const int processes : { 0, 2 })
    {
        SCOPED_TRACE (damage.name + juce::String (processes == 0 ? ", found in this process" : ", found by two processes at once"));
        file.getParentDirectory().deleteRecursively();
        file.getParentDirectory().createDirectory();
        damage.apply (file);
        // Copies taken before any store sees the file, for comparison with what is moved aside.
        // Where there is no log, loading it fails and leaves the block empty.
        juce::MemoryBlock damaged, damagedLog;
        file.loadFileAsData (damaged);
        file.getSiblingFile ("history.sqlite-wal").loadFileAsData (damagedLog);

        // Sized up front, so that the references the threads hold to its elements stay valid.
        std::vector<TestSupport::ChildRun> runs (static_cast<size_t> (processes));
        std::vector<std::thread> openers;
        for (auto& run : runs)
            openers.emplace_back ([&run, this] { run = runWriter ({ "record", file.getFullPathName() }); });
        for (auto& opener : openers)
            opener.join();
        // Both helpers must manage to record, the one that moves the file as well as the one that
        // finds it already moved.
        for (const auto& run : runs)
            EXPECT_TRUE (run.output.startsWith ("recorded\n")) << run.describe (childBoundMs);

        HistoryStore store (file);
        // With no helpers this store is the one that finds the damage and must say so. After two
        // helpers the file is already a new one, and this store has nothing to report.
        EXPECT_EQ (store.takeWarning().contains ("moved aside"), processes == 0);
        EXPECT_EQ (store.takeWarning(), "");
        ASSERT_TRUE (store.recording());
        EXPECT_NE (store.begin (sampleStart()), 0);
        // One row from each helper and one from this store: 0 + 1 = 1, or 2 + 1 = 3. Rows of the
        // damaged file are not carried over.
        EXPECT_EQ (store.entries().size(), static_cast<size_t> (processes) + 1);

        const auto aside = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "history.damaged-*.sqlite");
        // A second file here would mean that one process had moved aside the new history the other
        // had just started.
        ASSERT_EQ (aside.size(), 1);
        juce::MemoryBlock kept, keptLog;
        aside[0].loadFileAsData (kept);
        EXPECT_EQ (kept, damaged);
        // The log judged with it goes aside with it, unchanged and not written into it.
        aside[0].getSiblingFile (aside[0].getFileName() + "-wal").loadFileAsData (keptLog);
        // Without a log both blocks are empty, so 0 is compared with 0.
        ASSERT_EQ (keptLog.getSize(), damagedLog.getSize());
        if (damagedLog.getSize() > 0)
            EXPECT_EQ (keptLog, damagedLog);
    }
}

TEST_F (HistoryStoreTest, AFileOfANewerVersionIsReadButNeverChanged)
{
    {
        HistoryStore store (file);
        store.end (store.begin (sampleStart()), History::Result::updated, 65536, "updated");
    }
    {
        DirectConnection newer (file);
        // Stands in for a later schema: a column this code does not know, and a version one above
        // its own. The truncating checkpoint brings the changes into the main file, so that the
        // hash taken next covers them.
        ASSERT_EQ (newer.run ("ALTER TABLE updates ADD COLUMN operator TEXT; PRAGMA user_version = "
                              + std::to_string (HistorySchema::currentVersion() + 1) + "; PRAGMA wal_checkpoint(TRUNCATE);"),
                   SQLITE_OK);
    }
    const auto before = juce::SHA256 (file).toHexString();

    HistoryStore store (file);
    EXPECT_TRUE (store.takeWarning().contains ("newer version"));
    EXPECT_FALSE (store.recording());
    EXPECT_EQ (store.begin (sampleStart()), 0);
    // Preset, so that the check below shows a successful read clears it rather than leaving it
    // alone.
    juce::String problem { "unset" };
    ASSERT_EQ (store.entries ({}, 0, &problem).size(), 1u);
    EXPECT_EQ (problem, "");
    EXPECT_EQ (store.entries()[0].state, "updated");
    EXPECT_EQ (juce::SHA256 (file).toHexString(), before);
    // The store must not set the version back to its own when it opens the file.
    EXPECT_EQ (DirectConnection (file).number ("PRAGMA user_version"), HistorySchema::currentVersion() + 1);
}

// A newer version may keep tables this build's SQLite cannot even parse: the file is still
// its own, never judged damaged nor moved aside, and a list it cannot give says so.
TEST_F (HistoryStoreTest, AFileOfANewerVersionThatCannotBeReadIsNeverMovedAside)
{
    {
        HistoryStore store (file);
        store.end (store.begin (sampleStart()), History::Result::updated, 65536, "updated");
    }
    {
        DirectConnection newer (file);
        // With writable_schema on, SQLite lets a row be put straight into its schema table. The
        // text of this one is no valid CREATE TABLE, so a connection opened later fails when it
        // parses the schema.
        ASSERT_EQ (newer.run ("PRAGMA user_version = " + std::to_string (HistorySchema::currentVersion() + 1) + ";"
                              " PRAGMA wal_checkpoint(TRUNCATE); PRAGMA writable_schema = ON;"
                              " INSERT INTO sqlite_schema (type, name, tbl_name, rootpage, sql)"
                              " VALUES ('table', 'later', 'later', 0, 'CREATE TABLE later (a INT) WITH SOMETHING NEW');"
                              " PRAGMA wal_checkpoint(TRUNCATE);"),
                   SQLITE_OK);
    }
    const auto before = juce::SHA256 (file).toHexString();

    HistoryStore store (file);
    EXPECT_TRUE (store.takeWarning().contains ("newer version"));
    EXPECT_FALSE (store.recording());
    // An empty list alone would look like a history without updates; `problem` is what tells the
    // two apart.
    juce::String problem;
    EXPECT_TRUE (store.entries ({}, 0, &problem).empty());
    EXPECT_TRUE (problem.startsWith ("cannot be read to its end")) << problem;
    EXPECT_EQ (juce::SHA256 (file).toHexString(), before);
    // A schema that cannot be parsed resembles damage, but the higher version number must win.
    EXPECT_TRUE (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "history.damaged-*").isEmpty());
}

// Builds a version 1 file from the first schema step alone, adds a finished row, and lets the
// store apply the later steps on opening.
TEST_F (HistoryStoreTest, AFileOfTheFirstSchemaIsBroughtUpToDateWithItsRows)
{
    file.getParentDirectory().createDirectory();
    {
        DirectConnection first (file);
        ASSERT_EQ (first.run (std::string (HistorySchema::steps()[0]) + "PRAGMA user_version = 1;"), SQLITE_OK);
        ASSERT_EQ (first.run ("INSERT INTO updates (family, kind, port_path, serial, version_before, item, image_name, image_version,"
                              " image_size, image_sha256, source_url, front_end, started_utc, ended_utc, bytes_written, state, message, run)"
                              " VALUES ('Brio', 'firmware', '1-1', 'S', '0.1.0.2', 'FW', 'TK7M_1.0.0.bin', '1.0.0', 4096, '',"
                              " 'file:///c', 'window', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:09.000Z', 4096, 'updated', 'ok', 'r')"),
                   SQLITE_OK);
    }

    HistoryStore store (file);
    EXPECT_EQ (store.takeWarning(), "");
    EXPECT_TRUE (store.recording());
    EXPECT_EQ (DirectConnection (file).number ("PRAGMA user_version"), HistorySchema::currentVersion());
    // Asks for the index by name, since the version number alone would not show that the schema
    // really changed.
    EXPECT_EQ (DirectConnection (file).number ("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'updates_by_port'"), 1);

    EXPECT_NE (store.begin (sampleStart ("1-1", "S")), 0);
    const auto rows = store.entries ("1-1");
    ASSERT_EQ (rows.size(), 2u);
    // The list is newest first, so the row from before the upgrade comes second.
    EXPECT_EQ (rows[1].imageName, "TK7M_1.0.0.bin");
    EXPECT_EQ (rows[1].state, "updated");
}

// Another program holds a write lock on the file while the window records, with the window's
// short deadline: the update goes on with one warning, and the next update once the lock is
// gone is recorded, with the end of an update the lock kept out.
TEST_F (HistoryStoreTest, AFileAnotherProcessHoldsLetsTheUpdateGoOnAndTheNextOneRecords)
{
    // The point in the sequence open, begin, end at which the other process takes its lock.
    enum class HeldFrom
    {
        firstOpen,
        updateStart,
        updateEnd,
    };

    struct Held
    {
        const char* name;
        HeldFrom from;
        const char* warning;
    };

    // The lock hits a different call in each case, and the warning names what could not be done:
    // read the file, record the update, or record its end.
    const Held cases[] = {
        { "from before the first open", HeldFrom::firstOpen, "cannot be read (database is locked)" },
        { "from before the update starts", HeldFrom::updateStart, "could not record an update (database is locked)" },
        { "from before the update ends", HeldFrom::updateEnd, "could not record that an update ended (updated; database is locked)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        file.getParentDirectory().deleteRecursively();
        { HistoryStore create (file); }

        // Without the write-ahead log a write lock keeps readers out too, so even opening meets it.
        if (c.from == HeldFrom::firstOpen)
            ASSERT_EQ (DirectConnection (file).run ("PRAGMA journal_mode=DELETE;"), SQLITE_OK);

        std::unique_ptr<Holder> holder;
        // Called before each of the three steps, but starts the helper only at the one the case
        // names. It waits until the lock is really held, as otherwise the step might slip in
        // before it.
        const auto hold = [&] (HeldFrom from)
        {
            if (c.from == from)
            {
                holder = std::make_unique<Holder> ("lock", file);
                EXPECT_TRUE (holder->waitForStart());
            }
        };

        hold (HeldFrom::firstOpen);
        // The window's deadline limits how long the store waits for a lock.
        HistoryStore store (file, { HistoryStore::windowDeadlineMs });
        hold (HeldFrom::updateStart);
        const auto id = store.begin (sampleStart());
        hold (HeldFrom::updateEnd);
        // Called even when begin gave 0, as a front end would go on; such an end must not bring a
        // second warning.
        store.end (id, History::Result::updated, 65536, "updated");

        // Only in the last case does the lock come after begin, so only there does the update have
        // a row.
        EXPECT_EQ (id != 0, c.from == HeldFrom::updateEnd);
        EXPECT_TRUE (store.takeWarning().contains (c.warning));
        EXPECT_EQ (store.takeWarning(), "");

        // The cases between them name the three points at which hold is called, so there is a
        // helper to stop here.
        holder->end();
        // Uses the same store again: having met a lock must not stop it from recording for good.
        const auto next = store.begin (sampleStart ("1-9"));
        ASSERT_NE (next, 0);

        // The new update is still going. An older row, if there is one, must read updated, which
        // shows that the end kept out by the lock was written after all.
        for (const auto& row : store.entries())
            EXPECT_EQ (row.state, row.id == next ? "started" : "updated") << row.id;
        // Two rows when the first update got in before the lock, otherwise only the new one.
        EXPECT_EQ (store.entries().size(), id != 0 ? 2u : 1u);
    }
}

#if ! JUCE_WINDOWS
// The permission bits with setuid, setgid and sticky, without the file type. lstat looks at a link
// itself, not at its target; a path that does not exist gives 0.
mode_t modeOf (const juce::File& file)
{
    struct stat info {};
    ::lstat (file.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}

// Group and others lose every right; the owner never gains one.
TEST_F (HistoryStoreTest, OnlyItsOwnerCanReadTheFile)
{
    struct Case
    {
        const char* name;
        int existingFolder; ///< the mode the folder has beforehand, or -1 when missing
        int existingFile;   ///< the same for the file
        mode_t folder, history;
    };

    // What is expected is the old mode with group and others masked out: 0666 becomes 0600 and
    // 0755 becomes 0700. 0440 becomes 0400, as the owner is not given a right to write.
    const Case cases[] = {
        { "made by the updater", -1, -1, 0700, 0600 },
        { "open to everyone", 0777, 0666, 0700, 0600 },
        { "for its owner to read only", 0755, 0440, 0700, 0400 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto stateFolder = file.getParentDirectory();
        stateFolder.deleteRecursively();

        if (c.existingFolder >= 0)
        {
            ASSERT_TRUE (stateFolder.createDirectory());
            ::chmod (stateFolder.getFullPathName().toRawUTF8(), static_cast<mode_t> (c.existingFolder));
        }
        // A store makes a valid history and closes before the mode is changed, so the store under
        // test meets a finished file.
        if (c.existingFile >= 0)
        {
            { HistoryStore create (file); }
            ::chmod (file.getFullPathName().toRawUTF8(), static_cast<mode_t> (c.existingFile));
        }

        // An inherited mask could hide a mistake: with 077, a file created as 0666 would come out
        // as 0600 anyway. With 0, the modes seen are those the store itself sets. The mask belongs
        // to the whole process and is put back below.
        const auto kept = ::umask (0);
        HistoryStore store (file);
        store.begin (sampleStart());
        ::umask (kept);

        EXPECT_EQ (modeOf (stateFolder), c.folder);
        EXPECT_EQ (modeOf (file), c.history);
        // The read-only history may not be recorded to, so the log is looked at only while the
        // store is recording.
        if (store.recording())
            EXPECT_EQ (modeOf (file.getSiblingFile ("history.sqlite-wal")) & 077, 0u);
    }
}

/// Every file under `folder` with its SHA-256, links by where they point.
std::map<juce::String, juce::String> contentsOf (const juce::File& folder)
{
    // Two such maps differ when something was added, removed, re-linked or changed in content.
    // Modes and owners are not part of them.
    std::map<juce::String, juce::String> found;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
    {
        const auto& at = entry.getFile();
        // The link test comes first because asking whether something is a directory follows links.
        found[at.getFullPathName()] = at.isSymbolicLink() ? "-> " + at.getLinkedTarget().getFullPathName()
                                      : at.isDirectory()  ? juce::String ("folder")
                                                          : juce::SHA256 (at).toHexString();
    }
    return found;
}

// A history reached through a link, or in a folder that is not the user's, is never used: the
// update goes on with one warning and nothing is written anywhere.
TEST_F (HistoryStoreTest, AFolderReachedThroughALinkFurtherUpRecords)
{
    // As a home reached through /home -> var/home: the link is above the state folder.
    const auto real = folder.getChildFile ("var/state");
    ASSERT_TRUE (real.createDirectory());
    const auto stateHome = folder.getChildFile ("state");
    ASSERT_TRUE (real.createSymbolicLink (stateHome, false));

    const auto* saved = std::getenv ("XDG_STATE_HOME");
    // Copied before setenv, which may invalidate the text getenv pointed to. Afterwards `saved`
    // serves only to tell an unset variable from an empty one.
    const std::string kept = saved != nullptr ? saved : "";
    ::setenv ("XDG_STATE_HOME", stateHome.getFullPathName().toRawUTF8(), 1);
    // The location is worked out while the variable is changed; the variable is put back before
    // anything is checked.
    const auto location = HistoryStore::defaultFile();
    if (saved != nullptr)
        ::setenv ("XDG_STATE_HOME", kept.c_str(), 1);
    else
        ::unsetenv ("XDG_STATE_HOME");

    {
        HistoryStore store (location);
        EXPECT_TRUE (store.recording());
        store.end (store.begin (sampleStart()), History::Result::updated, 1, "updated");
        EXPECT_EQ (store.takeWarning(), "");
    }

    // Opened by the real path, which shows that the row written through the link landed in the
    // folder it points to.
    HistoryStore reader (real.getChildFile ("ZenorProgrammer/history.sqlite"));
    ASSERT_EQ (reader.entries().size(), 1u);
    EXPECT_EQ (reader.entries().front().state, "updated");
}

TEST_F (HistoryStoreTest, ALinkedOrForeignLocationIsRefused)
{
    struct Refusal
    {
        const char* name;
        /// Sets the place up in `root`; returns where the history is looked for.
        std::function<juce::File (const juce::File& root)> arrange;
        const char* warning;
    };

    const Refusal refusals[] = {
        { "the file is a link to another history", [] (const juce::File& root)
          {
              const auto other = root.getChildFile ("other/history.sqlite");
              other.getParentDirectory().createDirectory();
              // Two temporary stores, one to begin the row and one to end it. Both live until the
              // end of the statement, so the row is ended while the store that began it is still
              // open.
              HistoryStore (other).end (HistoryStore (other).begin (sampleStart()), History::Result::updated, 1, "updated");
              const auto linked = root.getChildFile ("ZenorProgrammer/history.sqlite");
              linked.getParentDirectory().createDirectory();
              EXPECT_TRUE (other.createSymbolicLink (linked, false));
              return linked;
          },
          "is a symbolic link" },
        { "the folder is a link to another folder", [] (const juce::File& root)
          {
              const auto other = root.getChildFile ("other");
              other.createDirectory();
              // Here the link is the history's own folder, unlike the test above, where a link
              // further up the path is accepted.
              EXPECT_TRUE (other.createSymbolicLink (root.getChildFile ("ZenorProgrammer"), false));
              return root.getChildFile ("ZenorProgrammer/history.sqlite");
          },
          "cannot be kept in its folder, which is a symbolic link" },
        { "the folder is another user's", [] (const juce::File& root)
          {
              // Run as root, the test hands the folder to nobody; otherwise the file system's
              // root is a folder that is not the user's.
              if (::geteuid() != 0)
                  return juce::File ("/history.sqlite");
              const auto foreign = root.getChildFile ("ZenorProgrammer");
              foreign.createDirectory();
              EXPECT_EQ (::chown (foreign.getFullPathName().toRawUTF8(), 65534, 65534), 0);
              return foreign.getChildFile ("history.sqlite");
          },
          "cannot be kept in its folder, which is not the user's own" },
        { "the file has a second name", [] (const juce::File& root)
          {
              const auto at = root.getChildFile ("ZenorProgrammer/history.sqlite");
              at.getParentDirectory().createDirectory();
              HistoryStore (at).end (HistoryStore (at).begin (sampleStart()), History::Result::updated, 1, "updated");
              // A hard link: writing under one name would change what the other shows.
              EXPECT_EQ (::link (at.getFullPathName().toRawUTF8(), root.getChildFile ("second-name").getFullPathName().toRawUTF8()), 0);
              return at;
          },
          "has another name" },
        { "the file is another user's", [] (const juce::File& root)
          {
              // Without root this case ends in the refusal of the folder, whose warning also
              // contains "is not the user's own", so the same expected text fits both.
              const auto at = root.getChildFile ("ZenorProgrammer/history.sqlite");
              at.getParentDirectory().createDirectory();
              HistoryStore (at).end (HistoryStore (at).begin (sampleStart()), History::Result::updated, 1, "updated");
              // Only root can hand a file to another user; otherwise a file the user cannot own is
              // the file system root's.
              if (::geteuid() != 0)
                  return juce::File ("/history.sqlite");
              EXPECT_EQ (::chown (at.getFullPathName().toRawUTF8(), 65534, 65534), 0);
              return at;
          },
          "is not the user's own" },
    };

    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE (refusal.name);
        folder.deleteRecursively();
        folder.createDirectory();
        const auto location = refusal.arrange (folder);
        // Taken after the place is set up, so that whatever differs later was done by the store.
        const auto before = contentsOf (folder);
        // The location may lie outside `folder`, as /history.sqlite does, where the snapshot would
        // not notice a new file.
        const bool existedBefore = location.exists();

        HistoryStore store (location);
        EXPECT_FALSE (store.recording());
        EXPECT_EQ (store.begin (sampleStart()), 0);
        EXPECT_TRUE (store.takeWarning().contains (refusal.warning));
        EXPECT_EQ (store.takeWarning(), "");
        // Compared while the store is still open, so a log or lock file that it kept only while
        // running would show too.
        EXPECT_EQ (contentsOf (folder), before);
        EXPECT_EQ (location.exists(), existedBefore);
    }
}

// Only a regular file serves as the lock that moving a damaged file aside takes: with anything
// else planted under its name the damaged file stays where it is, untouched, and the update goes
// on with one warning.
TEST_F (HistoryStoreTest, ALockFileThatIsNotARegularFileNeverLetsADamagedFileBeMovedAside)
{
    struct Planted
    {
        const char* name;
        std::function<bool (const juce::File&)> plant;
    };

    // Opening a FIFO can block until another process opens its other end, so this case would also
    // catch an opening that waits there.
    const Planted cases[] = {
        { "a folder", [] (const juce::File& at) { return at.createDirectory().wasOk(); } },
        { "a FIFO", [] (const juce::File& at) { return ::mkfifo (at.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) == 0; } },
    };

    // Only the file type, taken without following links. Compared before and after, it shows
    // whether the store replaced what was planted with a file of its own.
    const auto typeOf = [] (const juce::File& at)
    {
        struct stat info {};
        ::lstat (at.getFullPathName().toRawUTF8(), &info);
        return info.st_mode & S_IFMT;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto lockFile = file.getSiblingFile (file.getFileName() + ".lock");
        file.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("this is not an SQLite file, only text"));
        ASSERT_TRUE (c.plant (lockFile));
        const auto planted = typeOf (lockFile);
        const auto before = juce::SHA256 (file).toHexString();

        HistoryStore store (file);
        EXPECT_TRUE (store.takeWarning().endsWith ("is damaged and cannot be moved aside; updates go on without recording them"));
        EXPECT_EQ (store.takeWarning(), "");
        EXPECT_FALSE (store.recording());
        // The damaged file keeps its place, so there is nowhere to start a new history and the
        // update gets no row.
        EXPECT_EQ (store.begin (sampleStart()), 0);
        EXPECT_EQ (juce::SHA256 (file).toHexString(), before);
        EXPECT_TRUE (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "history.damaged-*").isEmpty());
        EXPECT_EQ (typeOf (lockFile), planted);
    }
}

// A file or a folder its owner cannot write: the update goes on with one warning, the file is
// not changed (SQLite may still add its index beside it to read it) and neither is given rights
// it did not have. Run as root, the helper records as nobody.
TEST_F (HistoryStoreTest, AnUnwritableFileOrFolderLetsTheUpdateGoOn)
{
    struct Case
    {
        const char* name;
        int folderMode;
        bool withFile;
        const char* warning;
        const char* read; ///< what --history would list
    };

    // The first case can still list its row while refusing to write; in the second there is no
    // file, so the helper reports the list as unread.
    const Case cases[] = {
        { "a read-only file", 0700, true, "cannot be written", "\nread 1 rows" },
        { "a folder that cannot be written", 0500, false, "cannot be created", "\nread 0 rows, unread" },
    };

    constexpr int nobody = 65534;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto stateFolder = file.getParentDirectory();
        stateFolder.deleteRecursively();
        stateFolder.createDirectory();

        if (c.withFile)
        {
            // Written while the folder and file still allow it; the rights are taken away
            // afterwards.
            HistoryStore (file).end (HistoryStore (file).begin (sampleStart()), History::Result::updated, 1, "updated");
            ::chmod (file.getFullPathName().toRawUTF8(), 0400);
        }

        // Only root may give files away, and root would not be stopped by the modes, so there the
        // files go to the user the helper records as. Without a file its chown simply fails.
        if (::geteuid() == 0)
            for (const auto& at : { stateFolder, file })
                ::chown (at.getFullPathName().toRawUTF8(), nobody, nobody);

        ::chmod (stateFolder.getFullPathName().toRawUTF8(), static_cast<mode_t> (c.folderMode));
        const auto before = c.withFile ? juce::SHA256 (file).toHexString() : juce::String();

        const auto run = runWriter ({ "record", file.getFullPathName(), juce::String (nobody) });
        ASSERT_EQ (run.exitCode, 0) << run.describe (childBoundMs);
        // The output is the outcome on its first line, then the warning, then the summary of the
        // list. Only the first line is cut off, so the summary still follows the warning here.
        const auto warning = run.output.fromFirstOccurrenceOf ("\n", false, false);

        EXPECT_TRUE (run.output.startsWith ("not recorded\n")) << run.output;
        EXPECT_TRUE (warning.startsWith ("the update history ") && warning.contains (c.warning)) << warning;
        EXPECT_TRUE (run.output.endsWith (c.read)) << run.output;
        // The store may not help itself by widening the rights: 0500 must still be 0500.
        EXPECT_EQ (modeOf (stateFolder), static_cast<mode_t> (c.folderMode));
        EXPECT_EQ (file.existsAsFile(), c.withFile);
        if (c.withFile)
        {
            EXPECT_EQ (modeOf (file), 0400u);
            EXPECT_EQ (juce::SHA256 (file).toHexString(), before);
        }
    }
}

TEST (HistoryLocation, FollowsTheDesktopsStateFolder)
{
    struct Case
    {
        // Null stands for the variable not being set.
        const char* stateHome;
        juce::String expected;
    };

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // A relative path is passed over and gives the same location as an unset variable, so the
    // history does not depend on the current directory.
    const Case cases[] = {
        { "/var/tmp/state", "/var/tmp/state/ZenorProgrammer/history.sqlite" },
        { nullptr, home.getChildFile (".local/state/ZenorProgrammer/history.sqlite").getFullPathName() },
        { "relative/state", home.getChildFile (".local/state/ZenorProgrammer/history.sqlite").getFullPathName() },
    };

    const auto* saved = std::getenv ("XDG_STATE_HOME");
    const std::string kept = saved != nullptr ? saved : "";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stateHome != nullptr ? c.stateHome : "unset");
        if (c.stateHome != nullptr)
            ::setenv ("XDG_STATE_HOME", c.stateHome, 1);
        else
            ::unsetenv ("XDG_STATE_HOME");

        // The location must follow the environment on each call, as the cases change it within one
        // process. EXPECT lets the loop go on after a failure, so the variable is still put back
        // below.
        EXPECT_EQ (HistoryStore::defaultFile().getFullPathName(), c.expected);
    }

    // An unset variable is unset again rather than left empty, so tests that run later in this
    // process find the environment as it was.
    if (saved != nullptr)
        ::setenv ("XDG_STATE_HOME", kept.c_str(), 1);
    else
        ::unsetenv ("XDG_STATE_HOME");
}
#endif
} // namespace
