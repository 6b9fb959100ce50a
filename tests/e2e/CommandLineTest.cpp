// zenor-updater from a terminal: the real binary inside zenor-devsim against nginx.

#include <gtest/gtest.h>

#include <juce_cryptography/juce_cryptography.h>

#include <nlohmann/json.hpp>

#include "../support/NginxCatalogue.h"

#include <HistoryStore.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Drives the updater as a child process of the simulator and judges it from outside, by its exit
// code, its printed text and the files that the simulator leaves in a dump folder. A test puts a
// catalogue answer and an image on the local web server, starts the updater with chosen simulated
// devices, and compares the dumped memory with the image. The server and the dump folder belong to
// the fixture, so runs within one test share them, and loops empty the dump between rows. Tests of
// the history also point XDG_STATE_HOME at a folder of their own, because the child inherits this
// process's environment.
struct Outcome
{
    // Stays -1 when the shell does not start or outlasts the wait, a value that no test expects,
    // so a hung run cannot pass for a result.
    int exitCode = -1;
    juce::String output;
};

// The same seed gives the same bytes, so a failure can be repeated. Tests that need several images
// pass different seeds, which keeps one device's image from matching another's.
juce::MemoryBlock makeImage (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

// GoogleTest builds a new fixture object for each test, so the dump name and the server are not
// carried from one test to the next. Inside one test they are: what an earlier offer() published
// is still there for later runs.
struct CommandLine : ::testing::Test
{
    void SetUp() override
    {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so a server that
        // did not start is reported once here and not as a row of puzzling exit codes.
        ASSERT_TRUE (server.isRunning());
        dump.deleteRecursively();
    }

    void TearDown() override { dump.deleteRecursively(); }

    /// `meanwhile` is a shell command run beside the updater (a signal to send, say); `script`,
    /// when given, runs under the simulator in the updater's place with the updater and its
    /// arguments as "$@" (for a pipe, or an argument that is not UTF-8).
    Outcome run (const juce::StringArray& devices, const juce::StringArray& arguments, const juce::String& meanwhile = {},
                 const juce::String& script = {})
    {
        // Builds simulator, its options, "--", then the updater with its arguments. For example,
        // run ({ "brio" }, { "--list" }) gives: simulator --device brio --dump <folder> -- updater
        // --list.
        juce::StringArray command { ZENOR_DEVSIM_PATH };
        for (const auto& device : devices)
            command.addArray (juce::StringArray { "--device", device });
        // The "--" ends the simulator's own options. Both programs have a --device option, and
        // without the separator the updater's could not be told from the simulator's.
        command.addArray (juce::StringArray { "--dump", dump.getFullPathName(), "--" });
        // The last "sh" becomes $0 of the script, so that "$@" holds exactly the updater's path
        // and its arguments. Without it the path would be taken as $0 and lost from "$@".
        if (script.isNotEmpty())
            command.addArray (juce::StringArray { "sh", "-c", script, "sh" });
        command.add (ZENOR_UPDATER_PATH);
        command.addArray (arguments);

        // The output is read into a file: the child's stdout and stderr both matter.
        auto log = dump.getSiblingFile (dump.getFileName() + ".log");
        juce::ChildProcess process;
        // The command is passed as separate arguments and reached through "$@", so spaces and
        // quotes in it need no escaping. The exit status is saved before `wait`, which would
        // replace it, and `wait` keeps the background command from outliving the run. The network
        // state set here is only a default: a script that runs under the simulator can set or
        // unset it again for the updater.
        juce::StringArray shell { "sh", "-c",
                                  (meanwhile.isNotEmpty() ? "(" + meanwhile + ") & " : juce::String())
                                      + "ZENOR_NETWORK_STATE=online \"$@\" > " + log.getFullPathName().quoted ('\'') + " 2>&1; status=$?; wait; exit $status",
                                  "sh" };
        shell.addArray (command);
        Outcome result;
        // No stream flags are given because the shell already sends both streams to the log. The
        // wait is in milliseconds, so a run has two minutes before it counts as failed.
        if (process.start (shell, 0) && process.waitForProcessToFinish (120000))
            result.exitCode = static_cast<int> (process.getExitCode());
        // Read even when the run failed or timed out, so that the failing check can print what the
        // updater had said by then.
        result.output = log.loadFileAsString();
        // The next run of the same test uses the same log name, and its background command starts
        // before the shell empties the file. A log left behind could hold the awaited text and set
        // off the signal too early.
        log.deleteFile();
        return result;
    }

    /// A shell command that waits (two minutes at most) for `text` in the updater's output,
    /// then sends it `signal`: only this test's updater, the child of its own simulator.
    juce::String signalWhenSeen (const juce::String& text, const juce::String& signal)
    {
        // Must be the same path that run() builds for its log, since this is the file the loop
        // searches.
        const auto log = dump.getSiblingFile (dump.getFileName() + ".log").getFullPathName().quoted ('\'');
        // 6000 turns of 0.02 s make the two minutes, after which the signal is sent whether or not
        // the text came. pgrep -f finds the processes whose command line has this test's dump
        // path, joined by commas as pkill -P wants them. pkill then narrows their children to the
        // exact name zenor-updater, so neither the shells around it nor another test's updater is
        // hit.
        return "for i in $(seq 6000); do grep -q '" + text + "' " + log + " 2> /dev/null && break; sleep 0.02; done; "
               "pkill -" + signal + " -x zenor-updater -P \"$(pgrep -d, -f -- '--dump " + dump.getFullPathName() + "')\"";
    }

    // Publishes version 7.1 of an image named after the model, such as TK7M.bin for TK7M; the
    // history tests rely on both. Left empty, `digest` becomes the image's true SHA-256. A test
    // passes its own digest to make the check of the download fail.
    void offer (const juce::String& model, const juce::MemoryBlock& image, const juce::String& digest = {})
    {
        server.setAnswer (model, "[{\"version\": \"7.1\", \"firmware\": {\"url\": \"" + server.addImage (model + ".bin", image)
                                     + "\", \"sha256\": \"" + (digest.isNotEmpty() ? digest : juce::SHA256 (image).toHexString()) + "\"}}]");
    }

    // A file that does not exist gives an empty block, so isEmpty() covers both a device that was
    // never written and a dump folder that was never made.
    juce::MemoryBlock dumped (const juce::String& path)
    {
        juce::MemoryBlock block;
        dump.getChildFile (path).loadFileAsData (block);
        return block;
    }

    TestSupport::NginxCatalogue server;
    // A name of its own: tests run side by side, and the signals are sent by it.
    juce::File dump { juce::File::createTempFile ("cli-dump") };
};

// The size is compared first so that memcmp does not read past a short dump. Extra bytes after the
// image are accepted, since a device may be written in whole blocks. An empty image would match
// anything, so callers must pass one with content.
bool startsWith (const juce::MemoryBlock& memory, const juce::MemoryBlock& image)
{
    return memory.getSize() >= image.getSize() && std::memcmp (memory.getData(), image.getData(), image.getSize()) == 0;
}
} // namespace

