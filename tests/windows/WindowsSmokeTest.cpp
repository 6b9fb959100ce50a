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

/// Ends the prefix's wineserver and waits until it has gone: "--kill" alone returns at once, and
/// a wine program started meanwhile may reach the server on its way out and get nowhere.
void stopWineserver()
{
    runAndRead ({ "wineserver", "--kill" });
    runAndRead ({ "wineserver", "--wait" });
}

/// Makes the prefix the one wine uses from now on; true when it was made just now. wine's own
/// installers of .NET and of the web engine stay off: they would wait for answers in dialogs.
bool enterPrefix (const juce::File& prefix)
{
    setenv ("WINEPREFIX", prefix.getFullPathName().toRawUTF8(), 1);
    setenv ("WINEDEBUG", "-all", 1);
    setenv ("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);

    if (prefix.getChildFile ("system.reg").existsAsFile())
        return false;

    runAndRead ({ "wineboot", "--init" }, 120000);
    return true;
}

/// One wine prefix for the build, made on first use.
struct Wine
{
    Wine() { enterPrefix (prefix); }

    ~Wine()
    {
        // wineserver outlives the programs for a while and would keep the test's pipes open.
        stopWineserver();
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

namespace
{
/// The Windows updater's window right after start-up in the language asked for (wine's user
/// interface language is English: the Chinese tests ask for Chinese), kept under the name.
juce::Image startupScreen (const char* language, const juce::String& artefactName)
{
    Wine wine;
    juce::ChildProcess updater;
    if (! updater.start (juce::StringArray { "wine", windowsBuild.getChildFile ("app/zenor-updater.exe").getFullPathName(),
                                             "--language", language },
                         0))
        return {};

    // A fresh prefix takes several seconds to bring the first window up.
    auto window = findWindow ("ZENOR-Prog-Demo", 60);
    if (window.isEmpty())
        return {};

    juce::Thread::sleep (1500);
    auto shot = screenshotWindow (window, artefactName);
    updater.kill();
    return shot;
}
} // namespace

TEST (WindowsBuild, StartupLookUnderWineIsTheLinuxOne)
{
    const auto shot = startupScreen ("zh", "windows-startup");
    ASSERT_TRUE (shot.isValid()) << "no window appeared";
    expectStartupLook (shot);
}

// Asked for English, the same window with English texts, each inside its control.
TEST (WindowsBuild, TheWindowSpeaksEnglishWhenAsked)
{
    const auto chinese = startupScreen ("zh", "windows-chinese");
    const auto english = startupScreen ("en", "windows-english");
    ASSERT_TRUE (chinese.isValid() && english.isValid()) << "no window appeared";
    expectStartupLook (english);

    // "No device" and "User Guide" are drawn where "设备未连接" and "使用帮助" were.
    for (const auto area : { juce::Rectangle<int> (230, 320, 120, 24), juce::Rectangle<int> (230, 370, 120, 35) })
    {
        int different = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                different += isClose (chinese.getPixelAt (x, y), english.getPixelAt (x, y), 40) ? 0 : 1;
        EXPECT_GT (different, 100) << area.toString();
    }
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
    for (auto name : { "zenor-updater.exe", "zenor-updater.com", "ajax-loader.gif", "README.txt", "LICENSE.txt",
                       "THIRD-PARTY-NOTICES.txt", "uninstall.exe" })
        EXPECT_TRUE (wine.driveC (folder).getChildFile (name).existsAsFile()) << name;
    // The tests' stand-in services never travel with the updater.
    for (auto name : { "winusb.dll", "setupapi.dll", "wine_setupapi.dll" })
        EXPECT_FALSE (wine.driveC (folder).getChildFile (name).exists()) << name;

    // With _?= the uninstaller works in place and returns when it is done (without, it
    // copies itself away and returns at once).
    runAndRead ({ "wine", wine.driveC (folder).getChildFile ("uninstall.exe").getFullPathName(), "/S",
                  "_?=C:\\" + folder },
                60000);
    EXPECT_FALSE (wine.driveC (folder).getChildFile ("zenor-updater.exe").exists());
    wine.driveC (folder).deleteRecursively();
}

// The notices both packages carry name every component the linker put into the two programs
// (read from the link maps and ninja's records, not from a list), each with the copyright file
// of the Debian source it was built from.
TEST (WindowsBuild, NoticesNameEveryLibraryTheProgramsLink)
{
    const auto package = windowsBuild.getChildFile ("package");
    const auto notices = package.findChildFiles (juce::File::findFiles, true, "THIRD-PARTY-NOTICES.txt");
    ASSERT_EQ (notices.size(), 1);

    const auto check = runWithin ({ juce::File (ZENOR_SOURCE_DIR).getChildFile ("packaging/notices/notices.py").getFullPathName(),
                                    "check-notices", windowsBuild.getFullPathName(), notices[0].getFullPathName(), "zenor-updater",
                                    "zenor-updater-console" },
                                  120000);
    ASSERT_TRUE (check.finished) << check.describe (120000);
    const auto& output = check.output;
    EXPECT_EQ (check.exitCode, 0) << output;

    // What the build is known to link, as a floor for what the maps are read to contain.
    for (auto source : { "juce", "nlohmann-json3", "cli11", "libusb-1.0", "libpng1.6", "libjpeg-turbo", "libz-mingw-w64", "mingw-w64", "gcc-mingw-w64" })
        EXPECT_TRUE (output.contains (juce::String (" ") + source + " ")) << source << " is not among: " << output;

    const auto zips = package.findChildFiles (juce::File::findFiles, false, "*.zip");
    ASSERT_EQ (zips.size(), 1);
    EXPECT_TRUE (runAndRead ({ "cmake", "-E", "tar", "tf", zips[0].getFullPathName() }).contains ("/THIRD-PARTY-NOTICES.txt"));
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

        const auto run = runWithin (command, 60000);
        ASSERT_TRUE (run.finished) << run.describe (60000);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.output)) << run.output;
    }
}

