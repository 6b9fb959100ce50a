#pragma once

// The kernel's usbdevfs interface, as libusb uses it, in front of one simulated device:
// capabilities, interface claims, URB submit, reap and discard, for control and bulk URBs.

#include "SimulatedDevice.h"

#include <umockdev.h>

#include <deque>
#include <memory>
#include <mutex>

namespace devsim
{
class UsbfsEmulation
{
public:
    explicit UsbfsEmulation (std::shared_ptr<SimulatedDevice> device);
    ~UsbfsEmulation();

    /// Answers the ioctls of the device node from now on.
    bool attach (UMockdevTestbed* testbed, const std::string& deviceNode);

    /// The device was unplugged: queued transfers end, later calls fail with ENODEV.
    void unplug();

private:
    struct PendingUrb
    {
        UMockdevIoctlData* urb = nullptr;    // the URB in the client, one reference
        UMockdevIoctlData* buffer = nullptr; // its data buffer, one reference
        const void* owner = nullptr;         // the connection (open file) that submitted it
    };

    static gboolean onIoctl (UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    bool handle (UMockdevIoctlClient* client);
    void submit (UMockdevIoctlClient* client);
    void reap (UMockdevIoctlClient* client);
    void discard (UMockdevIoctlClient* client);
    void finish (PendingUrb urb, int status, const Bytes& inData, size_t actualLength);
    void answerWaitingInTransfers();

    std::shared_ptr<SimulatedDevice> device;
    UMockdevIoctlBase* handler = nullptr;

    std::mutex lock;
    std::deque<PendingUrb> waitingIn;
    std::deque<PendingUrb> completed;
    bool unplugged = false;
};
} // namespace devsim