TEST_F (CommandLine, ListsEachFamilyWithoutSwitchingAnyDevice)
{
    auto listed = run ({ "brio", "reed-max" }, { "--list" });
    EXPECT_EQ (listed.exitCode, 0) << listed.output;
    // The two ranges meet at 00100000: firmware lies below it and the soundbank from there on. The
    // JSON listing is checked against the same boundary, written 0x100000.
    EXPECT_TRUE (listed.output.contains ("Brio RPC update-mode version 0.1.0.2 ranges FW:00000000..00100000 SB:00100000..02000000"))
        << listed.output;
    EXPECT_TRUE (listed.output.contains ("Reed Max DFU normal-mode version 0.2.0.3")) << listed.output;
    EXPECT_FALSE (dumped ("reed-max/requests.log").toString().contains ("0xF2")) << "listing sends no mode switch";
}

TEST_F (CommandLine, UpdatesBothFamiliesAndBothKinds)
{
    struct Case
    {
        const char* device;
        const char* kind;
        const char* model;
        const char* dumpFile;
        size_t size;
    };

    // The kind selects a different catalogue model, with _Sound added for the soundbank. On the
    // Brio it also selects another memory range and so another dump file, while the Reed Max puts
    // both kinds into image.bin. One Reed Max row starts in normal mode and has to come back as a
    // new device after the switch; the other is already in update mode. 300001 is odd, so it
    // cannot fill a whole number of even-sized blocks.
    const Case cases[] = {
        { "brio", "firmware", "TK7M", "brio/range0.bin", 70000 },
        { "brio", "soundbank", "TK7M_Sound", "brio/range1.bin", 300001 },
        { "reed-max:reenumerate-ms=200", "firmware", "PX05", "reed-max/image.bin", 9000 },
        { "reed-max:dfu-mode=1", "soundbank", "PX05_Sound", "reed-max/image.bin", 5000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.device) + " " + c.kind);
        // The size doubles as the seed; the four sizes differ, so the four images do too.
        const auto image = makeImage (c.size, static_cast<int> (c.size));
        offer (c.model, image);

        auto result = run ({ c.device }, { "--update", c.kind, "--yes", "--catalogue", server.baseUrl() });
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains ("updated:")) << result.output;
        EXPECT_TRUE (startsWith (dumped (c.dumpFile), image));
        // Both Reed Max rows are judged by reed-max/image.bin, so the first one's dump must be
        // gone before the second runs.
        dump.deleteRecursively();
    }
}

TEST_F (CommandLine, FailuresHaveTheirOwnExitCodesAndMessages)
{
    const auto image = makeImage (10000, 1);
    // Only the Reed Max model is on offer at first. The run with a Brio below depends on this: it
    // must find no entry for TK7M and exit with 6, so it has to stay ahead of the first offer for
    // TK7M.
    offer ("PX05", image);

    auto noDevice = run ({}, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() });
    EXPECT_EQ (noDevice.exitCode, 3);
    EXPECT_TRUE (noDevice.output.contains ("no device")) << noDevice.output;

    auto missing = run ({ "brio" }, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() });
    EXPECT_EQ (missing.exitCode, 6) << missing.output;

    // The digest has the 64 hex digits of a SHA-256 but is not this image's. The download itself
    // succeeds and only the comparison fails, which must happen before the device is touched.
    offer ("TK7M", image, juce::String::repeatedString ("0", 64));
    auto mismatch = run ({ "brio" }, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() });
    EXPECT_EQ (mismatch.exitCode, 7) << mismatch.output;
    EXPECT_TRUE (mismatch.output.contains ("sha256")) << mismatch.output;
    EXPECT_TRUE (dumped ("brio/range0.bin").isEmpty()) << "nothing was written";

    // The device reports an error after the download has begun, so it may hold part of an image.
    // That is why the message has to tell the user to update again.
    auto broken = run ({ "reed-max:dfu-mode=1,error-at-block=2" }, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() });
    EXPECT_EQ (broken.exitCode, 8) << broken.output;
    EXPECT_TRUE (broken.output.contains ("update the device again")) << broken.output;

    // A refusal at the very end is the device's last word, and it is named as DFU names it.
    auto refused = run ({ "reed-max:dfu-mode=1,manifest-status=7" }, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() });
    EXPECT_EQ (refused.exitCode, 8) << refused.output;
    // 7 is the status that the USB DFU standard names errVERIFY, so the number given to the
    // simulator must come back as that name.
    EXPECT_TRUE (refused.output.contains ("the device reported errVERIFY in state dfuERROR")) << refused.output;
    EXPECT_FALSE (refused.output.contains ("updated:")) << refused.output;

    // Replaces the wrong digest from above. With it still in place the next run would end with 7
    // and not reach the refused command.
    offer ("TK7M", image);
    auto unfinished = run ({ "brio:refuse-command=0x1002" }, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() });
    EXPECT_EQ (unfinished.exitCode, 8) << unfinished.output;

    // With two devices and neither --device nor --all the updater must not pick one by itself; it
    // exits with 4.
    auto several = run ({ "brio", "reed-max" }, { "--update", "firmware", "--yes" });
    EXPECT_EQ (several.exitCode, 4) << several.output;

    auto badKind = run ({ "brio" }, { "--update", "everything" });
    EXPECT_EQ (badKind.exitCode, 2) << badKind.output;
}

