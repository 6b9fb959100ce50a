#include <HistorySchema.h>
#include <HistoryStore.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <thread>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace juce
{
inline void PrintTo (const String& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
} // namespace juce

namespace
{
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

/// Runs the second-process helper; `hold` stays in its update until killed.
struct Writer
{
    explicit Writer (juce::StringArray arguments)
    {
        arguments.insert (0, ZENOR_HISTORY_WRITER_PATH);
        started = process.start (arguments, juce::ChildProcess::wantStdOut);
    }

    /// Waits for the helper to say its update has started.
    bool waitForStart()
    {
        char text[16] {};
        return started && process.readProcessOutput (text, 7) == 7 && juce::String (text, 7) == "started";
    }

    juce::ChildProcess process;
    bool started = false;
};

/// Runs SQL on the file with a connection of its own, as another program would.
struct DirectConnection
{
    explicit DirectConnection (const juce::File& file) { sqlite3_open (file.getFullPathName().toRawUTF8(), &db); }
    ~DirectConnection() { sqlite3_close (db); }

    int run (const std::string& sql) { return sqlite3_exec (db, sql.c_str(), nullptr, nullptr, nullptr); }

    int64_t number (const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2 (db, sql.c_str(), -1, &statement, nullptr);
        const int64_t value = sqlite3_step (statement) == SQLITE_ROW ? sqlite3_column_int64 (statement, 0) : -1;
        sqlite3_finalize (statement);
        return value;
    }

    sqlite3* db = nullptr;
};

class HistoryStoreTest : public ::testing::Test
{
protected:
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder { juce::File::createTempFile ("history") };
    juce::File file { folder.getChildFile ("ZenorProgrammer").getChildFile ("history.sqlite") };
};

// How updates end, and how an update that never ended reads.
struct EndCase
{
    const char* name;
    /// Returns the helper process when it must outlive the check.
    std::function<std::unique_ptr<Writer> (HistoryStore&, const juce::File&)> run;
    const char* state;
    const char* message;
    int64_t bytesWritten;
    bool ended;
};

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
              store.begin (sampleStart());
              return nullptr;
          },
          "started", "", 0, false },
        { "going in another process", [] (HistoryStore&, const juce::File& at)
          {
              auto writer = std::make_unique<Writer> (juce::StringArray { "hold", at.getFullPathName() });
              EXPECT_TRUE (writer->waitForStart());
              return writer;
          },
          "started", "", 0, false },
        { "process killed during the update", [] (HistoryStore&, const juce::File& at)
          {
              Writer writer ({ "hold", at.getFullPathName() });
              EXPECT_TRUE (writer.waitForStart());
              EXPECT_TRUE (writer.process.kill());
              writer.process.waitForProcessToFinish (-1);
              return std::unique_ptr<Writer>();
          },
          "interrupted", "", 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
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

        if (helper != nullptr)
        {
            helper->process.kill();
            helper->process.waitForProcessToFinish (-1);
        }
    }
}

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
    auto start = sampleStart ("1-2", "'); DROP TABLE updates; --");
    start.imageName = "音色 2.0.1.bin";
    start.frontEnd = "window";

    HistoryStore store (file);
    store.end (store.begin (start), History::Result::updated, 65536, "升级成功！！！");

    const auto rows = HistoryStore (file).entries();
    ASSERT_EQ (rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ (row.family, "Reed Max");
    EXPECT_EQ (row.kind, "soundbank");
    EXPECT_EQ (row.portPath, "1-2");
    EXPECT_EQ (row.serial, "'); DROP TABLE updates; --");
    EXPECT_EQ (row.versionBefore, "1.0.0.3");
    EXPECT_EQ (row.item, "SB");
    EXPECT_EQ (row.imageName, juce::String::fromUTF8 ("音色 2.0.1.bin"));
    EXPECT_EQ (row.imageVersion, "2.0.1");
    EXPECT_EQ (row.imageSize, 65536);
    EXPECT_EQ (row.imageSha256, juce::String (std::string (64, 'a')));
    EXPECT_EQ (row.sourceUrl, "https://updates.example.com/images/PX05_Sound_2.0.1.bin");
    EXPECT_EQ (row.frontEnd, "window");
    EXPECT_EQ (row.message, juce::String::fromUTF8 ("升级成功！！！"));
    // 2026-12-16T14:30:00.123Z
    EXPECT_TRUE (row.startedUtc.length() == 24 && row.startedUtc[10] == 'T' && row.startedUtc.endsWith ("Z")) << row.startedUtc;
    EXPECT_GE (row.endedUtc, row.startedUtc);
}

