#include <gtest/gtest.h>

#include "../support/StartupLook.h"

using namespace TestSupport;

namespace
{
/// The real updater, started with a home folder of its own and stopped at the end.
struct RunningUpdater
{
    RunningUpdater()
    {
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        started = process.start (juce::StringArray { ZENOR_UPDATER_PATH }, 0);
    }

    ~RunningUpdater()
    {
        process.kill();
        home.deleteRecursively();
    }

    juce::File home { juce::File::createTempFile ("updater-home") };
    juce::ChildProcess process;
    bool started = false;
};
} // namespace

TEST (StartupLook, ShowsOnlyThePictureTheNotConnectedTextAndTheHelpButton)
{
    RunningUpdater updater;
    ASSERT_TRUE (updater.started);

    auto window = findWindow ("ZENOR-Prog-Demo");
    ASSERT_TRUE (window.isNotEmpty()) << "no window appeared";

    // Let the first paint settle.
    juce::Thread::sleep (700);
    expectStartupLook (screenshotWindow (window, "startup"));
}