namespace
{
// The search resumes one character after the last hit, so overlapping matches count separately:
// "aa" is found twice in "aaa".
int occurrences (const juce::String& text, const juce::String& what)
{
    int count = 0;
    for (int at = text.indexOf (what); at >= 0; at = text.indexOf (at + 1, what))
        ++count;
    return count;
}
} // namespace

TEST_F (CommandLine, UpdatesSeveralDevicesAtOnceAndKeepsEachRunToItsDevice)
{
    const auto brioImage = makeImage (40000, 11), reedMaxImage = makeImage (30000, 12);
    offer ("TK7M", brioImage);
    offer ("PX05", reedMaxImage);

    // The simulator numbers ports in the order given, so these are 1-1 to 1-5. Dump folders are
    // counted within a family: the first Brio gets brio and the next brio-2, while the fourth
    // device here is the first reed-max.
    const juce::StringArray fiveDevices { "brio:serial=B1", "brio:serial=B2", "brio:serial=B3", "reed-max:serial=R1,reenumerate-ms=200",
                                          "reed-max:serial=R2,reenumerate-ms=200" };

    struct Case
    {
        const char* name;
        juce::StringArray devices;
        juce::StringArray choice;
        int exitCode;
        juce::StringArray updated;    ///< dump folders that must hold their family's image
        juce::StringArray untouched;  ///< dump folders that must have received no image
        const char* output = "";
    };

    // Exit code 10 stands for a mixed outcome, where some devices were updated and others failed.
    // A device that fails part-way is in neither folder list, because it may hold some of the
    // image: in the row with the refused write that is brio-2, and in the vanishing row it is
    // brio. The rows with --device also prove that the device left out stays unwritten.
    const Case cases[] = {
        { "every device, two Reed Max switching together", fiveDevices, { "--all" }, 0,
          { "brio", "brio-2", "brio-3", "reed-max", "reed-max-2" }, {}, "1-5" },
        { "one by its port path", { "brio:serial=B1", "brio:serial=B2" }, { "--device", "1-2" }, 0, { "brio-2" }, { "brio" } },
        { "one by its serial number", { "brio:serial=B1", "reed-max:serial=R1,dfu-mode=1" }, { "--device", "R1" }, 0, { "reed-max" }, { "brio" } },
        { "one refuses a write, the others go on",
          { "brio:serial=B1", "brio:serial=B2,refuse-command=0x1003,refuse-from=1", "reed-max:serial=R1,reenumerate-ms=200" },
          { "--all" }, 10, { "brio", "reed-max" }, {}, "1-2" },
        { "one vanishes, the other goes on", { "brio:serial=B1,vanish-after=20", "brio:serial=B2" }, { "--all" }, 10, { "brio-2" }, {}, "1-1" },
        { "no device has the ID", { "brio:serial=B1" }, { "--device", "9-9" }, 3, {}, { "brio" } },
        { "no device has the ID, given as --device=ID", { "brio:serial=B1" }, { "--device=9-9" }, 3, {}, { "brio" }, "9-9" },
        { "several devices and no choice", { "brio:serial=B1", "brio:serial=B2" }, {}, 4, {}, { "brio", "brio-2" }, "--device" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray arguments { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() };
        arguments.addArray (c.choice);
        const auto result = run (c.devices, arguments);

        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.output)) << result.output;

        for (const auto& folder : c.updated)
        {
            const bool brio = folder.startsWith ("brio");
            const auto image = brio ? brioImage : reedMaxImage;
            const auto memory = dumped (folder + (brio ? "/range0.bin" : "/image.bin"));
            // The upper bound catches data written well past the image's end while leaving room
            // for a padded last block. For 40000 bytes, padding to a multiple of 512 gives 40448,
            // which is under the limit of 40512.
            EXPECT_TRUE (startsWith (memory, image) && memory.getSize() < image.getSize() + 512) << folder;

            if (! brio)
            {
                // Each Reed Max was switched once and downloaded once: no run reached another's device.
                const auto log = dumped (folder + "/requests.log").toString();
                EXPECT_EQ (occurrences (log, "bRequest=0xF3"), 1) << folder << "\n" << log;
                // At most one and not exactly one, because the row that starts with dfu-mode=1 is
                // already in update mode and needs no switch.
                EXPECT_LE (occurrences (log, "bRequest=0xF2"), 1) << folder << "\n" << log;
            }
        }

        // Looks for both families' file names, so the row need not say which family a folder
        // belongs to; the name that does not apply is simply absent and reads as empty.
        for (const auto& folder : c.untouched)
            EXPECT_TRUE (dumped (folder + "/range0.bin").isEmpty() && dumped (folder + "/image.bin").isEmpty()) << folder;

        // The rows with --all have two or more devices, so ports 1-1 and 1-2 exist in them. The
        // space after the ID keeps a longer ID, such as 1-10, from matching.
        if (c.choice.contains ("--all"))
            for (const auto& id : { "1-1", "1-2" })
                EXPECT_TRUE (result.output.contains (juce::String (id) + " ")) << "the summary names every device\n" << result.output;

        // Folder names such as brio return in later rows, and an old image there would make an
        // untouched device look written.
        dump.deleteRecursively();
    }
}

