#include <gtest/gtest.h>

#include "../support/StartupLook.h"

using namespace TestSupport;

namespace
{
/// The real updater, started with a home folder of its own and stopped at the end.
struct RunningUpdater
{
    explicit RunningUpdater (const juce::StringArray& arguments = {}, const juce::String& languageSetting = {})
    {
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

        if (languageSetting.isNotEmpty())
        {
            const auto settings = home.getChildFile (".config/ZenorProgrammer/ZenorProgrammer.settings");
            settings.getParentDirectory().createDirectory();
            settings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"Language\" val=\""
                                      + languageSetting + "\"/>\n</PROPERTIES>\n");
        }

        juce::StringArray command { ZENOR_UPDATER_PATH };
        command.addArray (arguments);
        started = process.start (command, 0);
    }

    ~RunningUpdater()
    {
        process.kill();
        process.waitForProcessToFinish (5000);
        home.deleteRecursively();
        unsetenv ("XDG_CONFIG_HOME");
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

// The option, then the setting, then the locale choose the window's language; in either the
// start-up window keeps its look, each text inside its control.
TEST (StartupLook, SpeaksTheLanguageTheOptionTheSettingOrTheLocaleChooses)
{
    const auto startupScreen = [] (const juce::StringArray& arguments, const juce::String& setting, const juce::String& name)
    {
        RunningUpdater updater (arguments, setting);
        auto window = updater.started ? findWindow ("ZENOR-Prog-Demo") : juce::String();
        if (window.isEmpty())
            return juce::Image();
        juce::Thread::sleep (700);
        return screenshotWindow (window, name);
    };

    const auto chinese = startupScreen ({ "--language", "zh" }, {}, "startup-chinese");
    ASSERT_TRUE (chinese.isValid()) << "no window appeared";

    const struct
    {
        const char* name;
        juce::StringArray arguments;
        const char* setting;
        const char* locale; ///< LC_ALL, which comes before every other locale variable
        bool english;
    } cases[] = {
        { "option-en", { "--language", "en" }, "", "C", true },
        { "setting-en", {}, "en", "C", true },
        { "locale-en", {}, "", "en_US.UTF-8", true },
        { "option-zh-before-setting-en", { "--language=zh" }, "en", "C", false },
        { "setting-zh-before-locale-en", {}, "zh", "en_US.UTF-8", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // LANGUAGE would be consulted before the locale: the machine's own must not decide.
        const auto before = juce::SystemStats::getEnvironmentVariable ("LC_ALL", {});
        const auto languageBefore = juce::SystemStats::getEnvironmentVariable ("LANGUAGE", {});
        setenv ("LC_ALL", c.locale, 1);
        setenv ("LANGUAGE", "", 1);
        const auto shot = startupScreen (c.arguments, c.setting, juce::String ("startup-") + c.name);
        setenv ("LC_ALL", before.toRawUTF8(), 1);
        setenv ("LANGUAGE", languageBefore.toRawUTF8(), 1);
        ASSERT_TRUE (shot.isValid()) << "no window appeared";
        expectStartupLook (shot);

        // "No device" and "User Guide" in English, "设备未连接" and "使用帮助" in Chinese.
        int different = 0;
        for (const auto area : { juce::Rectangle<int> (230, 320, 120, 24), juce::Rectangle<int> (230, 370, 120, 35) })
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    different += isClose (chinese.getPixelAt (x, y), shot.getPixelAt (x, y), 40) ? 0 : 1;

        if (c.english)
            EXPECT_GT (different, 200);
        else
            EXPECT_EQ (different, 0);
    }
}
