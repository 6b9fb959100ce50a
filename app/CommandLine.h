#pragma once

#include <juce_core/juce_core.h>

/// zenor-updater from a terminal or a script: the same discovery, catalogue and programming
/// engines as the dialog, without a window.
namespace CommandLine
{
enum ExitCode
{
    success = 0,
    usageError = 2,
    noDevice = 3,
    severalDevices = 4,
    noNetwork = 5,
    catalogueFailure = 6,
    verificationFailure = 7,
    deviceFailure = 8,
    cancelled = 9,
    partlyUpdated = 10, ///< several devices: some were updated, some were not
};

const char* usage();

/// True when the arguments ask for the command line rather than the dialog.
bool wants (const juce::StringArray& arguments);

int run (const juce::StringArray& arguments);

/// Text for the terminal: control characters (C0, DEL, C1) written as \xNN escapes, so that
/// names, versions and error texts from a device or a server cannot steer the terminal.
std::string printable (const juce::String& text);
} // namespace CommandLine