TEST_F (CommandLine, RecordsEveryDeviceOfAnUpdateInTheHistory)
{
    const auto image = makeImage (40000, 13);
    offer ("TK7M", image);

    // A history of this test's own: the updater finds it through the desktop's state folder.
    const auto state = juce::File::createTempFile ("state");
    // Copied into a string before the variable is changed, because the pointer from getenv may no
    // longer be valid after setenv.
    const std::string kept = std::getenv ("XDG_STATE_HOME") != nullptr ? std::getenv ("XDG_STATE_HOME") : "";
    ::setenv ("XDG_STATE_HOME", state.getFullPathName().toRawUTF8(), 1);
    // The first device disappears during its run and the second completes, so a single update has
    // to leave one failed and one finished row.
    const auto result = run ({ "brio:serial=B1,vanish-after=20", "brio:serial=B2" },
                             { "--update", "firmware", "--all", "--yes", "--catalogue", server.baseUrl() });
    ::setenv ("XDG_STATE_HOME", kept.c_str(), 1);
    EXPECT_EQ (result.exitCode, 10) << result.output;

    const auto rows = HistoryStore (state.getChildFile ("ZenorProgrammer/history.sqlite")).entries();
    // Fatal on purpose: with no rows the loop below would check nothing and the test would pass.
    ASSERT_EQ (rows.size(), 2u) << result.output;

    for (const auto& row : rows)
    {
        // Rows are told apart by port path, so the test does not depend on the order in which the
        // store returns them.
        const bool vanished = row.portPath == "1-1";
        SCOPED_TRACE (row.portPath.toStdString());
        EXPECT_EQ (row.serial, vanished ? "B1" : "B2");
        EXPECT_EQ (row.state, vanished ? "failed" : "updated");
        // Compares two truth values, so it checks both directions: the failed row must end with
        // the advice and the finished one must not. The byte count in the next line works the same
        // way, with 40000 allowed only for the finished device.
        EXPECT_EQ (row.message.endsWith ("update the device again"), vanished) << row.message;
        EXPECT_EQ (row.bytesWritten == 40000, ! vanished);
        EXPECT_EQ (row.family, "Brio");
        EXPECT_EQ (row.kind, "firmware");
        EXPECT_EQ (row.item, "FW");
        EXPECT_EQ (row.versionBefore, "0.1.0.2");
        EXPECT_EQ (row.imageName, "TK7M.bin");
        EXPECT_EQ (row.imageVersion, "7.1");
        EXPECT_EQ (row.imageSize, 40000);
        EXPECT_EQ (row.imageSha256, juce::SHA256 (image).toHexString());
        EXPECT_TRUE (row.sourceUrl.startsWith (server.baseUrl())) << row.sourceUrl;
        EXPECT_EQ (row.frontEnd, "command line");
        EXPECT_TRUE (row.endedUtc.isNotEmpty());
    }

    state.deleteRecursively();
}

TEST_F (CommandLine, ADamagedHistoryGivesOneWarningAndTheUpdateGoesOn)
{
    const auto image = makeImage (20000, 15);
    offer ("TK7M", image);
    const auto state = juce::File::createTempFile ("state");
    const auto file = state.getChildFile ("ZenorProgrammer/history.sqlite");
    // createTempFile only picks an unused name and creates nothing, so the folder has to be made
    // before the damaged file can be put there.
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("not an SQLite file");

    const std::string kept = std::getenv ("XDG_STATE_HOME") != nullptr ? std::getenv ("XDG_STATE_HOME") : "";
    ::setenv ("XDG_STATE_HOME", state.getFullPathName().toRawUTF8(), 1);
    const auto result = run ({ "brio:serial=B1" }, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() });
    ::setenv ("XDG_STATE_HOME", kept.c_str(), 1);

    EXPECT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (startsWith (dumped ("brio/range0.bin"), image));
    EXPECT_EQ (occurrences (result.output, "warning: the update history"), 1) << result.output;
    EXPECT_TRUE (result.output.contains ("moved aside")) << result.output;
    // The damaged file is renamed and stays beside the new one, so its content is not lost.
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "history.damaged-*.sqlite").size(), 1);
    // The one row is this run's own: after the old file was moved, a new history was started under
    // the usual name and the update was recorded in it.
    EXPECT_EQ (HistoryStore (file).entries().size(), 1u);
    state.deleteRecursively();
}

// --history on a file it can only read lists its rows; on one it cannot open it says so and
// exits with the code for a history not read, never passing an empty list for the history.
TEST_F (CommandLine, AHistoryReadOnlyIsListedAndOneNotOpenedIsNotPassedForEmpty)
{
    struct Case
    {
        const char* name;
        /// Sets the history up under the state folder; returns the shell command run as.
        std::function<juce::String (const juce::File& state)> arrange;
        int exitCode;
        const char* output;
    };

    // Writes one finished row through the real store. Port 1-7 is chosen because the only device
    // simulated in this test is at 1-1, so 1-7 in the output can only have come from the history.
    // The store is closed when the lambda returns, before the caller changes the file's mode.
    const auto recordOne = [] (const juce::File& at)
    {
        at.getParentDirectory().createDirectory();
        History::UpdateStart start;
        start.family = "Brio";
        start.portPath = "1-7";
        HistoryStore store (at);
        store.end (store.begin (start), History::Result::updated, 1, "updated");
    };

    // The first row must succeed although the file cannot be written: it lists the record and
    // exits with 0. The second must fail with 11 although the history behind the link is good, and
    // must say so instead of printing an empty list.
    const Case cases[] = {
        { "a file its owner can only read", [&] (const juce::File& state)
          {
              const auto at = state.getChildFile ("ZenorProgrammer/history.sqlite");
              recordOne (at);
              ::chmod (at.getFullPathName().toRawUTF8(), 0400);
              // Root writes whatever the mode says: run as root, the updater runs as nobody.
              if (::geteuid() != 0)
                  return juce::String();
              // The folder and the file both go to user 65534, the ID that the script below
              // switches to. The updater is then the owner of a file with mode 0400, just as in a
              // run without root.
              for (const auto& owned : { at.getParentDirectory(), at })
                  EXPECT_EQ (::chown (owned.getFullPathName().toRawUTF8(), 65534, 65534), 0);
              // Dropping the supplementary groups as well leaves no root group through which
              // access could be granted. `exec` puts the updater in the shell's place, so its exit
              // code is passed on directly.
              return juce::String ("exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"");
          },
          0, "1-7" },
        { "a file whose folder is a link", [&] (const juce::File& state)
          {
              const auto other = state.getChildFile ("other");
              // The record is written in the real folder first and the link is made afterwards, so
              // the link is the only thing that sets this history apart from a usable one.
              recordOne (other.getChildFile ("history.sqlite"));
              EXPECT_TRUE (other.createSymbolicLink (state.getChildFile ("ZenorProgrammer"), false));
              return juce::String();
          },
          11, "cannot be read now" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto state = juce::File::createTempFile ("state");
        state.createDirectory();
        const auto script = c.arrange (state);

        const std::string kept = std::getenv ("XDG_STATE_HOME") != nullptr ? std::getenv ("XDG_STATE_HOME") : "";
        ::setenv ("XDG_STATE_HOME", state.getFullPathName().toRawUTF8(), 1);
        const auto result = run ({ "brio:serial=B1" }, { "--history" }, {}, script);
        ::setenv ("XDG_STATE_HOME", kept.c_str(), 1);
        state.deleteRecursively();

        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.output)) << result.output;
    }
}

