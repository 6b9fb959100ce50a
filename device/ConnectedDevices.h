#pragma once

// Every connected device the updater can program, each with an identifier the user can pass
// back, and one update run per device that owns its handle: for updating several at once.

#include "Discovery.h"
#include "RpcProgrammingRun.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace ConnectedDevices
{
enum class Family
{
    brio,
    reedMax,
};

enum class Mode
{
    rpcUpdate,  ///< a Brio in its update mode, on the RPC pipes
    dfuNormal,  ///< a Reed Max in its normal mode: a run switches it into DFU mode first
    dfuUpdate,  ///< a Reed Max already in DFU mode
};

struct Range
{
    std::string name;
    uint32_t start = 0;
    uint32_t end = 0;
};

struct Device
{
    Family family = Family::brio;
    Mode mode = Mode::rpcUpdate;
    std::string portPath; ///< "1-4.2"; empty where the platform does not tell
    std::string serial;   ///< empty when the device has none
    std::string listedId; ///< "usb-2": the ID of a device with neither port path nor serial number
    uint16_t release = 0;
    std::vector<Range> ranges;

    /// The port path, or the serial number where there is no port path, or else its place
    /// in the list ("usb-1", on Windows for a Brio without a serial number).
    std::string id() const;

    /// True when the text is this device's port path, its serial number or its listed ID.
    bool answersTo (const std::string& text) const;

    /// "Brio" or "Reed Max": the family as the catalogue knows it.
    const char* familyName() const;

    /// "rpc-update", "dfu-normal" or "dfu-update".
    const char* modeName() const;

    /// "Brio RPC update-mode version 0.1.0.2 ranges FW:...": family, protocol, mode, version.
    juce::String describe() const;
};

/// The connected devices: RPC devices in the library's order, then Reed Max devices in bus
/// and port order. Listing opens devices to read them but switches none.
std::vector<Device> list (ZenorRpc* root, libusb_context* context);

/// How far one run has come, for a display on another thread.
struct Status
{
    enum Phase
    {
        waiting,
        switching, ///< a Reed Max on its way into DFU mode
        writing,
        finished,
    };

    std::atomic<int> phase { waiting };
    RpcProgramming::Progress progress; ///< both families' runs report their fraction here
};

enum class Outcome
{
    succeeded,
    cancelled,   ///< stopped between blocks: the device holds part of the image
    refused,     ///< the image does not fit the device's memory range; nothing was written
    notOpened,   ///< the device could not be opened (unplugged, or used by another program)
    notBack,     ///< a Reed Max did not come back in DFU mode at its port in time
    failed,      ///< the device failed during the update: it holds part of the image
};

/// How long a Reed Max may take to come back in DFU mode after the mode switch.
constexpr int modeSwitchReturnMs = 10000;

struct RunOptions
{
    std::function<bool()> shouldStop;
    std::string* detail = nullptr; ///< the device's own reason for a failure, where it gives one
    std::function<void (const std::string&)> diagnostics; ///< the run's steps in words, from its thread
};

/// Writes the image into range rangeIndex of an RPC device opened with its programmer. The
/// run owns the objects and releases them.
Outcome runRpc (Discovery::RpcObjects objects, int rangeIndex, const juce::MemoryBlock& image, Status& status,
                const RunOptions& options);

/// Switches the Reed Max at this port into DFU mode (unless it is in it), waits for it to come
/// back at the same port, and downloads the image. Opens, owns and closes its own handles on
/// the caller's context.
Outcome runReedMax (libusb_context* context, const Device& device, const juce::MemoryBlock& image, Status& status,
                    const RunOptions& options);
} // namespace ConnectedDevices
