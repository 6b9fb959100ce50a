/*
 * Simulates a device that starts in normal or DFU mode and takes a firmware download over control
 * transfers alone. control() answers standard requests itself and passes the rest to dfuRequest(),
 * which moves the DFU state, collects the image and logs each answer it gives. A mode change takes
 * two steps: a request sets switching and triggers onReenumerate, and switchMode() later flips the
 * mode and lets requests through again. One mutex guards the shared state, and the callback runs
 * only after it is released.
 */
#include "ReedMaxDevice.h"

#include "Descriptors.h"

#include <cstdio>
#include <fstream>
#include <filesystem>

namespace devsim
{
namespace
{
    using namespace descriptors;

    constexpr uint8_t modeSwitchRequest = 0xF2;
    constexpr uint8_t completionRequest = 0xF3;
    constexpr uint8_t errWrite = 0x03;
    constexpr uint8_t errStalledPkt = 0x0F;

    // DFU class requests (DFU 1.1, section 3).
    constexpr uint8_t dfuDetach = 0, dfuDnload = 1, dfuUpload = 2, dfuGetStatus = 3, dfuClrStatus = 4,
                      dfuGetState = 5, dfuAbort = 6;

    Bytes functionalDescriptor (uint16_t transferSize)
    {
        // bmAttributes: can download, manifestation tolerant, will detach.
        Bytes f { 9, 0x21, 0x0D };
        // Detach time-out in milliseconds.
        put16 (f, 1000);
        put16 (f, transferSize);
        put16 (f, 0x0110);
        return f;
    }