TEST_F (CommandLine, AnUpdateKilledPartWayReadsInterruptedInTheHistoryAndTheList)
{
    // A large image together with 5 ms for a page write keeps the device busy long enough for the
    // kill to land during the writing.
    offer ("TK7M", makeImage (256 * 1024, 14));
    const auto state = juce::File::createTempFile ("state");
    const std::string kept = std::getenv ("XDG_STATE_HOME") != nullptr ? std::getenv ("XDG_STATE_HOME") : "";
    ::setenv ("XDG_STATE_HOME", state.getFullPathName().toRawUTF8(), 1);

    // The updater is killed once it says it is writing: it never gets to end its row.
    const auto killed = run ({ "brio:serial=B1,page-write-ms=5" }, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() }, {},
                             "err=$(mktemp); \"$@\" 2> \"$err\" & pid=$!; "
                             "until grep -q writing \"$err\" || ! kill -0 $pid 2> /dev/null; do sleep 0.05; done; "
                             "kill -KILL $pid; wait $pid; cat \"$err\"; rm -f \"$err\"");
    // These runs must come before XDG_STATE_HOME is put back, because they read the history that
    // the killed run left. Each starts a new simulator, and the serial number B1 on port 1-1 is
    // what makes its device the same one.
    const auto history = run ({ "brio:serial=B1" }, { "--history", "--json" });
    const auto plainHistory = run ({ "brio:serial=B1" }, { "--history" });
    const auto otherDevice = run ({ "brio:serial=B1" }, { "--history", "--device", "B2", "--json" });
    const auto listed = run ({ "brio:serial=B1" }, { "--list" });
    const auto listedJson = run ({ "brio:serial=B1" }, { "--list", "--json" });
    ::setenv ("XDG_STATE_HOME", kept.c_str(), 1);
    state.deleteRecursively();

    EXPECT_TRUE (killed.output.contains ("writing")) << killed.output;
    ASSERT_EQ (history.exitCode, 0) << history.output;
    // With exceptions turned off, text that is not JSON gives a discarded value that is not an
    // array. The check below then fails with the output shown, where a throw would hide it.
    const auto rows = nlohmann::json::parse (history.output.toStdString(), nullptr, false);
    ASSERT_TRUE (rows.is_array() && rows.size() == 1) << history.output << killed.output;
    EXPECT_EQ (rows[0]["result"], "interrupted");
    EXPECT_EQ (rows[0]["serial"], "B1");
    EXPECT_EQ (rows[0]["port"], "1-1");
    EXPECT_EQ (rows[0]["image"]["name"], "TK7M.bin");
    EXPECT_EQ (rows[0]["image"]["size"], 256 * 1024);
    // The row was begun but not ended, so there is no end time and the JSON has to say null.
    EXPECT_TRUE (rows[0]["ended"].is_null());

    EXPECT_TRUE (plainHistory.output.contains ("1-1") && plainHistory.output.contains ("0.1.0.2 -> 7.1  interrupted")) << plainHistory.output;
    // A filter that matches no row is not an error: it gives an empty array, so a script can parse
    // the answer without a special case.
    EXPECT_EQ (nlohmann::json::parse (otherDevice.output.toStdString(), nullptr, false), nlohmann::json::array()) << otherDevice.output;
    EXPECT_TRUE (listed.output.contains ("last update: interrupted 7.1")) << listed.output;
    const auto list = nlohmann::json::parse (listedJson.output.toStdString(), nullptr, false);
    ASSERT_TRUE (list.is_array() && list.size() == 1) << listedJson.output;
    EXPECT_EQ (list[0]["last_update"]["result"], "interrupted");
}

TEST_F (CommandLine, ListsDevicesWithTheirIdsAsTextAndAsJson)
{
    // The ports will be 1-1, 1-2 and 1-3 in this order. The two Reed Max devices differ in mode,
    // so the listing has to show both the normal and the update state of one family.
    const juce::StringArray devices { "brio:serial=B1", "reed-max:serial=R1", "reed-max:serial=R2,dfu-mode=1" };

    const auto plain = run (devices, { "--list" });
    EXPECT_EQ (plain.exitCode, 0) << plain.output;
    EXPECT_TRUE (plain.output.contains ("1-1") && plain.output.contains ("B1") && plain.output.contains ("Reed Max DFU update-mode"))
        << plain.output;

    const auto listed = run (devices, { "--list", "--json" });
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    const auto json = nlohmann::json::parse (listed.output.toStdString(), nullptr, false);
    ASSERT_TRUE (json.is_array()) << listed.output;
    // Fatal because the lines below index up to the third element, and reading past the end of a
    // constant JSON array is undefined.
    ASSERT_EQ (json.size(), 3u) << listed.output;

    EXPECT_EQ (json[0]["id"], "1-1");
    EXPECT_EQ (json[0]["serial"], "B1");
    EXPECT_EQ (json[0]["family"], "Brio");
    EXPECT_EQ (json[0]["mode"], "rpc-update");
    EXPECT_EQ (json[0]["version"], "0.1.0.2");
    ASSERT_EQ (json[0]["ranges"].size(), 2u);
    EXPECT_EQ (json[0]["ranges"][1]["name"], "SB");
    EXPECT_EQ (json[0]["ranges"][1]["start"], 0x100000);

    EXPECT_EQ (json[1]["port"], "1-2");
    EXPECT_EQ (json[1]["serial"], "R1");
    EXPECT_EQ (json[1]["mode"], "dfu-normal");
    EXPECT_EQ (json[2]["id"], "1-3");
    EXPECT_EQ (json[2]["mode"], "dfu-update");
    // The first Reed Max is in normal mode, so it is the one that a listing might be tempted to
    // switch.
    EXPECT_FALSE (dumped ("reed-max/requests.log").toString().contains ("0xF2")) << "listing sends no mode switch";
}

