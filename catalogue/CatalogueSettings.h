#pragma once

#include <juce_core/juce_core.h>

/// Where the catalogue lives: the command line's --catalogue wins, then the setting
/// "CatalogueBaseUrl", then the address the updater was built with.
namespace CatalogueSettings
{
inline constexpr const char* settingKey = "CatalogueBaseUrl";

juce::String builtInBaseUrl();

/// The --catalogue URL of a command line, or empty.
juce::String baseUrlFromCommandLine (const juce::StringArray& arguments);

/// Remembers the command line's choice for the rest of the run.
void setCommandLineBaseUrl (const juce::String& url);

juce::String resolveBaseUrl (const juce::String& settingValue);
} // namespace CatalogueSettings
