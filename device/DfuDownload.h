#pragma once

// USB DFU 1.1 download, as the Reed Max devices take it: the image in 2060-byte blocks of
// DFU_DNLOAD, each followed by DFU_GETSTATUS until the device is idle again; then the
// closing zero-length DNLOAD and the device's own completion request.

#include <libusb.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace Dfu
{
constexpr uint16_t blockSize = 2060;
constexpr uint8_t requestOut = 0x21;       // class, interface, host to device
constexpr uint8_t requestIn = 0xA1;        // class, interface, device to host
constexpr uint8_t dnload = 1;
constexpr uint8_t getStatus = 3;
constexpr uint8_t modeSwitchRequest = 0xF2;
constexpr uint8_t completionRequest = 0xF3;
constexpr unsigned transferTimeoutMs = 5000;
constexpr unsigned closingTransferTimeoutMs = 1000; ///< the closing requests: the device may reset as it completes
constexpr unsigned modeSwitchTimeoutMs = 1000;      ///< the device may leave the bus before it answers
constexpr int maxPollWaitMs = 3000;
constexpr int maxBusyMsPerBlock = 10000;            ///< one block may keep the device busy this long
constexpr int maxBusyMsPerRun = 20 * 60 * 1000;     ///< and all blocks of a run together this long
constexpr int cancelCheckMs = 50;                   ///< waits are cut into steps this long, checking for a cancel

/// DFU 1.1 device states (section 6.1.2) the download looks at.
enum State : uint8_t
{
    dfuIdle = 2, dfuDnloadSync = 3, dfuDnBusy = 4, dfuDnloadIdle = 5, dfuManifestSync = 6, dfuManifest = 7,
    dfuManifestWaitReset = 8, dfuError = 10,
};

struct Status
{
    uint8_t status = 0;
    int pollTimeoutMs = 0;
    uint8_t state = 0;
};

enum class Outcome
{
    succeeded,
    claimFailed,
    transferFailed,   ///< a block was not taken in full
    deviceError,      ///< the device reported an error status or the dfuERROR state
    noAnswer,         ///< GETSTATUS failed or the device stayed busy
    cancelled,
    emptyImage,
};

std::string describe (Outcome outcome);

struct Options
{
    std::function<bool()> cancelled;    ///< checked after each block, between status polls and during every wait
    int pauseBeforeClosingMs = 1000;
    std::function<void (const std::string&)> diagnostics; ///< lines for the standard output
};

/// Sends the image. The interface is claimed first; on return it is still claimed and the
/// handle open: releasing and closing are the caller's (it may reset as it completes).
/// A cancel ends the run within one transfer's time-out, at any point.
Outcome download (libusb_device_handle* handle, int interfaceNumber, const uint8_t* image, size_t size,
                  std::atomic<double>& progress, const Options& options);

/// The mode-switch request that sends a normal-mode device into DFU mode.
int sendModeSwitch (libusb_device_handle* handle, int interfaceNumber);
} // namespace Dfu
