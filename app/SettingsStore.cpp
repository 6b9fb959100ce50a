#include "SettingsStore.h"

namespace
{
constexpr const char* folderName = "ZenorProgrammer";
constexpr const char* fileName = "ZenorProgrammer.settings";

#if JUCE_LINUX
/// $XDG_CONFIG_HOME/ZenorProgrammer; the variable counts only when it holds an absolute path.
juce::File configurationFolder()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath (configured)
                          ? juce::File (configured)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile (folderName);
}
#endif
} // namespace

juce::PropertiesFile::Options makeSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ZenorProgrammer";
    options.filenameSuffix = ".settings";
    options.folderName = folderName;
#if JUCE_LINUX
    options.folderName = configurationFolder().getFullPathName();
#endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

bool moveEarlierSettings()
{
#if JUCE_LINUX
    const auto earlierFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (folderName);
    const auto earlier = earlierFolder.getChildFile (fileName);
    const auto current = makeSettingsOptions().getDefaultFile();

    // A file already in the new place is the one in use: the earlier one is left as it is.
    if (! earlier.existsAsFile() || current.exists())
        return true;

    if (! current.getParentDirectory().createDirectory())
        return false;

    // Copied beside its new place and renamed into it, then removed from the old: the settings
    // are whole in one place or the other at every moment, also across file systems.
    const auto partial = current.getSiblingFile (current.getFileName() + ".moving");

    if (! earlier.copyFileTo (partial) || ! partial.moveFileTo (current))
    {
        partial.deleteFile();
        return false;
    }

    earlier.deleteFile();
    earlierFolder.deleteFile(); // only when nothing else is left in it
#endif
    return true;
}
