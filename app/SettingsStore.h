#pragma once

#include <juce_data_structures/juce_data_structures.h>

/// The options of the per-user settings file: "ZenorProgrammer.settings" in a folder
/// "ZenorProgrammer" of the user's application-data folder (on Linux the desktop's
/// configuration folder, $XDG_CONFIG_HOME or ~/.config), XML, key names case-insensitive.
juce::PropertiesFile::Options makeSettingsOptions();

/// Linux: moves a settings file left by earlier versions in ~/ZenorProgrammer/ to where
/// makeSettingsOptions() keeps it, once: only when there is none there yet. False when a file
/// was to be moved and could not be.
bool moveEarlierSettings();