// The arguments are read as every Unix tool reads them, and none opens the window: a window
// would never end the run.
TEST_F (CommandLine, ReadsItsArgumentsAsEveryUnixToolDoes)
{
    const auto image = makeImage (20000, 41);
    offer ("TK7M", image);

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        const char* shell;
        int exitCode;
        const char* output;
    };

    // The last row needs the shell because a juce::String holds Unicode text and could not carry
    // the stray bytes. printf makes them from the octal escapes and pads a zero to 300 digits. The
    // updater must treat the result as an ID that no device has, exit with 3 and still print the
    // readable beginning.
    const Case cases[] = {
        { "--version", { "--version" }, "", 0, "zenor-updater " ZENOR_VERSION "\n" },
        { "-V", { "-V" }, "", 0, "zenor-updater " ZENOR_VERSION "\n" },
        { "--help", { "--help" }, "", 0, "usage: zenor-updater" },
        { "an unknown option", { "--bogus" }, "", 2, "--bogus; try --help" },
        { "a --language the window does not speak", { "--language", "fr" }, "", 2, "--language takes zh or en; try --help" },
        { "--language with a command", { "--language=en", "--list" }, "", 2, "--language goes only with the dialog; try --help" },
        { "a value as --catalogue=URL, -y", { "--update=firmware", "-y", "--catalogue=" + server.baseUrl() }, "", 0, "updated:" },
        { "a --device of 300 bytes that are not UTF-8", { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() },
          "\"$@\" --device \"$(printf 'A\\200\\377%0300d' 0)\"", 3, "no connected device has the ID A" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = run ({ "brio" }, c.arguments, {}, c.shell);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.output)) << result.output;
        // Only the row with -y may write the device. The exit code alone would not do as a test,
        // since --version and --help also exit with 0 and must leave the memory alone.
        EXPECT_EQ (startsWith (dumped ("brio/range0.bin"), image), c.exitCode == 0 && c.arguments.contains ("-y"));
        dump.deleteRecursively();
    }
}

// A device's serial number is UTF-16: each character arrives whole, whatever its plane.
TEST_F (CommandLine, ListsSerialNumbersBeyondAscii)
{
    // The characters take one to four bytes in UTF-8. The four-byte one lies outside the basic
    // plane and needs two UTF-16 units, which are lost if they are converted one by one.
    // CharPointer_UTF8 is required because a plain char pointer is taken as ASCII by juce::String.
    const juce::String brioSerial = juce::CharPointer_UTF8 ("B\xc3\xa9\xc3\xbf\xe2\x82\xac\xf0\x9f\x8e\xb9");
    const juce::String reedMaxSerial = juce::CharPointer_UTF8 ("R\xc3\xa9");

    const auto plain = run ({ "brio:serial=" + brioSerial, "reed-max:serial=" + reedMaxSerial }, { "--list" });
    EXPECT_EQ (plain.exitCode, 0) << plain.output;
    // The spaces on both sides prove that the column holds the whole serial number, with nothing
    // cut off or added.
    EXPECT_TRUE (plain.output.contains (" " + brioSerial + " ")) << plain.output;
    EXPECT_TRUE (plain.output.contains (" " + reedMaxSerial + " ")) << plain.output;

    const auto listed = run ({ "brio:serial=" + brioSerial }, { "--list", "--json" });
    const auto json = nlohmann::json::parse (listed.output.toStdString(), nullptr, false);
    ASSERT_TRUE (json.is_array() && json.size() == 1) << listed.output;
    EXPECT_EQ (json[0]["serial"], brioSerial.toStdString());
}

namespace
{
/// True when this process may make a network namespace of its own (root, or user namespaces).
bool mayUnshareTheNetwork()
{
    juce::ChildProcess probe;
    // Runs a command that does nothing in a new network namespace. A refusal by the system gives a
    // non-zero exit code, and a failed start or a wait beyond ten seconds also counts as not
    // permitted.
    return probe.start (juce::StringArray { "unshare", "-n", "true" }, 0) && probe.waitForProcessToFinish (10000) && probe.getExitCode() == 0;
}
} // namespace

// The network check is only for a network catalogue: a catalogue on disk updates offline, as
// the check reports it and inside a network namespace with no route at all.
TEST_F (CommandLine, AFileCatalogueNeedsNoNetwork)
{
    const auto image = makeImage (30000, 51);
    const auto imageFile = server.tree.getChildFile ("images/offline.bin");
    imageFile.getParentDirectory().createDirectory();
    imageFile.replaceWithData (image.getData(), image.getSize());
    // The answer lies in the server's folder, so it can be read from disk as well as over HTTP,
    // and the image address is a file URL in both cases. The catalogue's own address is thus all
    // that differs between the rows.
    server.setAnswer ("TK7M", "[{\"version\": \"7.2\", \"firmware\": {\"url\": \"" + juce::URL (imageFile).toString (false)
                                  + "\", \"sha256\": \"" + juce::SHA256 (image).toHexString() + "\"}}]");

    struct Case
    {
        juce::String catalogue;
        const char* offline;
        int exitCode;
    };

    const auto fileCatalogue = juce::URL (server.tree).toString (false);
    // Both scripts undo the online state that run() sets. The first replaces it with offline; the
    // second removes the variable and takes the network itself away, so nothing tells the updater
    // that it is online.
    const auto reported = "ZENOR_NETWORK_STATE=offline \"$@\"", noNetwork = "unshare -n env -u ZENOR_NETWORK_STATE \"$@\"";
    const bool unshareAllowed = mayUnshareTheNetwork();

    for (const auto& c : { Case { fileCatalogue, reported, 0 }, Case { server.baseUrl(), reported, 5 }, Case { fileCatalogue, noNetwork, 0 },
                           Case { server.baseUrl(), noNetwork, 5 } })
    {
        SCOPED_TRACE (c.catalogue + " " + c.offline);

        // Compares pointers, not text. This works because the rows were filled from this same
        // variable. Only the rows that need the namespace are passed over; GTEST_SKIP would have
        // ended the whole test.
        if (c.offline == noNetwork && ! unshareAllowed)
        {
            std::cout << "[  SKIPPED ] the row in a namespace without network: unshare -n is not permitted here\n";
            continue;
        }

        const auto result = run ({ "brio" }, { "--update", "firmware", "--yes", "--catalogue", c.catalogue }, {}, c.offline);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ (startsWith (dumped ("brio/range0.bin"), image), c.exitCode == 0) << result.output;
        dump.deleteRecursively();
    }
}

