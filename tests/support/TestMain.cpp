#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
 #include <sanitizer/common_interface_defs.h>
#endif

namespace
{
/// Tests run side by side, each on an X display of its own: the test command starts several
/// (their numbers in ZENOR_DISPLAYS) and each test process holds a lock on the one it takes
/// until it ends. Set before anything opens the display, and inherited by the programs a test
/// starts (the updater, xdotool, import, wine); the lock is not (it closes on exec).
void takeAFreeDisplay (int argc, char** argv)
{
    const char* listed = std::getenv ("ZENOR_DISPLAYS");
    if (listed == nullptr)
        return;

    // ctest's listing of the tests opens no window, and must not wait for a display.
    for (int i = 1; i < argc; ++i)
        if (std::string (argv[i]) == "--gtest_list_tests")
            return;

    std::vector<std::string> numbers;
    std::istringstream words (listed);
    for (std::string word; words >> word;)
    {
        if (word.find_first_not_of ("0123456789") != std::string::npos)
        {
            std::fprintf (stderr, "ZENOR_DISPLAYS holds a display number this test cannot read: %s\n", word.c_str());
            std::exit (1);
        }
        numbers.push_back (word);
    }

    // With one display, tests run side by side take turns on it.
    if (numbers.empty())
        return;

    const auto waitStarted = std::chrono::steady_clock::now();
    bool said = false;

    for (;;)
    {
        for (const auto& number : numbers)
        {
            // Read-only is enough to lock. The file is made only when missing: a file another
            // user's run left in /tmp opens read-only where creating over it is refused.
            const auto path = "/tmp/zenor-tests-display-" + number + ".lock";
            int lock = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
            if (lock < 0 && errno == ENOENT)
                lock = ::open (path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);

            if (lock < 0)
            {
                std::fprintf (stderr, "cannot open %s to take display :%s: %s\n", path.c_str(), number.c_str(), std::strerror (errno));
                std::exit (1);
            }

            if (::flock (lock, LOCK_EX | LOCK_NB) == 0)
            {
                ::setenv ("DISPLAY", (":" + number).c_str(), 1);
                return; // held until the process ends
            }
            ::close (lock);
        }

        // More tests at once than displays (ctest -j above their number) wait their turn.
        if (! said && std::chrono::steady_clock::now() - waitStarted > std::chrono::seconds (2))
        {
            std::fprintf (stderr, "waiting for a free display of ZENOR_DISPLAYS (%s)\n", listed);
            said = true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
}
} // namespace

int main (int argc, char** argv)
{
    takeAFreeDisplay (argc, argv);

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