namespace
{
/// A wine prefix of its own in which the probe and the console companion find the tests'
/// stand-in WinUSB and SetupAPI instead of wine's: in the system folder, where the binding
/// loads them from, with a load order for these two programs alone (wine's own programs keep
/// wine's services). Devices are files named like interface paths in C:\devices.
struct WineWithDevices
{
    WineWithDevices()
    {
        const bool made = enterPrefix (prefix);

        // Nothing of an earlier test's programs may still run in the prefix.
        if (! made)
            stopWineserver();

        if (made)
        {
            // A crash must not wait for a click: every later wine start would stall behind it.
            runAndRead ({ "wine", "reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f" });
            for (auto program : { "zenor-windows-probe.exe", "zenor-updater.com", "zenor-updater.exe" })
                for (auto service : { "winusb", "setupapi" })
                    runAndRead ({ "wine", "reg", "add", juce::String ("HKCU\\Software\\Wine\\AppDefaults\\") + program + "\\DllOverrides", "/v",
                                  service, "/d", "native,builtin", "/f" });
        }

        const auto system = prefix.getChildFile ("drive_c/windows/system32");
        const auto standIns = windowsBuild.getChildFile ("tests/windows");
        standIns.getChildFile ("winusb.dll").copyFileTo (system.getChildFile ("winusb.dll"));
        standIns.getChildFile ("setupapi.dll").copyFileTo (system.getChildFile ("setupapi.dll"));
        juce::File ("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/setupapi.dll").copyFileTo (system.getChildFile ("wine_setupapi.dll"));

        devices.deleteRecursively();
        devices.createDirectory();
        dump.deleteRecursively();
        setenv ("ZENOR_STANDIN_FOLDER", "C:\\devices", 1);
        setenv ("ZENOR_STANDIN_DUMP", "C:\\dump", 1);
    }

    ~WineWithDevices()
    {
        stopWineserver();
        for (auto name : { "ZENOR_STANDIN_FOLDER", "ZENOR_STANDIN_DUMP", "ZENOR_STANDIN_DEVICES", "ZENOR_STANDIN_AT_ONCE" })
            unsetenv (name);
    }

    /// The prefix's %LOCALAPPDATA%, as a folder here; `said` gets what wine printed on the way,
    /// for a failure message.
    static juce::File localAppData (juce::String& said)
    {
        const auto echoed = runWithin ({ "wine", "cmd", "/c", "echo", "%LOCALAPPDATA%" }, 60000, ChildStreams::outputOnly);
        const auto converted = runWithin ({ "winepath", "-u", echoed.output.trim() }, 60000, ChildStreams::outputOnly);
        said = "wine cmd /c echo %LOCALAPPDATA% (exit code " + juce::String (echoed.exitCode) + "): " + echoed.describe (60000)
               + "\nwinepath -u (exit code " + juce::String (converted.exitCode) + "): " + converted.describe (60000);
        return juce::File (converted.output.trim());
    }

