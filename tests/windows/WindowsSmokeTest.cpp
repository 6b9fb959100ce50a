// The Windows build under wine on the X display: the probe's report, the start-up look, and
// the installer. wine ships its own winusb.dll and setupapi.dll, so what the device library's
// root does depends on what they export; the report says which names are missing, if any.

#include <gtest/gtest.h>

#include "../support/NginxCatalogue.h"
#include "../support/StartupLook.h"

using namespace TestSupport;

namespace
{
const juce::File windowsBuild (ZENOR_WINDOWS_BUILD_DIR);

/// One wine prefix for the build, made on first use; wine's own installers of .NET and of
/// the web engine stay off, they would wait for answers in dialogs.
struct Wine
{
    Wine()
    {
        setenv ("WINEPREFIX", prefix.getFullPathName().toRawUTF8(), 1);
        setenv ("WINEDEBUG", "-all", 1);
        setenv ("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);

        if (! prefix.getChildFile ("system.reg").existsAsFile())
            runAndRead ({ "wineboot", "--init" }, 120000);
    }

    ~Wine()
    {
        // wineserver outlives the programs for a while and would keep the test's pipes open.
        runAndRead ({ "wineserver", "--kill" });
    }

    /// A Windows path inside the prefix, as a file here.
    juce::File driveC (const juce::String& path) const
    {
        return prefix.getChildFile ("drive_c").getChildFile (path.replaceCharacter ('\\', '/'));
    }

    const juce::File prefix { windowsBuild.getChildFile ("wine-prefix") };
};

juce::StringPairArray readReport (const juce::String& output)
{
    juce::StringPairArray report;
    for (auto& line : juce::StringArray::fromLines (output))
        if (line.contains (": "))
            report.set (line.upToFirstOccurrenceOf (": ", false, false), line.fromFirstOccurrenceOf (": ", false, false));
    return report;
}
} // namespace

TEST (WindowsBuild, ProbeReportsTheUsbServicesTheNetworkAndADrawingFont)
{
    Wine wine;
    auto output = runAndRead ({ "wine", windowsBuild.getChildFile ("tests/windows/zenor-windows-probe.exe").getFullPathName() }, 60000);
    artefactsFolder().getChildFile ("windows-probe.txt").replaceWithText (output);
    auto report = readReport (output);

    // The root comes up exactly when every entry point resolves.
    ASSERT_TRUE (report.containsKey ("missing")) << output;
    EXPECT_EQ (report["root"], report["missing"] == "none" ? "created" : "null") << output;

    // wine has no USB devices: both lists are there and empty.
    if (report["root"] == "created")
        EXPECT_EQ (report["rpc devices"], "0") << output;
    EXPECT_EQ (report["libusb devices"], "0") << output;

    EXPECT_TRUE (report["network"] == "online" || report["network"] == "offline") << output;

    // Under wine the CJK font the prefix sees is WenQuanYi; on Windows it is YaHei.
    EXPECT_EQ (report["font"], "WenQuanYi Micro Hei") << output;
    EXPECT_EQ (report["undrawn"], "none") << output;
}

// WinINet ends a read that failed as if the data had ended: an image without a length to
// meet (the server's or the catalogue's) must not count as fetched when its connection ends.
// (wine's WinINet never times out a stalled read, so a stall cannot be shown here.)
TEST (WindowsBuild, AnImageWithoutALengthWhoseConnectionEndsIsNotTaken)
{
    Wine wine;
    TestSupport::NginxCatalogue server;
    ASSERT_TRUE (server.isRunning());
    TestSupport::RawHttpPeer cutOff ("HTTP/1.1 200 OK\r\nServer: peer\r\nContent-Type: application/octet-stream\r\n\r\n"
                                     + juce::String::repeatedString ("x", 1000));

    const struct
    {
        const char* what;
        juce::String imageUrl;
        const char* ending;
    } cases[] = {
        { "a length met", server.addImage ("fw.bin", juce::MemoryBlock (4000, true)), "fetch: ok" },
        { "no length, then the connection ends", cutOff.baseUrl() + "/fw.bin", "fetch: the download broke off" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server.setAnswer ("TK7M", "[{\"version\": \"1\", \"firmware\": {\"url\": \"" + c.imageUrl + "\"}}]");
        const auto output = runAndRead ({ "wine", windowsBuild.getChildFile ("tests/windows/zenor-windows-probe.exe").getFullPathName(),
                                          "--fetch", server.baseUrl() },
                                        90000);
        EXPECT_TRUE (output.contains (c.ending)) << output;
    }
}

TEST (WindowsBuild, StartupLookUnderWineIsTheLinuxOne)
{
    Wine wine;
    juce::ChildProcess updater;
    ASSERT_TRUE (updater.start (juce::StringArray { "wine", windowsBuild.getChildFile ("app/zenor-updater.exe").getFullPathName() }, 0));

    // A fresh prefix takes several seconds to bring the first window up.
    auto window = findWindow ("ZENOR-Prog-Demo", 60);
    ASSERT_TRUE (window.isNotEmpty()) << "no window appeared";

    juce::Thread::sleep (1500);
    expectStartupLook (screenshotWindow (window, "windows-startup"));
    updater.kill();
}

TEST (WindowsBuild, InstallerInstallsAndUninstallsTheUpdater)
{
    auto installers = windowsBuild.getChildFile ("package").findChildFiles (juce::File::findFiles, false, "*-setup.exe");
    ASSERT_EQ (installers.size(), 1);

    Wine wine;
    const juce::String folder ("ZenorUpdaterTest");
    wine.driveC (folder).deleteRecursively();

    // Silent, into a folder of the test's own.
    runAndRead ({ "wine", installers[0].getFullPathName(), "/S", "/D=C:\\" + folder }, 60000);
    for (auto name : { "zenor-updater.exe", "zenor-updater.com", "ajax-loader.gif", "README.txt", "LICENSE.txt", "uninstall.exe" })
        EXPECT_TRUE (wine.driveC (folder).getChildFile (name).existsAsFile()) << name;

    // With _?= the uninstaller works in place and returns when it is done (without, it
    // copies itself away and returns at once).
    runAndRead ({ "wine", wine.driveC (folder).getChildFile ("uninstall.exe").getFullPathName(), "/S",
                  "_?=C:\\" + folder },
                60000);
    EXPECT_FALSE (wine.driveC (folder).getChildFile ("zenor-updater.exe").exists());
    wine.driveC (folder).deleteRecursively();
}

// zenor-updater.com runs the command line in a console, with the Linux options, texts and exit
// codes (wine has no USB devices for WinUSB: these are the paths without a device).
TEST (WindowsBuild, ConsoleCompanionRunsTheCommandLine)
{
    Wine wine;
    const auto console = windowsBuild.getChildFile ("app/zenor-updater.com");
    ASSERT_TRUE (console.existsAsFile());

    const struct
    {
        juce::StringArray arguments;
        int exitCode;
        const char* output;
    } cases[] = {
        { { "--help" }, 0, "--update firmware|soundbank [--device ID | --all]" },
        { { "--list", "--json" }, 0, "[]" },
        { { "--update", "firmware", "--yes" }, 3, "no device in update mode is connected" },
        { { "--update", "firmware", "--device", "1-4" }, 3, "no connected device has the ID 1-4" },
        { { "--update", "everything" }, 2, "--update takes firmware or soundbank" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        juce::StringArray command { "wine", console.getFullPathName() };
        command.addArray (c.arguments);

        juce::ChildProcess process;
        ASSERT_TRUE (process.start (command));
        const auto output = process.readAllProcessOutput();
        ASSERT_TRUE (process.waitForProcessToFinish (60000));
        EXPECT_EQ (static_cast<int> (process.getExitCode()), c.exitCode) << output;
        EXPECT_TRUE (output.contains (c.output)) << output;
    }
}