// A reader that goes away early (SIGPIPE at its default, as a shell leaves it) ends only the
// printing: every device still gets its whole image and the exit code is the runs'.
TEST_F (CommandLine, AClosedOutputPipeEndsOnlyThePrinting)
{
    const auto image = makeImage (128 * 1024, 61);
    offer ("TK7M", image);
    // A file of its own is needed because a pipeline returns the status of its last command, here
    // head, and the updater's exit code would be lost.
    const auto status = dump.getSiblingFile (dump.getFileName() + ".status");

    // head leaves after three lines while the slow page writes still have much to report, so the
    // updater goes on to write into a closed pipe. `env --default-signal=PIPE` restores the
    // signal's default action, which would end the process, in case the test was started with it
    // ignored.
    const auto result = run ({ "brio:serial=P1,page-write-ms=2", "brio:serial=P2,page-write-ms=2" },
                             { "--update", "firmware", "--all", "--yes", "--catalogue", server.baseUrl() }, {},
                             "{ env --default-signal=PIPE \"$@\" 2>&1; echo $? > " + status.getFullPathName().quoted ('\'')
                                 + "; } | head -3");

    EXPECT_EQ (status.loadFileAsString().trim(), "0") << result.output;
    EXPECT_EQ (juce::StringArray::fromLines (result.output.trim()).size(), 3) << "three lines read\n" << result.output;
    EXPECT_TRUE (startsWith (dumped ("brio/range0.bin"), image));
    EXPECT_TRUE (startsWith (dumped ("brio-2/range0.bin"), image));
    status.deleteFile();
}

// A signal before any device is written (here during the image's download) ends the update
// with a report, like Ctrl-C during the runs.
TEST_F (CommandLine, ASignalBeforeTheRunsEndsTheUpdateWithAReport)
{
    const auto image = makeImage (1024 * 1024, 71);
    // The digest is correct and the image is served slowly, so the download is still going on when
    // the signal arrives and nothing but the signal can end the update.
    server.setAnswer ("TK7M", "[{\"version\": \"7.3\", \"firmware\": {\"url\": \"" + server.addSlowImage ("slow.bin", image)
                                  + "\", \"sha256\": \"" + juce::SHA256 (image).toHexString() + "\"}}]");

    for (const auto* signal : { "TERM", "HUP" })
    {
        SCOPED_TRACE (signal);
        const auto result = run ({ "brio" }, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() },
                                 signalWhenSeen ("fetching", signal));
        EXPECT_EQ (result.exitCode, 9) << result.output;
        EXPECT_TRUE (result.output.contains ("stopped before writing")) << result.output;
        // Exit code 9 is shared with a stop during the writing, so the empty dump is what shows
        // that this stop came before it.
        EXPECT_TRUE (dumped ("brio/range0.bin").isEmpty());
        dump.deleteRecursively();
    }
}

// Ctrl-C and a service manager's SIGTERM stop two runs the same way.
TEST_F (CommandLine, CtrlCOrSigtermStopsEveryRunAndNamesTheDevicesLeftIncomplete)
{
    const auto image = makeImage (256 * 1024, 21);
    offer ("TK7M", image);

    for (const auto* signal : { "INT", "TERM" })
    {
        SCOPED_TRACE (signal);
        // The signal waits for the second device's own progress line, so 1-2 is known to have
        // begun. The 5 ms for a page write keep either device from finishing before the signal
        // takes effect.
        const auto result = run ({ "brio:serial=B1,page-write-ms=5", "brio:serial=B2,page-write-ms=5" },
                                 { "--update", "firmware", "--all", "--yes", "--catalogue", server.baseUrl() },
                                 signalWhenSeen ("1-2 writing", signal));

        EXPECT_EQ (result.exitCode, 9) << result.output;
        EXPECT_TRUE (result.output.contains ("incomplete: 1-1") && result.output.contains ("incomplete: 1-2")) << result.output;
        EXPECT_FALSE (startsWith (dumped ("brio/range0.bin"), image) || startsWith (dumped ("brio-2/range0.bin"), image)) << "stopped part-way";
        dump.deleteRecursively();
    }
}

TEST_F (CommandLine, ASignalOnceEveryBlockIsWrittenLetsTheDeviceFinish)
{
    const auto image = makeImage (3 * 2060, 22);
    offer ("PX05", image);

    // The text appears once the last block is sent, while the device still has to finish the
    // update. A signal in this gap must not end the run, so the expected exit code is 0 and not
    // the 9 of a stopped update.
    const auto result = run ({ "reed-max:dfu-mode=1" }, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() },
                             signalWhenSeen ("writing 100%", "TERM"));

    EXPECT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("updated:")) << result.output;
    const auto requests = dumped ("reed-max/requests.log").toString();
    // In DFU a download request of length zero tells the device that the image is complete. Seeing
    // it once shows that the transfer was closed properly in spite of the signal.
    EXPECT_EQ (occurrences (requests, "wLength=0 -> data 0"), 1) << requests;
    EXPECT_EQ (occurrences (requests, "bRequest=0xF3"), 1) << "the device is left finished\n" << requests;
}

