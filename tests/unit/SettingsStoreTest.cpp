#include <gtest/gtest.h>

#include <SettingsStore.h>

#include "../support/MessageLoop.h"

#include <cstdlib>

namespace
{
/// Points the user's home at a fresh folder for the life of a test.
struct TemporaryHome
{
    TemporaryHome()
    {
        if (auto* home = std::getenv ("HOME"))
            previous = home;

        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File folder { juce::File::createTempFile ("home") };
    juce::String previous;
};
} // namespace

TEST (SettingsStore, KeyNamesIgnoreLetterCase)
{
    TemporaryHome home;
    juce::ApplicationProperties properties;
    properties.setStorageParameters (makeSettingsOptions());

    properties.getUserSettings()->setValue ("lastknownfilename", "/tmp/image.bin");

    EXPECT_EQ (properties.getUserSettings()->getValue ("LastKnownFilename"), "/tmp/image.bin");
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

    settings->setValue ("LastKnownFilename", "/data/firmware.bin");
    EXPECT_FALSE (file.existsAsFile());

    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return file.existsAsFile(); }, 4500));

    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    auto* entry = xml->getChildByAttribute ("name", "LastKnownFilename");
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->getStringAttribute ("val"), "/data/firmware.bin");
    properties.closeFiles();
}
