#pragma once

// The --device DEVICE of zenor-devsim: "brio" or "reed-max", optionally followed by
// ":key=value,key=value".

#include "BrioDevice.h"
#include "ReedMaxDevice.h"

#include <string>
#include <variant>

namespace devsim
{
using DeviceChoice = std::variant<BrioOptions, ReedMaxOptions>;

/// The parsed options, or an error message naming what is wrong.
std::variant<DeviceChoice, std::string> parseDeviceChoice (const std::string& text);

/// Every kind and option, for --help.
const char* deviceChoiceHelp();
} // namespace devsim