// On a terminal each device has one progress line, redrawn in place: every redraw moves up over
// all the lines and rewrites each of them whole, so two runs never interleave their output.
TEST_F (CommandLine, OnATerminalEachDeviceKeepsOneLineRedrawnInPlace)
{
    offer ("TK7M", makeImage (128 * 1024, 31));

    // Does not go through run(), which sends the output to a file: the updater would then see no
    // terminal and print plain lines. There is no dump either, since only the output is judged.
    juce::StringArray command { ZENOR_DEVSIM_PATH, "--device", "brio:serial=T1,page-write-ms=2", "--device", "brio:serial=T2,page-write-ms=2",
                                "--", ZENOR_UPDATER_PATH, "--update", "firmware", "--all", "--yes", "--catalogue", server.baseUrl() };
    // script takes the command as one string and hands it to a shell, so each part is quoted
    // before they are joined.
    juce::StringArray quoted;
    for (const auto& part : command)
        quoted.add (part.quoted ('\''));

    // script(1) gives the updater a terminal and copies what it writes.
    auto log = dump.getSiblingFile (dump.getFileName() + ".terminal.log");
    juce::ChildProcess process;
    // -e makes script return the updater's exit code, which is checked below. The recording itself
    // goes to /dev/null, because the copy on the standard output is what the log keeps.
    ASSERT_TRUE (process.start (juce::StringArray { "sh", "-c", "ZENOR_NETWORK_STATE=online script -qec \"$1\" /dev/null > \"$2\" 2>&1", "sh",
                                                    quoted.joinIntoString (" "), log.getFullPathName() }));
    ASSERT_TRUE (process.waitForProcessToFinish (120000));
    const auto output = log.loadFileAsString();
    log.deleteFile();

    EXPECT_EQ (process.getExitCode(), 0u) << output;
    // Moves the cursor up two lines, one for each device.
    const auto up = juce::String ("\x1b[2A");
    // Returns to the start of the line and clears it before the device's ID, so a shorter text
    // leaves no rest of a longer one.
    const auto first = juce::String ("\r\x1b[2K1-1 "), second = juce::String ("\r\x1b[2K1-2 ");
    EXPECT_GT (occurrences (output, up), 3) << "redrawn in place";
    EXPECT_EQ (occurrences (output, first), occurrences (output, second)) << "both lines in every redraw";
    // The first drawing has no lines to move up over, so there is one drawing more than there are
    // moves: ten moves go with eleven copies of each line.
    EXPECT_EQ (occurrences (output, up) + 1, occurrences (output, first)) << "every redraw starts over both lines";
    EXPECT_FALSE (output.contains ("1-1 writing ")) << "no plain progress lines on a terminal";
    EXPECT_TRUE (output.contains ("100% done")) << output;
}

// -q leaves out the progress, -v adds what the engines say, and --json gives a script each
// device's result on the standard output while the progress stays on the error output.
TEST_F (CommandLine, QuietVerboseAndJsonShapeTheOutput)
{
    const auto brioImage = makeImage (40000, 81), reedMaxImage = makeImage (9000, 82);
    offer ("TK7M", brioImage);
    offer ("PX05", reedMaxImage);

    struct Case
    {
        const char* name;
        const char* option;
        juce::StringArray shown, notShown;
    };

    // -q must still print the closing table with its results. The -v row looks for text from both
    // families' engines, and its 40000 is the size of the Brio image.
    const Case cases[] = {
        { "-q", "-q", { "DEVICE", "updated" }, { "writing", "fetching", "asking" } },
        { "-v", "-v", { "1-1: writing 40000 bytes into range 0", "1-2: ... Downloading image to device", "catalogue answer: ok", "1-2 writing" }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = run ({ "brio:serial=B1", "reed-max:serial=R1,dfu-mode=1" },
                                 { "--update", "firmware", "--all", "--yes", c.option, "--catalogue", server.baseUrl() });
        EXPECT_EQ (result.exitCode, 0) << result.output;

        for (const auto& text : c.shown)
            EXPECT_TRUE (result.output.contains (text)) << text << "\n" << result.output;
        for (const auto& text : c.notShown)
            EXPECT_FALSE (result.output.contains (text)) << text << "\n" << result.output;

        dump.deleteRecursively();
    }

    // A serial number beyond ASCII, with a character that turns the text around: escaped.
    const juce::String turning = juce::CharPointer_UTF8 ("B\xc3\xa9\xe2\x80\xae");
    // run() merges the two streams, so the script throws the error output away and leaves only the
    // JSON to be parsed. The second device refuses a write, which gives the array one success and
    // one failure.
    const auto result = run ({ "brio:serial=B1", "brio:serial=" + turning + ",refuse-command=0x1003,refuse-from=1" },
                             { "--update", "firmware", "--all", "--yes", "--json", "--catalogue", server.baseUrl() }, {}, "\"$@\" 2> /dev/null");
    EXPECT_EQ (result.exitCode, 10) << result.output;
    const auto json = nlohmann::json::parse (result.output.toStdString(), nullptr, false);
    ASSERT_TRUE (json.is_array() && json.size() == 2) << result.output;

    EXPECT_EQ (json[0]["id"], "1-1");
    EXPECT_EQ (json[0]["serial"], "B1");
    EXPECT_EQ (json[0]["family"], "Brio");
    EXPECT_EQ (json[0]["image_version"], "7.1");
    EXPECT_EQ (json[0]["image_sha256"], juce::SHA256 (brioImage).toHexString().toStdString());
    EXPECT_TRUE (json[0]["seconds"].is_number());
    // The codes in the array belong to single devices, 0 here and 8 for the other, while the
    // process itself exits with 10 for the mixed outcome.
    EXPECT_EQ (json[0]["exit_code"], 0);
    EXPECT_EQ (json[0]["message"], "updated");

    EXPECT_EQ (json[1]["id"], "1-2");
    EXPECT_EQ (json[1]["serial"], "B\xc3\xa9\\u202E");
    EXPECT_EQ (json[1]["exit_code"], 8);
    EXPECT_TRUE (startsWith (dumped ("brio/range0.bin"), brioImage));
}
