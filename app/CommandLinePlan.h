#pragma once

#include "CommandLineArguments.h"
#include "CommandLineTerminal.h"

#include <ConnectedDevices.h>

#include <string>
#include <vector>

/// An update from the command line: choose the devices, fetch each model's image once, run
/// every device, and judge each outcome into an exit code.
namespace CommandLine
{
/// The device library and libusb, opened for the time of one command.
class DeviceAccess
{
public:
    DeviceAccess();
    ~DeviceAccess();

    std::vector<ConnectedDevices::Device> list() const;

    ZenorRpc* root = nullptr;
    libusb_context* context = nullptr;

    JUCE_DECLARE_NON_COPYABLE (DeviceAccess)
};

/// How one device's update ended.
struct DeviceResult
{
    std::string id, serial, family;
    std::string imageName;    ///< " TK7M 7.1" as the catalogue names it; empty without an image
    std::string imageVersion; ///< empty without an image
    std::string imageSha256;  ///< of the bytes written; empty without an image
    double seconds = 0.0;
    int code = success;
    std::string message;
    bool incomplete = false; ///< stopped part-way: the device holds part of the image
};

struct UpdateReport
{
    int code = success;
    std::string error;                 ///< why the update ended before any device was run
    std::vector<DeviceResult> devices; ///< every device chosen, once the runs were reached
    bool single = true;                ///< one device was asked for (no --all, or just one there)
};

/// Ctrl-C, a service manager's SIGTERM and a closed terminal all stop an update the same way:
/// before any device is written it ends with a report; during the runs, between blocks (or
/// after a device's closing steps once it holds its whole image).
void stopOnSignals();

/// The update the options ask for, with its messages and progress on the terminal.
UpdateReport update (const Options& options, Terminal& terminal);

/// "1-4.2  SERIAL  Brio RPC update-mode version ...": a device as --list shows it.
std::string deviceLine (const ConnectedDevices::Device& device);

/// 0 when every device was updated; the first failing device's code when none was; and
/// partlyUpdated when some were and some were not.
int overallCode (const std::vector<DeviceResult>& devices);
} // namespace CommandLine
