#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__SANITIZE_THREAD__)
 #include <sanitizer/common_interface_defs.h>
#endif

namespace
{
/// Tests run side by side each on an X display of their own: ctest names the one it handed
/// this test as "id:<number>,slots:1". Set before anything opens the display, and inherited by
/// the programs a test starts (the updater, xdotool, import, wine).
void takeTheDisplayCtestHandedOut()
{
    // ctest sets the count only when it hands out resources; a display left in the
    // environment by an earlier run is not this test's.
    const char* group = std::getenv ("CTEST_RESOURCE_GROUP_0_DISPLAY");
    if (std::getenv ("CTEST_RESOURCE_GROUP_COUNT") == nullptr || group == nullptr)
        return;

    const std::string text (group);
    const auto start = text.rfind ("id:", 0) == 0 ? 3u : std::string::npos;
    const auto end = text.find (',');
    if (start == std::string::npos || end == std::string::npos || end == start
        || text.find_first_not_of ("0123456789", start) != end)
    {
        std::fprintf (stderr, "ctest handed out a display this test cannot read: %s\n", group);
        std::exit (1);
    }
    ::setenv ("DISPLAY", (":" + text.substr (start, end - start)).c_str(), 1);
}
} // namespace

int main (int argc, char** argv)
{
    takeTheDisplayCtestHandedOut();

#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer reads the libraries' debug data the first time it symbolizes a report.
    // Done late, for a (suppressed) report raised on umockdev's thread while JUCE's shutdown
    // unloads libX11, it deadlocked: its walk over the loaded libraries holds the loader's list
    // lock and umockdev's preloaded lstat calls dlsym, which waits for the loader lock that
    // dlclose holds while it waits for the list lock. One symbolization here, before any other
    // thread exists, does that walk once and for all.
    char frame[256];
    __sanitizer_symbolize_pc (__builtin_return_address (0), "%p %F", frame, sizeof (frame));
#endif

    // Outside a real application JUCE installs no X error handlers, and Xlib's default one
    // ends the process on the first BadAtom; with no application instance JUCE sets its own.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

#if ! JUCE_WINDOWS
    // The updates the tests run, also in the programs they start, are recorded in a history
    // of their own, never in the user's.
    const auto stateFolder = juce::File::createTempFile ("state");
    stateFolder.createDirectory();
    ::setenv ("XDG_STATE_HOME", stateFolder.getFullPathName().toRawUTF8(), 1);
    const int result = RUN_ALL_TESTS();
    stateFolder.deleteRecursively();
    return result;
#else
    return RUN_ALL_TESTS();
#endif
}
