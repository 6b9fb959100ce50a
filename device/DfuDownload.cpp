#include "DfuDownload.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace Dfu
{
namespace
{
    bool readStatus (libusb_device_handle* handle, int interfaceNumber, Status& status, unsigned timeoutMs = transferTimeoutMs)
    {
        unsigned char reply[6] {};
        const int got = libusb_control_transfer (handle, requestIn, getStatus, 0, static_cast<uint16_t> (interfaceNumber),
                                                 reply, sizeof (reply), timeoutMs);
        if (got != 6)
            return false;

        status.status = reply[0];
        status.pollTimeoutMs = reply[1] | (reply[2] << 8) | (reply[3] << 16);
        status.state = reply[4];
        return true;
    }

    bool isCancelled (const Options& options)
    {
        return options.cancelled && options.cancelled();
    }

    /// Waits, in short steps so that a cancel is noticed; false when cancelled.
    bool waitUnlessCancelled (int milliseconds, const Options& options)
    {
        for (int waited = 0; waited < milliseconds; waited += cancelCheckMs)
        {
            if (isCancelled (options))
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (std::min (cancelCheckMs, milliseconds - waited)));
        }
        return ! isCancelled (options);
    }

    /// Reads GETSTATUS until the device has taken the block, waiting the poll time-out it
    /// asks for between requests, within the block's and the run's busy-time bounds.
    Outcome awaitBlockTaken (libusb_device_handle* handle, int interfaceNumber, int& runBusyMs, const Options& options)
    {
        for (int blockBusyMs = 0;;)
        {
            Status status;

            if (! readStatus (handle, interfaceNumber, status))
                return Outcome::noAnswer;

            if (status.status != 0 || status.state == dfuError)
                return Outcome::deviceError;

            if (status.state != dfuDnBusy && status.state != dfuDnloadSync)
                return Outcome::succeeded;

            // A device that asks for no wait is still polled at a humane pace, and counted.
            const int wait = std::clamp (status.pollTimeoutMs, 1, maxPollWaitMs);

            if (blockBusyMs + wait > maxBusyMsPerBlock || runBusyMs + wait > maxBusyMsPerRun)
                return Outcome::noAnswer;

            if (! waitUnlessCancelled (wait, options))
                return Outcome::cancelled;

            blockBusyMs += wait;
            runBusyMs += wait;
        }
    }

    Outcome sendBlock (libusb_device_handle* handle, int interfaceNumber, uint16_t blockNumber, const uint8_t* data,
                       uint16_t length, int& runBusyMs, const Options& options)
    {
        const int sent = libusb_control_transfer (handle, requestOut, dnload, blockNumber, static_cast<uint16_t> (interfaceNumber),
                                                  const_cast<uint8_t*> (data), length, transferTimeoutMs);
        if (sent != length)
        {
            if (options.diagnostics)
                options.diagnostics ("ERROR: " + std::to_string (sent));
            return Outcome::transferFailed;
        }

        return awaitBlockTaken (handle, interfaceNumber, runBusyMs, options);
    }
} // namespace

std::string describe (Outcome outcome)
{
    switch (outcome)
    {
        case Outcome::succeeded: return "the device took the whole image";
        case Outcome::claimFailed: return "the DFU interface could not be claimed";
        case Outcome::transferFailed: return "a block was not taken in full";
        case Outcome::deviceError: return "the device reported an error";
        case Outcome::noAnswer: return "the device stopped answering";
        case Outcome::cancelled: return "cancelled";
        case Outcome::emptyImage: return "there is no image to send";
    }
    return {};
}

int sendModeSwitch (libusb_device_handle* handle, int interfaceNumber)
{
    return libusb_control_transfer (handle, requestOut, modeSwitchRequest, 0, static_cast<uint16_t> (interfaceNumber), nullptr,
                                    0, modeSwitchTimeoutMs);
}

Outcome download (libusb_device_handle* handle, int interfaceNumber, const uint8_t* image, size_t size,
                  std::atomic<double>& progress, const Options& options)
{
    progress = 0.0;

    if (size == 0)
        return Outcome::emptyImage;

    if (const int claimed = libusb_claim_interface (handle, interfaceNumber); claimed < 0)
    {
        std::fprintf (stderr, "Error claiming interface %d %d\n", interfaceNumber, claimed);
        return Outcome::claimFailed;
    }

    const size_t fullBlocks = size / blockSize;
    const size_t rest = size - fullBlocks * blockSize;
    const size_t totalBlocks = fullBlocks + (rest > 0 ? 1 : 0);

    if (options.diagnostics)
        options.diagnostics ("... Downloading image to device");

    int runBusyMs = 0;

    for (size_t block = 0; block < totalBlocks; ++block)
    {
        const auto length = static_cast<uint16_t> (block < fullBlocks ? blockSize : rest);
        const auto outcome = sendBlock (handle, interfaceNumber, static_cast<uint16_t> (block), image + block * blockSize, length,
                                        runBusyMs, options);

        if (outcome != Outcome::succeeded)
            return outcome;

        progress = static_cast<double> (block + 1) / static_cast<double> (totalBlocks);

        if (isCancelled (options))
            return Outcome::cancelled;
    }

    // The closing sequence is sent but not judged: a device may reset as it completes. A
    // cancel before it leaves the device without its manifestation, and says so.
    if (! waitUnlessCancelled (options.pauseBeforeClosingMs, options))
        return Outcome::cancelled;

    libusb_control_transfer (handle, requestOut, dnload, 0, static_cast<uint16_t> (interfaceNumber), nullptr, 0,
                             closingTransferTimeoutMs);

    if (isCancelled (options))
        return Outcome::cancelled;

    Status status;
    readStatus (handle, interfaceNumber, status, closingTransferTimeoutMs);

    if (options.diagnostics)
        options.diagnostics ("DFU device state: " + std::to_string (status.status));

    libusb_control_transfer (handle, requestOut, completionRequest, 0, static_cast<uint16_t> (interfaceNumber), nullptr, 0,
                             closingTransferTimeoutMs);
    return Outcome::succeeded;
}
} // namespace Dfu
