#pragma once

#include "CommandLineArguments.h"
#include "CommandLineTerminal.h"

#include <string>
#include <vector>

/// zenor-updater from a terminal or a script: the same discovery, catalogue and programming
/// engines as the dialog, without a window. The arguments are read by CommandLineArguments,
/// the update is carried out by CommandLinePlan, and everything shown goes through
/// CommandLineTerminal.
namespace CommandLine
{
/// True when the arguments ask for the command line rather than the dialog: any argument
/// but --catalogue (an unknown one too, which the command line reports).
bool wants (const std::vector<std::string>& arguments);

/// The arguments after the program's name, as the bytes they were given.
int run (const std::vector<std::string>& arguments);
} // namespace CommandLine