TEST_F (HistoryStoreTest, TextThatIsNotUtf8ReadsRepaired)
{
    HistoryStore store (file);
    const auto id = store.begin (sampleStart());
    DirectConnection other (file);
    ASSERT_EQ (other.run ("UPDATE updates SET message = CAST(X'4F4BFF80C3' AS TEXT) WHERE id = " + std::to_string (id)), SQLITE_OK);

    EXPECT_EQ (store.entries()[0].message, juce::String::fromUTF8 ("OK\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST_F (HistoryStoreTest, ADeviceRowsAreFoundByPortPathOrSerialNewestFirst)
{
    HistoryStore store (file);
    const auto first = store.begin (sampleStart ("1-1", "A"));
    const auto other = store.begin (sampleStart ("1-2", "B"));
    const auto second = store.begin (sampleStart ("1-1", "A"));

    const auto ids = [&] (const std::string& device, int limit)
    {
        std::vector<int64_t> found;
        for (const auto& row : store.entries (device, limit))
            found.push_back (row.id);
        return found;
    };

    EXPECT_EQ (ids ("", 0), (std::vector<int64_t> { second, other, first }));
    EXPECT_EQ (ids ("1-1", 0), (std::vector<int64_t> { second, first }));
    EXPECT_EQ (ids ("A", 1), (std::vector<int64_t> { second }));
    EXPECT_EQ (ids ("B", 0), (std::vector<int64_t> { other }));
    EXPECT_EQ (ids ("1-3", 0), (std::vector<int64_t> {}));
}

TEST_F (HistoryStoreTest, TwoProcessesAndSeveralThreadsRecordAtOnce)
{
    constexpr int perWriter = 100;
    Writer one ({ "write", file.getFullPathName(), juce::String (perWriter) });
    Writer two ({ "write", file.getFullPathName(), juce::String (perWriter) });

    HistoryStore store (file);
    std::vector<std::thread> threads;

    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&store]
                              {
                                  for (int i = 0; i < perWriter; ++i)
                                      store.end (store.begin (sampleStart()), History::Result::updated, 65536, "updated");
                              });

    for (auto& thread : threads)
        thread.join();

    ASSERT_TRUE (one.started && two.started);
    EXPECT_TRUE (one.process.waitForProcessToFinish (-1));
    EXPECT_TRUE (two.process.waitForProcessToFinish (-1));
    EXPECT_EQ (one.process.getExitCode(), 0u);
    EXPECT_EQ (two.process.getExitCode(), 0u);

    const auto rows = store.entries();
    EXPECT_EQ (rows.size(), 5u * perWriter);
    EXPECT_TRUE (std::all_of (rows.begin(), rows.end(), [] (const auto& row) { return row.state == "updated"; }));
    EXPECT_EQ (store.takeWarning(), "");
}

TEST_F (HistoryStoreTest, ADamagedFileIsMovedAsideAndANewOneStarted)
{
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
              at.getSiblingFile (at.getFileName() + "-wal").deleteFile();
              at.getSiblingFile (at.getFileName() + "-shm").deleteFile();
          } },
    };

    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.name);
        file.getParentDirectory().deleteRecursively();
        file.getParentDirectory().createDirectory();
        damage.apply (file);
        juce::MemoryBlock damaged;
        file.loadFileAsData (damaged);

        HistoryStore store (file);
        EXPECT_TRUE (store.takeWarning().contains ("moved aside"));
        EXPECT_EQ (store.takeWarning(), "");
        ASSERT_TRUE (store.recording());
        EXPECT_NE (store.begin (sampleStart()), 0);
        EXPECT_EQ (store.entries().size(), 1u);

        const auto aside = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "history.damaged-*.sqlite");
        ASSERT_EQ (aside.size(), 1);
        juce::MemoryBlock kept;
        aside[0].loadFileAsData (kept);
        EXPECT_EQ (kept, damaged);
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
        ASSERT_EQ (newer.run ("ALTER TABLE updates ADD COLUMN operator TEXT; PRAGMA user_version = "
                              + std::to_string (HistorySchema::currentVersion() + 1) + "; PRAGMA wal_checkpoint(TRUNCATE);"),
                   SQLITE_OK);
    }
    const auto before = juce::SHA256 (file).toHexString();

    HistoryStore store (file);
    EXPECT_TRUE (store.takeWarning().contains ("newer version"));
    EXPECT_FALSE (store.recording());
    EXPECT_EQ (store.begin (sampleStart()), 0);
    juce::String problem { "unset" };
    ASSERT_EQ (store.entries ({}, 0, &problem).size(), 1u);
    EXPECT_EQ (problem, "");
    EXPECT_EQ (store.entries()[0].state, "updated");
    EXPECT_EQ (juce::SHA256 (file).toHexString(), before);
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
    juce::String problem;
    EXPECT_TRUE (store.entries ({}, 0, &problem).empty());
    EXPECT_TRUE (problem.startsWith ("cannot be read to its end")) << problem;
    EXPECT_EQ (juce::SHA256 (file).toHexString(), before);
    EXPECT_TRUE (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "history.damaged-*").isEmpty());
}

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
    EXPECT_EQ (DirectConnection (file).number ("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'updates_by_port'"), 1);

    EXPECT_NE (store.begin (sampleStart ("1-1", "S")), 0);
    const auto rows = store.entries ("1-1");
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (rows[1].imageName, "TK7M_1.0.0.bin");
    EXPECT_EQ (rows[1].state, "updated");
}

