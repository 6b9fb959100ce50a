#pragma once

#include <SettingsStore.h>

namespace TestSupport
{
/// The application's settings store, kept in a folder of its own for the life of a test.
struct TemporarySettings
{
    TemporarySettings()
    {
        folder.createDirectory();
        options = makeSettingsOptions();
        options.folderName = folder.getFullPathName();
        properties.setStorageParameters (options);
    }

    ~TemporarySettings()
    {
        properties.closeFiles();
        folder.deleteRecursively();
    }

    juce::File folder { juce::File::createTempFile ("settings") };
    juce::PropertiesFile::Options options;
    juce::ApplicationProperties properties;
};
} // namespace TestSupport
