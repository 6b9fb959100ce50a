#pragma once

#include <juce_data_structures/juce_data_structures.h>

/// The options of the per-user settings file: "ZenorProgrammer.settings" in a folder
/// "ZenorProgrammer" of the user's application-data folder, XML, key names case-insensitive.
juce::PropertiesFile::Options makeSettingsOptions();
