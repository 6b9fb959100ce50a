#include "DfuDownload.h"

#include "RunStop.h"

#include <libusb/AbortableTransfer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>

namespace Dfu
{
namespace
{
    /// One download: its device, its stop rules and what the device last reported.
    class Download
    {
    public:
        Download (libusb_device_handle* h, int interface, const Options& o)
            : handle (h), interfaceNumber (static_cast<uint16_t> (interface)), options (o), stop (o.cancelled)
        {
        }

        bool stopRequested() { return stop.requested(); }

        int request (uint8_t requestType, uint8_t request, uint16_t value, unsigned char* data, uint16_t length,
                     unsigned timeoutMs)
        {
            // No time left is no transfer: libusb reads a time-out of 0 as none at all.
            if (timeoutMs == 0)
                return LIBUSB_ERROR_TIMEOUT;

            return ZenorUsb::controlTransfer (options.context, handle, requestType, request, value, interfaceNumber, data,
                                              length, timeoutMs, stop.abortCheck());
        }

        /// True with an answer; otherwise `result` keeps what the transfer gave (a stall, a
        /// short answer's length, a time-out).
        bool readStatus (Status& status, unsigned timeoutMs, int* result = nullptr)
        {
            unsigned char reply[6] {};
            const int got = request (requestIn, getStatus, 0, reply, sizeof (reply), timeoutMs);

            if (result != nullptr)
                *result = got;

            if (got != 6)
                return false;

            status.status = reply[0];
            status.pollTimeoutMs = reply[1] | (reply[2] << 8) | (reply[3] << 16);
            status.state = reply[4];

            if (options.report != nullptr)
                *options.report = { true, status.status, status.state };
            return true;
        }

        /// Waits in short steps. While blocks are written, a stop ends the wait (false); in the
        /// closing phase the wait is cut to what is left of the stop's grace (false once none is).
        bool pause (int milliseconds)
        {
            for (int waited = 0; waited < milliseconds; waited += cancelCheckMs)
            {
                if (! stop.isClosing() && stop.requested())
                    return false;

                const int step = std::min (cancelCheckMs, milliseconds - waited);
                const int allowed = stop.isClosing() ? stop.closingTimeLeftMs (step) : step;

                if (allowed <= 0)
                    return false;

                std::this_thread::sleep_for (std::chrono::milliseconds (allowed));
            }

            return stop.isClosing() ? stop.closingTimeLeftMs (1) > 0 : ! stop.requested();
        }

        /// Reads GETSTATUS until the device has taken the block, waiting the poll time-out it
        /// asks for between requests, within the block's and the run's busy-time bounds.
        Outcome awaitBlockTaken (int& runBusyMs)
        {
            for (int blockBusyMs = 0;;)
            {
                Status status;

                if (! readStatus (status, timeoutMs (transferTimeoutMs)))
                    return stoppedOr (Outcome::noAnswer);

                if (status.status != statusOk || status.state == dfuError)
                    return Outcome::deviceError;

                if (status.state != dfuDnBusy && status.state != dfuDnloadSync)
                    return Outcome::succeeded;

                // A device that asks for no wait is still polled at a humane pace, and counted.
                const int wait = std::clamp (status.pollTimeoutMs, 1, maxPollWaitMs);

                if (blockBusyMs + wait > maxBusyMsPerBlock || runBusyMs + wait > maxBusyMsPerRun)
                    return Outcome::noAnswer;

                if (! pause (wait))
                    return Outcome::cancelled;

                blockBusyMs += wait;
                runBusyMs += wait;
            }
        }

        Outcome sendBlock (uint16_t blockNumber, const uint8_t* data, uint16_t length, bool last, int& runBusyMs)
        {
            const int sent = request (requestOut, dnload, blockNumber, const_cast<uint8_t*> (data), length,
                                      timeoutMs (transferTimeoutMs));
            if (sent != length)
            {
                if (options.diagnostics)
                    options.diagnostics ("ERROR: " + std::to_string (sent));
                return stoppedOr (Outcome::transferFailed);
            }

            // The device holds the whole image: from here a stop lets it be finished.
            if (last)
                stop.enterClosing();

            return awaitBlockTaken (runBusyMs);
        }

        /// The end of the download, manifestation and the completion request.
        Outcome close()
        {
            stop.enterClosing();

            if (! pause (options.pauseBeforeClosingMs))
                return Outcome::cancelled;

            const int ended = request (requestOut, dnload, 0, nullptr, 0, timeoutMs (closingTransferTimeoutMs, completionReserveMs));

            if (ended == LIBUSB_ERROR_PIPE)
            {
                // The device refused the end of its download: ask it why. The stall itself is
                // the error when its answer names none.
                Status status;
                const bool answered = readStatus (status, timeoutMs (closingTransferTimeoutMs));
                if (options.report != nullptr && (! answered || (status.status == statusOk && status.state != dfuError)))
                    *options.report = { true, errStalledPkt, dfuError };
                return Outcome::deviceError;
            }

            // Any other failure of the end (a device that resets as it takes it) goes on: what
            // the device says next, or its silence, decides.
            const auto manifested = followManifestation();

            if (manifested != Outcome::succeeded)
                return manifested;

            // Not judged: the device restarts as it completes. A stop whose grace ran out before
            // it could go out leaves the device unfinished, and says so.
            const unsigned left = timeoutMs (closingTransferTimeoutMs);

            if (left == 0)
                return Outcome::cancelled;

            request (requestOut, completionRequest, 0, nullptr, 0, left);
            return Outcome::succeeded;
        }