    // Pads to at least the given number of digits, so hex (3, 2) gives "0x03". Twelve characters
    // hold the prefix, eight digits and the terminator.
    std::string hex (unsigned value, int digits)
    {
        char text[12];
        std::snprintf (text, sizeof (text), "0x%0*X", digits, value);
        return text;
    }
} // namespace

// Reads the mode from config because options has been moved from; config must therefore be
// declared before dfuMode.
ReedMaxDevice::ReedMaxDevice (ReedMaxOptions options) : config (std::move (options)), dfuMode (config.startInDfuMode) {}

bool ReedMaxDevice::inDfuMode()
{
    std::lock_guard<std::mutex> guard (lock);
    return dfuMode;
}

uint16_t ReedMaxDevice::currentProductId()
{
    std::lock_guard<std::mutex> guard (lock);
    return dfuMode ? config.dfuProductId : config.normalProductId;
}

// Completes a mode change in either direction. The image and the request log are kept, so both can
// still be read after the restart.
void ReedMaxDevice::switchMode()
{
    std::lock_guard<std::mutex> guard (lock);
    dfuMode = ! dfuMode;
    switching = false;
    state = dfuMode ? dfuIdle : appIdle;
    status = 0;
    busyLeft = 0;
    hanging = false;
}

// Resets the protocol state for the current mode, but leaves dfuMode and switching alone.
void ReedMaxDevice::onPlugged()
{
    std::lock_guard<std::mutex> guard (lock);
    state = dfuMode ? dfuIdle : appIdle;
    status = 0;
    busyLeft = 0;
    hanging = false;
}

// Device descriptor first, then the configuration: 18 + 27 = 45 bytes. The interface has no
// endpoints, as DFU uses only the control pipe, and its protocol is 1 in normal mode and 2 in DFU
// mode.
Bytes ReedMaxDevice::sysfsDescriptors()
{
    std::lock_guard<std::mutex> guard (lock);
    auto all = device (0x0200, config.vendorId, dfuMode ? config.dfuProductId : config.normalProductId, config.release);
    auto body = interface (0, 0, 0xFE, 0x01, dfuMode ? 2 : 1, 0);
    auto functional = functionalDescriptor (config.transferSize);
    body.insert (body.end(), functional.begin(), functional.end());
    auto configurationBytes = configuration (body, 1);
    all.insert (all.end(), configurationBytes.begin(), configurationBytes.end());
    return all;
}

// The poll time-out is three bytes, low byte first, so 300 ms becomes 0x2C 0x01 0x00. It is 0
// outside the two busy states. The caller must hold the lock.
Bytes ReedMaxDevice::statusReply() const
{
    const int poll = state == dnBusy || state == manifest ? config.pollTimeoutMs : 0;
    return { status, static_cast<uint8_t> (poll & 0xFF), static_cast<uint8_t> ((poll >> 8) & 0xFF),
             static_cast<uint8_t> ((poll >> 16) & 0xFF), state, 0 };
}

TransferOutcome ReedMaxDevice::control (const SetupPacket& setup, const Bytes& dataOut)
{
    std::function<void()> after;
    TransferOutcome outcome;
    {
        std::lock_guard<std::mutex> guard (lock);

        // Between the request to leave and switchMode() the device counts as off the bus.
        if (switching)
            return TransferOutcome::gone();

        if (setup.requestType == 0x80 && setup.request == 6)
        {
            // The high byte of wValue is the descriptor type and the low byte its index; 0x0303
            // asks for the serial number.
            const uint8_t type = setup.value >> 8, index = setup.value & 0xFF;
            if (type == 1)
                outcome = TransferOutcome::ok (device (0x0200, config.vendorId, dfuMode ? config.dfuProductId : config.normalProductId, config.release));
            else if (type == 3 && index == 0)
                outcome = TransferOutcome::ok (languages());
            else if (type == 3 && index >= 1 && index <= 3)
                outcome = TransferOutcome::ok (string (index == 1 ? config.manufacturer : index == 2 ? config.product : config.serial));
            else
                outcome = TransferOutcome::stall();
            return outcome;
        }

        if ((setup.requestType & 0x60) == 0 && ! setup.isDeviceToHost())
            return TransferOutcome::ok(); // SET_CONFIGURATION, SET_INTERFACE and the like

        if (setup.requestType == 0x80 && setup.request == 0)
            return TransferOutcome::ok ({ 0, 0 });

        outcome = dfuRequest (setup, dataOut, after);
    }

    // Called outside the lock's scope: a callback that led to switchMode() on this thread would
    // otherwise deadlock on the non-recursive mutex.
    if (after)
        after();

    return outcome;
}

// Runs with the lock held by control(). It can't call the callback itself, so it hands it back
// through after.
TransferOutcome ReedMaxDevice::dfuRequest (const SetupPacket& setup, const Bytes& dataOut, std::function<void()>& after)
{
    const bool classOut = setup.requestType == 0x21;
    const bool classIn = setup.requestType == 0xA1;

    if (classOut && (setup.request == modeSwitchRequest || setup.request == completionRequest))
    {
        // Each request leaves the bus from one mode only: 0xF2 from normal mode, 0xF3 from DFU
        // mode. Otherwise it is acknowledged without effect.
        const bool leave = setup.request == modeSwitchRequest ? ! dfuMode && ! config.ignoreModeSwitch
                                                              : dfuMode && config.restartAfterCompletion;
        logRequest (setup, leave ? "ack, leaving the bus" : "ack");
        if (leave)
        {
            switching = true;
            after = onReenumerate;
        }
        return TransferOutcome::ok();
    }

    if (! dfuMode)
    {
        logRequest (setup, "stall");
        return TransferOutcome::stall();
    }

    if (classOut && setup.request == dfuDnload)
    {
        // Once set, hanging also silences later downloads and GETSTATUS until switchMode() or
        // onPlugged() clears it. Blocks count from 0, so hangAtBlock = 3 accepts three and leaves
        // the fourth DNLOAD unanswered.
        if (hanging || blocksReceived == config.hangAtBlock)
        {
            hanging = true;
            logRequest (setup, "no answer");
            return TransferOutcome::pending();
        }

        // An accepted block leaves the state at dnloadSync, so the host must poll GETSTATUS until
        // dnloadIdle before sending the next one.
        if (state != dfuIdle && state != dnloadIdle)
        {
            state = dfuError;
            status = 0x0F; // errSTALLEDPKT
            logRequest (setup, "stall (state)");
            return TransferOutcome::stall();
        }

        if (setup.length == 0)
        {
            if (config.manifestStall)
            {
                state = dfuError;
                status = errStalledPkt;
                logRequest (setup, "stall (end refused)");
                return TransferOutcome::stall();
            }

            state = manifestSync;
            // Re-arms the manifest faults, which act on the first GETSTATUS after each end of
            // download.
            manifestAsked = false;
            busyLeft = config.busyPolls;
            logRequest (setup, "data 0");
            return TransferOutcome::ok();
        }

        // Block 0 begins a new download.
        if (setup.value == 0)
            downloaded.clear();

        downloaded.insert (downloaded.end(), dataOut.begin(), dataOut.end());
        state = dnloadSync;
        // Each GETSTATUS uses up one busy poll: with busyPolls = 2, two replies report dnBusy and
        // the third dnloadIdle.
        busyLeft = config.busyPolls;

        // The DNLOAD itself still succeeds; the host learns of the error from its next GETSTATUS.
        if (blocksReceived == config.errorAtBlock)
        {
            state = dfuError;
            status = errWrite;
        }

        ++blocksReceived;
        logRequest (setup, "data " + std::to_string (dataOut.size()));
        return TransferOutcome::ok();
    }

    if (classIn && setup.request == dfuGetStatus)
    {
        if (hanging)
            return TransferOutcome::pending();

        // manifestAsked is set before the faults are tried, so a silent manifest swallows one
        // GETSTATUS and the next is answered.
        const bool firstAfterEnd = (state == manifestSync || state == manifest) && ! manifestAsked;
        if (firstAfterEnd)
            manifestAsked = true;

        if (firstAfterEnd && config.manifestSilent)
        {
            logRequest (setup, "no answer (manifesting)");
            return TransferOutcome::pending();
        }

        if (firstAfterEnd && config.manifestStatus != 0)
        {
            state = dfuError;
            status = static_cast<uint8_t> (config.manifestStatus);
        }
        else if (state == dnloadSync || state == dnBusy)
            state = busyLeft-- > 0 ? dnBusy : dnloadIdle;
        else if (state == manifestSync || state == manifest)
            state = busyLeft-- > 0 ? manifest : dfuIdle;

        // Built after the state has moved, so the reply carries the new state and its poll time.
        auto reply = statusReply();
        logRequest (setup, "status " + std::to_string (reply[0]) + " state " + std::to_string (reply[4]) + " poll "
                               + std::to_string (reply[1] | (reply[2] << 8) | (reply[3] << 16)));
        return TransferOutcome::ok (reply);
    }

    // Unlike GETSTATUS, this doesn't advance the state.
    if (classIn && setup.request == dfuGetState)
    {
        logRequest (setup, "state " + std::to_string (state));
        return TransferOutcome::ok ({ state });
    }

    // Leaves the error state, but keeps the collected bytes until a new block 0 clears them.
    if (classOut && (setup.request == dfuClrStatus || setup.request == dfuAbort))
    {
        state = dfuIdle;
        status = 0;
        logRequest (setup, "ack");
        return TransferOutcome::ok();
    }

    if (classOut && setup.request == dfuDetach)
    {
        logRequest (setup, "ack");
        return TransferOutcome::ok();
    }

    if (classIn && setup.request == dfuUpload)
    {
        logRequest (setup, "stall");
        return TransferOutcome::stall();
    }

    logRequest (setup, "stall");
    return TransferOutcome::stall();
}

// Adds one line per request, ending for example in "wLength=2060 -> data 2060". Standard requests
// that control() answers itself don't appear.
void ReedMaxDevice::logRequest (const SetupPacket& setup, const std::string& answer)
{
    requests.push_back ("bmRequestType=" + hex (setup.requestType, 2) + " bRequest=" + hex (setup.request, 2)
                        + " wValue=" + std::to_string (setup.value) + " wIndex=" + std::to_string (setup.index)
                        + " wLength=" + std::to_string (setup.length) + " -> " + answer);
}

Bytes ReedMaxDevice::image()
{
    std::lock_guard<std::mutex> guard (lock);
    return downloaded;
}

std::vector<std::string> ReedMaxDevice::requestLog()
{
    std::lock_guard<std::mutex> guard (lock);
    return requests;
}

// Holding the lock for both files makes the image and the log show the same moment. Passing an
// error code keeps a failed folder creation from throwing.
void ReedMaxDevice::dump (const std::string& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories (folder, ignored);
    std::lock_guard<std::mutex> guard (lock);
    std::ofstream (folder + "/image.bin", std::ios::binary)
        .write (reinterpret_cast<const char*> (downloaded.data()), static_cast<std::streamsize> (downloaded.size()));
    std::ofstream logFile (folder + "/requests.log");
    for (const auto& line : requests)
        logFile << line << "\n";
}
} // namespace devsim
