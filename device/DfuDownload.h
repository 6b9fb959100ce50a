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
constexpr int maxManifestMs = 10000;                ///< manifestation may keep the device busy this long
constexpr int cancelCheckMs = 50;                   ///< waits are cut into steps this long, checking for a cancel

/// DFU 1.1 device states (section 6.1.2) the download looks at.
enum State : uint8_t
{
    dfuIdle = 2, dfuDnloadSync = 3, dfuDnBusy = 4, dfuDnloadIdle = 5, dfuManifestSync = 6, dfuManifest = 7,
    dfuManifestWaitReset = 8, dfuError = 10,
};

/// DFU 1.1 bStatus values (section 6.1.2).
constexpr uint8_t statusOk = 0x00;
constexpr uint8_t errStalledPkt = 0x0F;

/// The names DFU 1.1 gives a bStatus and a bState ("errVERIFY", "dfuERROR"); a value it does
/// not define reads as "status 0x42" or "state 42".
std::string statusName (uint8_t status);
std::string stateName (uint8_t state);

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

/// What the device last said about itself in a GETSTATUS answer, when it said something.
struct Report
{
    bool known = false;
    uint8_t status = 0;
    uint8_t state = 0;
};

/// The outcome in words; a device error names the status and state the device reported.
std::string describe (Outcome outcome, const Report& report = {});

struct Options
{
    /// A stop request. While blocks are being written the run stops between blocks (a
    /// transfer in flight gets a second's grace); once the last block is written, the closing
    /// requests still go out, within two seconds of the request.
    std::function<bool()> cancelled;
    int pauseBeforeClosingMs = 1000;
    std::function<void (const std::string&)> diagnostics; ///< lines for the standard output
    libusb_context* context = nullptr;  ///< the handle's context (null: libusb's default one)
    Report* report = nullptr;           ///< receives the device's last status answer
};

/// Sends the image, then ends the download (the zero-length DNLOAD), follows manifestation
/// and sends the completion request. The result is the device's: a refusal at any step,
/// manifestation included, fails the run; a device that answers nothing after taking the
/// end of the download (it may reset at once) has taken every block and succeeds.
/// The interface is claimed first; on return it is still claimed and the handle open:
/// releasing and closing are the caller's.
Outcome download (libusb_device_handle* handle, int interfaceNumber, const uint8_t* image, size_t size,
                  std::atomic<double>& progress, const Options& options);

/// The mode-switch request that sends a normal-mode device into DFU mode.
int sendModeSwitch (libusb_device_handle* handle, int interfaceNumber);
} // namespace Dfu
