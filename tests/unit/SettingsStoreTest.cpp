/*
 * Runs the settings code against a throwaway home folder, so the user's own settings are not
 * touched. TemporaryHome redirects the environment first, then ApplicationProperties is set up
 * with makeSettingsOptions and opens its file below that folder. The tests cover key lookup, the
 * delayed save and the move of a file from its earlier place. The environment belongs to the whole
 * process, so these tests must not run side by side within one process.
 */
#include <gtest/gtest.h>

#include <SettingsStore.h>

#include "../support/MessageLoop.h"

#include <cstdlib>

namespace
{
/// Points the user's home at a fresh folder for the life of a test.
struct TemporaryHome
{
    // The old values are copied into strings before setenv runs, because the pointers from getenv
    // may not survive a change of the environment. XDG_CONFIG_HOME is removed since it would
    // otherwise take the place of .config below the new home.
    TemporaryHome()
    {
        if (auto* home = std::getenv ("HOME"))
            previous = home;

        if (auto* configuration = std::getenv ("XDG_CONFIG_HOME"))
            previousConfiguration = configuration;

        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
    }

    ~TemporaryHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        // An empty string stands for a variable that was not set. In that case nothing is done
        // here, so a test that sets XDG_CONFIG_HOME has to unset it itself.
        if (previousConfiguration.isNotEmpty())
            setenv ("XDG_CONFIG_HOME", previousConfiguration.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    // createTempFile only picks an unused name; the constructor makes the folder.
    juce::File folder { juce::File::createTempFile ("home") };
    juce::String previous, previousConfiguration;
};
} // namespace

TEST (SettingsStore, KeyNamesIgnoreLetterCase)
{
    TemporaryHome home;
    juce::ApplicationProperties properties;
    properties.setStorageParameters (makeSettingsOptions());

    properties.getUserSettings()->setValue ("lastknownfilename", "/tmp/image.bin");

    EXPECT_EQ (properties.getUserSettings()->getValue ("LastKnownFilename"), "/tmp/image.bin");
    // Closing writes a pending change and lets go of the file while the temporary folder still
    // exists.
    properties.closeFiles();
}

TEST (SettingsStore, AChangeReachesTheFileAfterTheSaveDelay)
{
    TemporaryHome home;
    juce::ApplicationProperties properties;
    properties.setStorageParameters (makeSettingsOptions());

    auto* settings = properties.getUserSettings();
    const auto file = settings->getFile();
    EXPECT_EQ (file.getFileName(), "ZenorProgrammer.settings");
    EXPECT_EQ (file.getParentDirectory().getFileName(), "ZenorProgrammer");
    EXPECT_EQ (file.getParentDirectory().getParentDirectory(), home.folder.getChildFile (".config"))
        << "the desktop's configuration folder, not a visible folder in the home";

    settings->setValue ("LastKnownFilename", "/data/firmware.bin");
    // setValue changes only memory and starts the save timer, so there is no file yet. The timer
    // fires from the message loop, which is why the wait below runs the loop instead of sleeping.
    EXPECT_FALSE (file.existsAsFile());

    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return file.existsAsFile(); }, 4500));

    // The file is parsed directly, because asking the settings object would return the value in
    // memory even if the save had gone wrong.
    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    auto* entry = xml->getChildByAttribute ("name", "LastKnownFilename");
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->getStringAttribute ("val"), "/data/firmware.bin");
    properties.closeFiles();
}

TEST (SettingsStore, AnEarlierSettingsFileMovesOnceAndNothingIsLost)
{
    struct Case
    {
        const char* name;
        bool earlier, current;
        const char* configHome; ///< XDG_CONFIG_HOME below the home; null: unset
        const char* expected;   ///< what the settings in use hold afterwards
        bool earlierLeft;
    };

    const Case cases[] = {
        { "earlier file only", true, false, nullptr, "earlier", false },
        { "earlier file only, configuration folder set", true, false, "conf", "earlier", false },
        { "current file only", false, true, nullptr, "current", false },
        { "both: the current one wins, the earlier one is left alone", true, true, nullptr, "current", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryHome home;
        // Comes after TemporaryHome, whose constructor removes the variable and whose folder the
        // path needs.
        if (c.configHome != nullptr)
            setenv ("XDG_CONFIG_HOME", home.folder.getChildFile (c.configHome).getFullPathName().toRawUTF8(), 1);

        const auto earlier = home.folder.getChildFile ("ZenorProgrammer/ZenorProgrammer.settings");
        const auto current = home.folder.getChildFile (c.configHome != nullptr ? c.configHome : ".config")
                                 .getChildFile ("ZenorProgrammer/ZenorProgrammer.settings");
        // Writes the XML layout that PropertiesFile reads, with the origin of the file as the
        // value, so the value found later tells which file won.
        const auto settingsHolding = [] (const char* value)
        {
            return juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"LastKnownFilename\" val=\"")
                   + value + "\"/>\n</PROPERTIES>\n";
        };

        // create also makes the missing parent folders, which replaceWithText needs.
        if (c.earlier)
            ASSERT_TRUE (earlier.create() && earlier.replaceWithText (settingsHolding ("earlier")));
        if (c.current)
            ASSERT_TRUE (current.create() && current.replaceWithText (settingsHolding ("current")));

        // The move has to come before getUserSettings, which loads the file when it is first
        // called. With both files present the call still reports success, though nothing is moved.
        EXPECT_TRUE (moveEarlierSettings());
        EXPECT_TRUE (moveEarlierSettings()) << "a second start changes nothing";

        juce::ApplicationProperties properties;
        properties.setStorageParameters (makeSettingsOptions());
        EXPECT_EQ (properties.getUserSettings()->getFile(), current);
        EXPECT_EQ (properties.getUserSettings()->getValue ("LastKnownFilename"), c.expected);
        properties.closeFiles();

        EXPECT_EQ (earlier.existsAsFile(), c.earlierLeft);
        EXPECT_EQ (earlier.getParentDirectory().exists(), c.earlierLeft) << "an emptied earlier folder is removed";
        if (c.earlierLeft)
            EXPECT_TRUE (earlier.loadFileAsString().contains ("earlier"));
        // The destructor of TemporaryHome would leave the variable set if it was unset before, and
        // the next case would then save it as the previous value.
        unsetenv ("XDG_CONFIG_HOME");
    }
}
