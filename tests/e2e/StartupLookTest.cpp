#include <gtest/gtest.h>

#include "../support/Desktop.h"

using namespace TestSupport;

namespace
{
const juce::Colour background (0xFF495358);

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
    auto shot = screenshotWindow (window, "startup");
    ASSERT_TRUE (shot.isValid());
    ASSERT_EQ (shot.getWidth(), 600);
    ASSERT_EQ (shot.getHeight(), 440);

    const juce::Rectangle<int> picture (170, 50, 250, 250);
    const juce::Rectangle<int> notConnected (230, 320, 120, 24);
    const juce::Rectangle<int> usageHelp (230, 370, 120, 35);

    // Outside the three visible controls there is only the background.
    int foreign = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            if (! picture.contains (x, y) && ! notConnected.contains (x, y) && ! usageHelp.contains (x, y))
                foreign += isClose (shot.getPixelAt (x, y), background, 2) ? 0 : 1;
    EXPECT_EQ (foreign, 0);

    // The picture: the dark disc fills most of its box, with the white plug and cyan marks.
    EXPECT_GT (countPixels (shot, picture, juce::Colour (0xFF1E272C), 10), 250 * 250 / 3);
    EXPECT_GT (countPixels (shot, picture, juce::Colours::white, 10), 2000);
    EXPECT_GT (countPixels (shot, picture, juce::Colour (0xFF00E5FF), 30), 300);

    // "设备未连接" in white, and "使用帮助" in cyan on its white button.
    EXPECT_GT (countPixels (shot, notConnected, juce::Colours::white, 60), 150);
    EXPECT_GT (countPixels (shot, usageHelp, juce::Colours::white, 10), 120 * 35 / 2);
    EXPECT_GT (countPixels (shot, usageHelp, juce::Colour (0xFF00EAFF), 60), 80);
}