    /// Presents these devices (zenor-devsim's syntax); those in `unplugged` are listed by
    /// SetupAPI but have no file behind their path.
    void present (const juce::StringArray& choices, const juce::StringArray& unplugged = {})
    {
        setenv ("ZENOR_STANDIN_DEVICES", choices.joinIntoString (";").toRawUTF8(), 1);
        for (const auto& choice : choices)
        {
            const auto serial = choice.fromFirstOccurrenceOf ("serial=", false, false).upToFirstOccurrenceOf (",", false, false);
            if (! unplugged.contains (serial))
                devices.getChildFile ("usb#vid_7b3d&pid_4f62#" + serial + "#{72b7fc1c-2485-2485-81e4-910f74bd7358}").create();
        }
    }

    juce::MemoryBlock dumped (const juce::String& path) const
    {
        juce::MemoryBlock block;
        dump.getChildFile (path).loadFileAsData (block);
        return block;
    }

    const juce::File prefix { windowsBuild.getChildFile ("wine-prefix-devices") };
    const juce::File devices { prefix.getChildFile ("drive_c/devices") };
    const juce::File dump { prefix.getChildFile ("drive_c/dump") };
};

juce::MemoryBlock probePattern (size_t size)
{
    juce::MemoryBlock block (size);
    for (size_t i = 0; i < size; ++i)
        static_cast<uint8_t*> (block.getData())[i] = static_cast<uint8_t> (i * 7 + (i >> 9));
    return block;
}

/// Random bytes served as the newest Brio firmware (version 7.1).
juce::MemoryBlock offerFirmware (TestSupport::NginxCatalogue& server, size_t size, int seed)
{
    juce::MemoryBlock image (size);
    juce::Random (seed).fillBitsRandomly (image.getData(), image.getSize());
    server.setAnswer ("TK7M", "[{\"version\": \"7.1\", \"firmware\": {\"url\": \"" + server.addImage ("fw.bin", image) + "\"}}]");
    return image;
}

bool holds (const juce::MemoryBlock& memory, const juce::MemoryBlock& image)
{
    return memory.getSize() >= image.getSize() && std::memcmp (memory.getData(), image.getData(), image.getSize()) == 0;
}
} // namespace

// The Windows device layer (SetupAPI enumeration, WinUSB transfers with overlapped records,
// time-outs through WinUsb_AbortPipe) against the simulated Brio behind the stand-ins.
TEST (WindowsDevices, TheRpcLayerFindsOpensAndProgramsDevices)
{
    const struct
    {
        const char* name;
        juce::StringArray devices;
        juce::StringArray unplugged;
        juce::StringArray probe;
        juce::StringArray expected;   ///< report lines
        bool atOnce = false;
        bool patternWritten = false;  ///< B1's first range holds the probe's pattern afterwards
    } cases[] = {
        { "no device", {}, {}, { "--devices" }, { "winusb: stand-in", "setupapi: stand-in", "rpc devices: 0" } },
        { "one device: identity and layout", { "brio:serial=B1" }, {}, { "--devices" },
          { "device 0: 7B3D:4F62 0.1.0.2 B1", "device 0 layout: PageSize: 256 WORDs FW:00000000..00100000 SB:00100000..02000000", "rpc devices: 1" } },
        { "two devices", { "brio:serial=B1", "brio:serial=B2,release=0x0200,page-words=128" }, {}, { "--devices" },
          { "device 0: 7B3D:4F62 0.1.0.2 B1", "device 1: 7B3D:4F62 0.2.0.0 B2", "device 1 layout: PageSize: 128 WORDs", "rpc devices: 2" } },
        // The enumerator passes over a listed interface it cannot open (an unplugged device).
        { "a listed path without a device behind it", { "brio:serial=B1", "brio:serial=B2" }, { "B1" }, { "--devices" },
          { "device 0: 7B3D:4F62 0.1.0.2 B2", "rpc devices: 1" } },
        { "pages written, transfers pending first", { "brio:serial=B1" }, {}, { "--write", "70000", "3000" }, { "write: succeeded" }, false, true },
        { "pages written, transfers done at once", { "brio:serial=B1" }, {}, { "--write", "70000", "3000" }, { "write: succeeded" }, true, true },
        { "a device that never answers: aborted after the time-out", { "brio:serial=B1,hang-command=0x1003" }, {}, { "--write", "70000", "1000" },
          { "write: failed" } },
        { "a short reply", { "brio:serial=B1,short-reply-command=0x1003" }, {}, { "--write", "70000", "3000" }, { "write: failed" } },
        { "a stalled pipe", { "brio:serial=B1,stall-command=0x1003" }, {}, { "--write", "70000", "3000" }, { "write: failed" } },
        { "a device that vanishes", { "brio:serial=B1,vanish-after=20" }, {}, { "--write", "70000", "3000" }, { "write: failed" } },
        { "a refused write", { "brio:serial=B1,refuse-command=0x1003,refuse-from=2" }, {}, { "--write", "70000", "3000" }, { "write: failed" } },
    };

    WineWithDevices wine;
    const auto probe = windowsBuild.getChildFile ("tests/windows/zenor-windows-probe.exe").getFullPathName();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        wine.devices.deleteRecursively();
        wine.devices.createDirectory();
        wine.dump.deleteRecursively();
        wine.present (c.devices, c.unplugged);
        setenv ("ZENOR_STANDIN_AT_ONCE", c.atOnce ? "1" : "0", 1);

        juce::StringArray command { "wine", probe };
        command.addArray (c.probe);
        // A row takes seconds: one that hangs is ended well inside the test's own time-out.
        const auto run = runWithin (command, 45000, ChildStreams::outputOnly);
        EXPECT_TRUE (run.finished) << run.describe (45000);
        const auto& output = run.output;

        for (const auto& line : c.expected)
            EXPECT_TRUE (output.contains (line)) << line << "\n" << output;

        if (c.patternWritten)
            EXPECT_TRUE (holds (wine.dumped ("B1/range0.bin"), probePattern (70000))) << output;
    }
}

