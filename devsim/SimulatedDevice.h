#pragma once

// What a simulated USB device does, independently of how its transfers arrive. The usbfs
// emulation turns the client's ioctls into these calls; each device keeps its own state
// behind its own lock, because the calls come from umockdev's worker thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim
{
using Bytes = std::vector<uint8_t>;

/// The eight bytes that start every control transfer.
struct SetupPacket
{
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;

    bool isDeviceToHost() const { return (requestType & 0x80) != 0; }
};

/// How a control or bulk transfer ends.
struct TransferOutcome
{
    enum class Kind
    {
        done,      ///< completed; for IN transfers with `data`
        stall,     ///< the endpoint answered STALL
        pending,   ///< no answer yet: the transfer stays queued until the device has one
        gone,      ///< the device is no longer there
    };

    Kind kind = Kind::done;
    Bytes data;
    size_t acceptedLength = 0; ///< OUT transfers: how much the device took

    static TransferOutcome ok (Bytes in = {}) { return { Kind::done, std::move (in), 0 }; }
    static TransferOutcome accepted (size_t length) { return { Kind::done, {}, length }; }
    static TransferOutcome stall() { return { Kind::stall, {}, 0 }; }
    static TransferOutcome pending() { return { Kind::pending, {}, 0 }; }
    static TransferOutcome gone() { return { Kind::gone, {}, 0 }; }
};

class SimulatedDevice
{
public:
    virtual ~SimulatedDevice() = default;

    /// The device descriptor followed by the active configuration descriptor, as sysfs
    /// offers them in its "descriptors" file.
    virtual Bytes sysfsDescriptors() = 0;

    virtual TransferOutcome control (const SetupPacket& setup, const Bytes& dataOut) = 0;
    virtual TransferOutcome bulkOut (uint8_t endpoint, const Bytes& data) = 0;

    /// An IN transfer of up to maxLength bytes; pending while the device has nothing to send.
    virtual TransferOutcome bulkIn (uint8_t endpoint, size_t maxLength) = 0;

    /// Called after every transfer: true when a pending IN transfer may now be answered.
    virtual bool hasPendingInData() { return false; }

    /// Called each time the device comes onto the bus: a reset, as after a replug.
    virtual void onPlugged() {}
};
} // namespace devsim
