#pragma once

// A "Reed Max" device: in its normal mode a DFU runtime interface that the mode-switch class
// request 0xF2 sends into DFU mode (the device leaves the bus and comes back under another
// product ID); in DFU mode a DFU 1.1 download with its states, poll time-outs and
// manifestation, and the completion request 0xF3 after which it restarts into normal mode.

#include "SimulatedDevice.h"

#include <functional>
#include <mutex>

namespace devsim
{
struct ReedMaxOptions
{
    uint16_t vendorId = 0x7B3D;
    uint16_t normalProductId = 0x4F74;
    uint16_t dfuProductId = 0x4F75;
    uint16_t release = 0x0203;
    std::string manufacturer = "Zenor";
    std::string product = "Reed Max";
    std::string serial = "REEDMAX0001";
    bool startInDfuMode = false;
    int reenumerateDelayMs = 300;   ///< off the bus this long before coming back in DFU mode
    int leaveDelayMs = 0;           ///< after the mode switch, still on the bus this long before leaving
    bool ignoreModeSwitch = false;  ///< the mode switch is acknowledged and the device stays as it is
    int restartDelayMs = -1;        ///< after 0xF3, off the bus this long (-1: as reenumerateDelayMs)
    bool restartAfterCompletion = true; ///< false: 0xF3 is acknowledged and the device stays
    uint16_t transferSize = 2060;
    int busyPolls = 0;              ///< GETSTATUS answers dfuDNBUSY this often after each block
    int pollTimeoutMs = 0;          ///< bwPollTimeout reported while busy
    int errorAtBlock = -1;          ///< report errWRITE in dfuERROR after this block
    int hangAtBlock = -1;           ///< stop answering at the DNLOAD of this block
    int manifestStatus = 0;         ///< bStatus of the first GETSTATUS after the end of the download
                                    ///< (not 0: reported in dfuERROR, the image refused)
    bool manifestSilent = false;    ///< that GETSTATUS is never answered
    bool manifestStall = false;     ///< the end of the download (zero-length DNLOAD) is stalled
};

class ReedMaxDevice : public SimulatedDevice
{
public:
    explicit ReedMaxDevice (ReedMaxOptions options);

    Bytes sysfsDescriptors() override;
    TransferOutcome control (const SetupPacket& setup, const Bytes& dataOut) override;
    TransferOutcome bulkOut (uint8_t, const Bytes&) override { return TransferOutcome::stall(); }
    TransferOutcome bulkIn (uint8_t, size_t) override { return TransferOutcome::stall(); }

    /// Asked for (without the device's lock) when the device leaves the bus to come back
    /// in its other mode.
    std::function<void()> onReenumerate;

    bool inDfuMode();
    uint16_t currentProductId();

    /// Called by the simulator when the device comes back on the bus.
    void switchMode();

    /// A bus reset: a DFU device starts from dfuIDLE again.
    void onPlugged() override;

    void dump (const std::string& folder);
    Bytes image();
    std::vector<std::string> requestLog();
    ReedMaxOptions& options() { return config; }
    std::mutex& mutex() { return lock; }

private:
    enum State : uint8_t
    {
        appIdle = 0, dfuIdle = 2, dnloadSync = 3, dnBusy = 4, dnloadIdle = 5, manifestSync = 6,
        manifest = 7, manifestWaitReset = 8, dfuError = 10,
    };

    TransferOutcome dfuRequest (const SetupPacket& setup, const Bytes& dataOut, std::function<void()>& after);
    Bytes statusReply() const;
    void logRequest (const SetupPacket& setup, const std::string& answer);

    ReedMaxOptions config;
    std::mutex lock;
    bool dfuMode;
    bool switching = false;
    State state = dfuIdle;
    uint8_t status = 0;
    int busyLeft = 0;
    int blocksReceived = 0;
    bool hanging = false;
    bool manifestAsked = false;
    Bytes downloaded;
    std::vector<std::string> requests;
};
} // namespace devsim