// A whole Brio firmware update through the console companion under wine: the catalogue on
// loopback through the Windows network stack, the image into the simulated device.
TEST (WindowsDevices, TheConsoleCompanionUpdatesABrio)
{
    TestSupport::NginxCatalogue server;
    ASSERT_TRUE (server.isRunning());
    const auto image = offerFirmware (server, 90001, 5);

    const struct
    {
        const char* name;
        const char* device;
        int exitCode;
        bool written;
    } cases[] = {
        { "updated", "brio:serial=B1", 0, true },
        { "a refused write fails with the device-failure code", "brio:serial=B1,refuse-command=0x1003,refuse-from=1", 8, false },
    };

    WineWithDevices wine;
    setenv ("ZENOR_NETWORK_STATE", "online", 1);
    const auto updater = windowsBuild.getChildFile ("app/zenor-updater.com").getFullPathName();

    // The prefix's history starts afresh: afterwards it holds this test's updates alone.
    juce::String said;
    const auto localAppData = WineWithDevices::localAppData (said);
    ASSERT_TRUE (localAppData.isDirectory()) << said;
    localAppData.getChildFile ("ZenorProgrammer").deleteRecursively();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        wine.devices.deleteRecursively();
        wine.devices.createDirectory();
        wine.dump.deleteRecursively();
        wine.present ({ c.device });

        const auto run = runWithin ({ "wine", updater, "--update", "firmware", "--yes", "--catalogue", server.baseUrl() }, 120000);
        ASSERT_TRUE (run.finished) << run.describe (120000);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_EQ (holds (wine.dumped ("B1/range0.bin"), image), c.written) << run.output;
    }

    unsetenv ("ZENOR_NETWORK_STATE");

    // Newest first: the refused write, then the update.
    const auto history = runWithin ({ "wine", updater, "--history" }, 120000, ChildStreams::outputOnly);
    ASSERT_TRUE (history.finished) << history.describe (120000);
    EXPECT_EQ (history.exitCode, 0) << history.output;
    const auto lines = juce::StringArray::fromLines (history.output.trim());
    ASSERT_EQ (lines.size(), 2) << history.output;
    EXPECT_TRUE (lines[0].endsWith ("failed")) << history.output;
    EXPECT_TRUE (lines[1].endsWith ("updated")) << history.output;
    EXPECT_TRUE (localAppData.getChildFile ("ZenorProgrammer/history.sqlite").existsAsFile());
}

