#pragma once

// What the test asks the stand-in services to present, from the environment:
//   ZENOR_STANDIN_DEVICES  devices in zenor-devsim's syntax, separated by ';' (brio only)
//   ZENOR_STANDIN_FOLDER   the Windows folder of the device files: a device is plugged in while
//                          the file named like its interface path is there
//   ZENOR_STANDIN_DUMP     where each device's memory and commands go when the program ends
//   ZENOR_STANDIN_AT_ONCE  1: transfers with an OVERLAPPED complete before the call returns

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace StandIn
{
inline std::string environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? value : "";
}

inline std::vector<std::string> deviceChoices()
{
    std::vector<std::string> choices;
    std::stringstream stream (environment ("ZENOR_STANDIN_DEVICES"));
    for (std::string choice; std::getline (stream, choice, ';');)
        if (! choice.empty())
            choices.push_back (choice);
    return choices;
}

/// The serial number a choice gives its device ("BRIO0001" unless it names one).
inline std::string serialOf (const std::string& choice)
{
    const auto at = choice.find ("serial=");
    if (at == std::string::npos)
        return "BRIO0001";
    const auto end = choice.find (',', at);
    return choice.substr (at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

/// The interface path of a device, as SetupAPI gives it.
inline std::string interfacePath (const std::string& serial)
{
    return environment ("ZENOR_STANDIN_FOLDER") + "\\usb#vid_7b3d&pid_4f62#" + serial + "#{72b7fc1c-2485-2485-81e4-910f74bd7358}";
}
} // namespace StandIn
