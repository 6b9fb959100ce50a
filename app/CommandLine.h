#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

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

/// True when the arguments ask for the command line rather than the dialog: any argument
/// but --catalogue (an unknown one too, which the command line reports).
bool wants (const std::vector<std::string>& arguments);

/// The arguments after the program's name, as the bytes they were given.
int run (const std::vector<std::string>& arguments);

/// What a process does first, before any output: a closed output pipe makes a write fail
/// instead of ending the process in the middle of a run.
void prepareProcess();

/// Text for the terminal: control characters (C0, DEL, C1) written as \xNN escapes, so that
/// names, versions and error texts from a device or a server cannot steer the terminal.
std::string printable (const juce::String& text);
} // namespace CommandLine