namespace
{
/// What the screen shows inside the window: wine draws a window where capturing the window
/// alone does not reach, so the whole screen is taken and cut to the window's place.
juce::Image screenOfWindow (const juce::String& window, const juce::String& artefactName)
{
    const auto geometry = runAndRead ({ "xdotool", "getwindowgeometry", "--shell", window });
    juce::StringPairArray values;
    for (const auto& line : juce::StringArray::fromLines (geometry))
        values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

    const juce::Rectangle<int> area (values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(),
                                     values["HEIGHT"].getIntValue());
    auto file = artefactsFolder().getChildFile (artefactName + ".png");
    file.getParentDirectory().createDirectory();
    runAndRead ({ "import", "-window", "root", "-crop",
                  juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+" + juce::String (area.getX()) + "+"
                      + juce::String (area.getY()),
                  "+repage", file.getFullPathName() });
    return juce::ImageFileFormat::loadFrom (file);
}

void click (const juce::String& window, int x, int y)
{
    runAndRead ({ "xdotool", "mousemove", "--window", window, juce::String (x), juce::String (y), "click", "1" });
}
} // namespace

// A whole Brio firmware update through the Windows updater's window under wine, clicked as a
// user would; every step's screen is kept. The window must show each new state by itself
// (wine gives no display refresh signal: the dialog paints without it).
TEST (WindowsDevices, TheWindowUpdatesABrio)
{
    TestSupport::NginxCatalogue server;
    ASSERT_TRUE (server.isRunning());
    const auto image = offerFirmware (server, 200001, 9);

    WineWithDevices wine;
    wine.present ({ "brio:serial=B1" });
    setenv ("ZENOR_NETWORK_STATE", "online", 1);

    juce::ChildProcess updater;
    ASSERT_TRUE (updater.start (juce::StringArray { "wine", windowsBuild.getChildFile ("app/zenor-updater.exe").getFullPathName(), "--catalogue",
                                                    server.baseUrl(), "--language", "zh" },
                                0));
    const auto window = findWindow ("ZENOR-Prog-Demo", 60);
    ASSERT_TRUE (window.isNotEmpty()) << "no window appeared";
    juce::Thread::sleep (4000);
    const juce::String shots ("windows-walkthrough/");

    // The device was found after the window's first picture: the window shows it.
    auto found = screenOfWindow (window, shots + "1-device-found");
    EXPECT_EQ (countPixels (found, { 230, 318, 120, 26 }, juce::Colours::white, 60), 0) << "still the picture of no device";
    EXPECT_GT (countPixels (found, { 32, 50, 368, 24 }, juce::Colours::white, 60), 20) << "the device's name";

    // The target box takes the keyboard: its first item is the firmware.
    click (window, 215, 132);
    juce::Thread::sleep (1000);
    runAndRead ({ "xdotool", "key", "Escape" });
    juce::Thread::sleep (300);
    runAndRead ({ "xdotool", "key", "Down" });

    // 升级 turns dark once the image is fetched.
    juce::Image fetched;
    for (int i = 0; i < 60; ++i)
    {
        juce::Thread::sleep (500);
        fetched = screenOfWindow (window, shots + "2-image-fetched");
        if (fetched.isValid() && isClose (fetched.getPixelAt (440, 312), juce::Colour (0xFF263238), 16))
            break;
    }
    ASSERT_TRUE (isClose (fetched.getPixelAt (440, 312), juce::Colour (0xFF263238), 16)) << "升级 never became ready";

    click (window, 491, 312);
    juce::Thread::sleep (1500);
    screenOfWindow (window, shots + "3-confirmation");
    runAndRead ({ "xdotool", "key", "Return" });

    // The result: a dark green bar.
    juce::Image result;
    for (int i = 0; i < 60; ++i)
    {
        juce::Thread::sleep (500);
        result = screenOfWindow (window, shots + "4-result");
        if (countPixels (result, { 40, 345, 520, 14 }, juce::Colour (0xFF006400), 10) > 4000)
            break;
    }
    EXPECT_GT (countPixels (result, { 40, 345, 520, 14 }, juce::Colour (0xFF006400), 10), 4000) << "no result shown";

    updater.kill();
    stopWineserver();
    unsetenv ("ZENOR_NETWORK_STATE");
    EXPECT_TRUE (holds (wine.dumped ("B1/range0.bin"), image)) << "the device's memory";
}
