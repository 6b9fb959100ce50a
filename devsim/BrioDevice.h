#pragma once

// A "Brio" device in its update mode: a vendor-specific interface with one bulk pipe each
// way, Microsoft OS 2.0 descriptors that name the RPC interface class, and the RPC protocol
// with its programmer and soundbank commands, writing pages into simulated memory.

#include "SimulatedDevice.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace devsim
{
struct BrioOptions
{
    uint16_t vendorId = 0x7B3D;
    uint16_t productId = 0x4F62;
    uint16_t release = 0x0102;
    std::string manufacturer = "Zenor";
    std::string product = "Brio";
    std::string serial = "BRIO0001";
    std::string interfaceName = "Zenor RPC";
    bool osDescriptors = true;
    uint16_t pageWords = 256;
    int recordVersion = 0;
    int pageWriteMs = 0;              ///< time the device takes to program one page of a write
    int replyDelayMs = 0;             ///< time the device takes to answer any command

    struct Range
    {
        std::string name;
        uint16_t start; ///< word address / 65536
        uint16_t end;
        uint16_t aux = 0;
    };
    std::vector<Range> ranges { { "FW", 0x0000, 0x0010 }, { "SB", 0x0010, 0x0200 } };

    int replyKind = 0x7453;
    int16_t verifyStatus = 0;
    std::optional<int16_t> verifyDetail;
    int16_t infoStatus = 0;
    std::string soundbankName = "Grand Piano";
    std::string soundbankVersion = "3.1";

    // Faults on demand.
    bool malformedInfo = false;        ///< an info reply whose length does not match its records
    bool failInfo = false;             ///< the info command answers status -1 with no payload
    bool stallDeviceDescriptor = false;
    bool hangIdentity = false;         ///< never answer a read of the device descriptor or of the
                                       ///< manufacturer, product and serial strings over the pipe
    int stallCommand = -1;             ///< STALL the OUT pipe at the frame of this command
    int hangCommand = -1;              ///< never answer this command ...
    int hangFrom = 0;                  ///< ... from its hangFrom-th arrival on (0: the first)
    int shortReplyCommand = -1;        ///< answer this command with only shortReplyBytes bytes
    int shortReplyBytes = 6;
    int vanishAfterTransfers = -1;     ///< unplug after this many bulk transfers
    int refuseCommand = -1;            ///< answer this command with refuseStatus and do nothing ...
    int refuseFrom = 0;                ///< ... from its refuseFrom-th arrival on (0: the first)
    int16_t refuseStatus = -3;
};

class BrioDevice : public SimulatedDevice
{
public:
    explicit BrioDevice (BrioOptions options);

    Bytes sysfsDescriptors() override;
    TransferOutcome control (const SetupPacket& setup, const Bytes& dataOut) override;
    TransferOutcome bulkOut (uint8_t endpoint, const Bytes& data) override;
    TransferOutcome bulkIn (uint8_t endpoint, size_t maxLength) override;

    /// Called (without the device's lock) when the device decides to disappear.
    std::function<void()> onVanish;

    /// Writes range<i>.bin and commands.log into the folder.
    void dump (const std::string& folder);

    /// What the device holds in range i, up to its last byte written (0xFF where unwritten).
    Bytes rangeContents (size_t index);
    std::vector<std::string> commandLog();
    BrioOptions& options() { return config; }
    std::mutex& mutex() { return lock; }

private:
    struct Frame
    {
        uint16_t blockBytes = 0, blockCount = 0, command = 0;
        std::vector<uint16_t> parameters;
        std::vector<size_t> blockLengths;
        Bytes data;
    };

    Bytes configurationDescriptor() const;
    Bytes bosDescriptor() const;
    Bytes osDescriptorSet() const;
    void execute (Frame& frame);
    void reply (uint16_t command, int16_t status, const std::vector<uint16_t>& payload);
    /// False when any of the words falls outside every range.
    bool writeWords (const Bytes& data);
    static constexpr int16_t outsideRangeStatus = -2;
    int refusable = 0;
    int hangable = 0;
    void log (const Frame& frame);

    BrioOptions config;
    std::mutex lock;
    std::optional<Frame> receiving;
    Bytes replyQueue;
    bool hanging = false;
    uint32_t wordAddress = 0;
    std::vector<Bytes> memory;
    std::vector<std::string> commands;
    int transfers = 0;
    bool vanished = false;
    std::chrono::steady_clock::time_point replyAfter; ///< the pages of the last write are programmed
};
} // namespace devsim