    private:
        /// Kept back for the completion request when a stop shortens the closing steps.
        static constexpr unsigned completionReserveMs = 300;

        /// GETSTATUS after the end of the download, until the device has manifested its
        /// image. Silence counts as success: a device may reset at once as it manifests. A
        /// stall or a short answer is an answer, and a refusal.
        Outcome followManifestation()
        {
            bool first = true;

            for (int busyMs = 0;;)
            {
                Status status;
                int result = 0;

                if (! readStatus (status, timeoutMs (closingTransferTimeoutMs, completionReserveMs), &result))
                {
                    if (result == LIBUSB_ERROR_PIPE || result >= 0)
                    {
                        if (options.report != nullptr)
                            *options.report = { true, errStalledPkt, dfuError };
                        return Outcome::deviceError;
                    }
                    return Outcome::succeeded;
                }

                if (first && options.diagnostics)
                    options.diagnostics ("DFU device state: " + std::to_string (status.status));
                first = false;

                if (status.status != statusOk || status.state == dfuError)
                    return Outcome::deviceError;

                if (status.state != dfuManifestSync && status.state != dfuManifest)
                    return Outcome::succeeded;

                const int wait = std::clamp (status.pollTimeoutMs, 1, maxPollWaitMs);

                if (busyMs + wait > maxManifestMs)
                    return Outcome::noAnswer;

                if (! pause (wait))
                    return Outcome::succeeded;

                busyMs += wait;
            }
        }

        /// A transfer's time-out: in the closing phase no more than is left of a stop's grace,
        /// less what is kept back for a later step.
        unsigned timeoutMs (unsigned wanted, unsigned reserveMs = 0)
        {
            if (! stop.isClosing() || ! stop.requested())
                return wanted;

            const int left = stop.closingTimeLeftMs (static_cast<int> (wanted + reserveMs)) - static_cast<int> (reserveMs);
            return left > 0 ? static_cast<unsigned> (left) : 0;
        }

        /// A transfer that failed because the run was stopped is a cancel, not the device's fault.
        Outcome stoppedOr (Outcome failure) { return stop.requested() ? Outcome::cancelled : failure; }

        libusb_device_handle* handle;
        uint16_t interfaceNumber;
        const Options& options;
        RunStop stop;
    };
} // namespace

std::string statusName (uint8_t status)
{
    static const char* const names[] = { "OK", "errTARGET", "errFILE", "errWRITE", "errERASE", "errCHECK_ERASED",
                                         "errPROG", "errVERIFY", "errADDRESS", "errNOTDONE", "errFIRMWARE",
                                         "errVENDOR", "errUSBR", "errPOR", "errUNKNOWN", "errSTALLEDPKT" };
    if (status < std::size (names))
        return names[status];

    char text[16];
    std::snprintf (text, sizeof (text), "status 0x%02X", status);
    return text;
}

std::string stateName (uint8_t state)
{
    static const char* const names[] = { "appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC", "dfuDNBUSY", "dfuDNLOAD-IDLE",
                                         "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE",
                                         "dfuERROR" };
    if (state < std::size (names))
        return names[state];

    return "state " + std::to_string (state);
}

std::string describe (Outcome outcome, const Report& report)
{
    switch (outcome)
    {
        case Outcome::succeeded: return "the device took the whole image";
        case Outcome::claimFailed: return "the DFU interface could not be claimed";
        case Outcome::transferFailed: return "a block was not taken in full";
        case Outcome::deviceError:
            if (report.known)
                return "the device reported " + statusName (report.status) + " in state " + stateName (report.state);
            return "the device reported an error";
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

    Download run (handle, interfaceNumber, options);
    int runBusyMs = 0;

    for (size_t block = 0; block < totalBlocks; ++block)
    {
        const bool last = block + 1 == totalBlocks;
        const auto length = static_cast<uint16_t> (block < fullBlocks ? blockSize : rest);
        const auto outcome = run.sendBlock (static_cast<uint16_t> (block), image + block * blockSize, length, last, runBusyMs);

        if (outcome != Outcome::succeeded)
            return outcome;

        progress = static_cast<double> (block + 1) / static_cast<double> (totalBlocks);

        if (! last && run.stopRequested())
            return Outcome::cancelled;
    }

    return run.close();
}
} // namespace Dfu