TEST_F (HistoryStoreTest, ALockedFileLetsTheUpdateGoOnWithOneWarning)
{
    { HistoryStore create (file); }
    DirectConnection other (file);
    ASSERT_EQ (other.run ("BEGIN EXCLUSIVE;"), SQLITE_OK);

    HistoryStore store (file, { 20 });
    const auto id = store.begin (sampleStart());
    store.end (id, History::Result::updated, 1, "updated");
    store.end (store.begin (sampleStart()), History::Result::updated, 1, "updated");

    EXPECT_EQ (id, 0);
    EXPECT_TRUE (store.takeWarning().contains ("could not record"));
    EXPECT_EQ (store.takeWarning(), "");

    other.run ("ROLLBACK;");
    EXPECT_NE (store.begin (sampleStart()), 0);
}

#if ! JUCE_WINDOWS
TEST_F (HistoryStoreTest, OnlyItsOwnerCanReadTheFile)
{
    HistoryStore store (file);
    store.begin (sampleStart());

    const auto mode = [] (const juce::File& f)
    {
        struct stat info {};
        ::stat (f.getFullPathName().toRawUTF8(), &info);
        return info.st_mode & 0777;
    };

    EXPECT_EQ (mode (file.getParentDirectory()), 0700u);
    EXPECT_EQ (mode (file), 0600u);
    EXPECT_EQ (mode (file.getSiblingFile ("history.sqlite-wal")), 0600u);
}

TEST (HistoryLocation, FollowsTheDesktopsStateFolder)
{
    struct Case
    {
        const char* stateHome;
        juce::String expected;
    };

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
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

        EXPECT_EQ (HistoryStore::defaultFile().getFullPathName(), c.expected);
    }

    if (saved != nullptr)
        ::setenv ("XDG_STATE_HOME", kept.c_str(), 1);
    else
        ::unsetenv ("XDG_STATE_HOME");
}
#endif
} // namespace
