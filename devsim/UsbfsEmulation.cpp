/*
 * Answers the usbfs ioctls of one device node by turning submitted URBs into calls on the
 * simulated device. A submitted URB either ends at once and goes to the completed queue, or stays
 * in waitingIn until the device has data, the client discards it or the device is unplugged. The
 * client learns a transfer's result only when it reaps the URB. One lock is held for the whole of
 * each ioctl and guards both queues and the unplugged flag.
 */
#include "UsbfsEmulation.h"

#include <sys/ioctl.h>

#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <cstring>

namespace devsim
{
namespace
{
    // The last of these tells the client that it can still reap after the device has gone, which
    // handle() allows.
    constexpr uint32_t capabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
                                      | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER
                                      | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
    constexpr int highSpeed = 3;
    // The buffer of a control URB starts with the setup packet, and its data stage follows.
    constexpr size_t setupLength = 8;

    usbdevfs_urb* urbOf (UMockdevIoctlData* data)
    {
        return reinterpret_cast<usbdevfs_urb*> (data->data);
    }
} // namespace

UsbfsEmulation::UsbfsEmulation (std::shared_ptr<SimulatedDevice> simulated) : device (std::move (simulated)) {}

// URBs that nobody reaped still hold two references each, one for the URB and one for its buffer.
UsbfsEmulation::~UsbfsEmulation()
{
    if (handler != nullptr)
        g_object_unref (handler);

    for (auto* queue : { &waitingIn, &completed })
        for (auto& urb : *queue)
        {
            umockdev_ioctl_data_unref (urb.buffer);
            umockdev_ioctl_data_unref (urb.urb);
        }
}

// The handler calls back with this object's raw pointer, so the object must live as long as ioctls
// can arrive. The error text is dropped and only success or failure is reported.
bool UsbfsEmulation::attach (UMockdevTestbed* testbed, const std::string& deviceNode)
{
    handler = umockdev_ioctl_base_new();
    g_signal_connect (handler, "handle-ioctl", G_CALLBACK (&UsbfsEmulation::onIoctl), this);

    GError* error = nullptr;
    const bool attached = umockdev_testbed_attach_ioctl (testbed, deviceNode.c_str(), handler, &error);

    if (error != nullptr)
        g_error_free (error);

    return attached;
}

// Waiting URBs are not dropped but finished with ENODEV, so the client can reap them and release
// its buffers. URBs that had already completed keep their own result.
void UsbfsEmulation::unplug()
{
    std::lock_guard<std::mutex> guard (lock);
    unplugged = true;

    while (! waitingIn.empty())
    {
        auto urb = waitingIn.front();
        waitingIn.pop_front();
        urbOf (urb.urb)->status = -ENODEV;
        urbOf (urb.urb)->actual_length = 0;
        completed.push_back (urb);
    }
}

// Signal handlers are plain functions, so the object comes back through the user data given to
// g_signal_connect. TRUE tells umockdev that the ioctl was answered.
gboolean UsbfsEmulation::onIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    return static_cast<UsbfsEmulation*> (self)->handle (client) ? TRUE : FALSE;
}

bool UsbfsEmulation::handle (UMockdevIoctlClient* client)
{
    const auto request = umockdev_ioctl_client_get_request (client);
    auto* arg = umockdev_ioctl_client_get_arg (client);
    GError* error = nullptr;

    // The device is called with this lock held, so nothing it triggers may call unplug() on the
    // same thread: the mutex is not recursive and would deadlock.
    std::lock_guard<std::mutex> guard (lock);

    // After an unplug, reaping must still work so that the client can collect its ended transfers.
    // A discard also gets through, but finds nothing waiting and ends with EINVAL.
    if (unplugged && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_DISCARDURB)
    {
        umockdev_ioctl_client_complete (client, -1, ENODEV);
        return true;
    }

    switch (request)
    {
        case USBDEVFS_GET_CAPABILITIES:
        {
            auto* out = umockdev_ioctl_data_resolve (arg, 0, sizeof (uint32_t), &error);
            if (out == nullptr)
                break;
            std::memcpy (out->data, &capabilities, sizeof (capabilities));
            umockdev_ioctl_data_unref (out);
            umockdev_ioctl_client_complete (client, 0, 0);
            return true;
        }

        // These succeed without the device being told. A stall ends just the one URB and leaves no
        // halt behind to clear.
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESET:
        case USBDEVFS_SETCONFIGURATION:
            umockdev_ioctl_client_complete (client, 0, 0);
            return true;

        case USBDEVFS_GET_SPEED:
            // The speed is the return value of the ioctl itself, not data written to the client.
            umockdev_ioctl_client_complete (client, highSpeed, 0);
            return true;

        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            // No kernel driver is bound to the simulated interfaces.
            umockdev_ioctl_client_complete (client, -1, ENODATA);
            return true;

        case USBDEVFS_SUBMITURB:
            submit (client);
            return true;

        case USBDEVFS_REAPURBNDELAY:
            reap (client);
            return true;

        case USBDEVFS_DISCARDURB:
            discard (client);
            return true;

        // Unknown requests and a capabilities pointer that could not be resolved both end in the
        // ENOTTY below.
        default:
            break;
    }

    if (error != nullptr)
        g_error_free (error);

    umockdev_ioctl_client_complete (client, -1, ENOTTY);
    return true;
}

// Once the URB and its buffer are resolved, the ioctl returns 0 even if the transfer fails: a
// stall shows up later as the URB's status. The two references taken here pass to the queue entry
// and are released after reaping.
void UsbfsEmulation::submit (UMockdevIoctlClient* client)
{
    auto* arg = umockdev_ioctl_client_get_arg (client);
    GError* error = nullptr;
    auto* urbData = umockdev_ioctl_data_resolve (arg, 0, sizeof (usbdevfs_urb), &error);

    if (urbData == nullptr)
    {
        g_clear_error (&error);
        umockdev_ioctl_client_complete (client, -1, EFAULT);
        return;
    }

    auto* urb = urbOf (urbData);
    // A negative length from the client counts as 0 instead of turning into a huge size_t.
    const auto bufferLength = static_cast<size_t> (std::max (0, urb->buffer_length));
    auto* buffer = umockdev_ioctl_data_resolve (urbData, offsetof (usbdevfs_urb, buffer), bufferLength, &error);

    if (buffer == nullptr)
    {
        g_clear_error (&error);
        umockdev_ioctl_data_unref (urbData);
        umockdev_ioctl_client_complete (client, -1, EFAULT);
        return;
    }

    // Each open file of the node reaps only its own URBs, as with the kernel.
    PendingUrb pending { urbData, buffer, client };
    const bool isIn = (urb->endpoint & 0x80) != 0;

    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && bufferLength >= setupLength)
    {
        const auto* raw = buffer->data;
        // The three 16-bit fields are little-endian: bytes 0x02 0x01 give 0x0102.
        SetupPacket setup { raw[0], raw[1], static_cast<uint16_t> (raw[2] | (raw[3] << 8)),
                            static_cast<uint16_t> (raw[4] | (raw[5] << 8)), static_cast<uint16_t> (raw[6] | (raw[7] << 8)) };
        Bytes dataOut;

        // The data is limited by both lengths: a 12-byte buffer whose setup packet announces 64
        // gives min(12, 72) - 8 = 4 bytes.
        if (! setup.isDeviceToHost())
            dataOut.assign (raw + setupLength, raw + std::min (bufferLength, setupLength + setup.length));

        auto outcome = device->control (setup, dataOut);

        switch (outcome.kind)
        {
            case TransferOutcome::Kind::done:
            {
                if (setup.isDeviceToHost())
                {
                    // A reply is cut to what was asked for and what fits: 18 bytes of data for a
                    // request of length 8 end as 8.
                    const auto length = std::min<size_t> ({ outcome.data.size(), bufferLength - setupLength, size_t (setup.length) });
                    finish (pending, 0, Bytes (outcome.data.begin(), outcome.data.begin() + static_cast<long> (length)), length);
                }
                else
                {
                    finish (pending, 0, {}, dataOut.size());
                }
                break;
            }
            case TransferOutcome::Kind::stall: finish (pending, -EPIPE, {}, 0); break;
            case TransferOutcome::Kind::gone: finish (pending, -ENODEV, {}, 0); break;
            case TransferOutcome::Kind::pending: waitingIn.push_back (pending); break;
        }
    }
    else if (urb->type == USBDEVFS_URB_TYPE_BULK && ! isIn)
    {
        auto outcome = device->bulkOut (urb->endpoint, Bytes (buffer->data, buffer->data + bufferLength));

        if (outcome.kind == TransferOutcome::Kind::pending)
            waitingIn.push_back (pending);
        else
            finish (pending,
                    outcome.kind == TransferOutcome::Kind::stall ? -EPIPE : outcome.kind == TransferOutcome::Kind::gone ? -ENODEV : 0,
                    {}, outcome.kind == TransferOutcome::Kind::done ? std::min (bufferLength, outcome.acceptedLength) : 0);
    }
    else if (urb->type == USBDEVFS_URB_TYPE_BULK)
    {
        // A bulk IN joins the end of the queue even if data is ready, so that it cannot overtake
        // earlier ones. The call below may answer it at once.
        waitingIn.push_back (pending);
    }
    else
    {
        // Other URB types, and control URBs too short for a setup packet, are accepted here and
        // fail when reaped.
        finish (pending, -EINVAL, {}, 0);
    }

    // The transfer just handled may have given the device something to send, so waiting INs are
    // tried before the client gets its answer.
    answerWaitingInTransfers();
    umockdev_ioctl_client_complete (client, 0, 0);
}

void UsbfsEmulation::answerWaitingInTransfers()
{
    for (auto it = waitingIn.begin(); it != waitingIn.end();)
    {
        auto* urb = urbOf (it->urb);

        // Control and bulk OUT transfers left pending are passed over here. They end by discard or
        // unplug, which is how a client meets a device that stopped answering.
        if (urb->type != USBDEVFS_URB_TYPE_BULK || (urb->endpoint & 0x80) == 0)
        {
            ++it;
            continue;
        }

        auto outcome = device->bulkIn (urb->endpoint, static_cast<size_t> (std::max (0, urb->buffer_length)));

        // The first IN without data ends the pass, so later ones keep their place behind it.
        if (outcome.kind == TransferOutcome::Kind::pending)
            break;

        const int status = outcome.kind == TransferOutcome::Kind::stall  ? -EPIPE
                           : outcome.kind == TransferOutcome::Kind::gone ? -ENODEV
                                                                         : 0;
        const auto length = std::min (outcome.data.size(), static_cast<size_t> (std::max (0, urb->buffer_length)));
        finish (*it, status, outcome.data, length);
        it = waitingIn.erase (it);
    }
}

// For control URBs the data goes behind the setup packet, but actualLength counts the data alone.
// Control URBs shorter than the setup packet arrive here with no data, so the subtraction in the
// copy cannot go below zero.
void UsbfsEmulation::finish (PendingUrb pending, int status, const Bytes& inData, size_t actualLength)
{
    auto* urb = urbOf (pending.urb);
    const bool control = urb->type == USBDEVFS_URB_TYPE_CONTROL;
    const size_t offset = control ? setupLength : 0;

    if (! inData.empty())
        std::memcpy (pending.buffer->data + offset, inData.data(), std::min (inData.size(), static_cast<size_t> (pending.buffer->data_len) - offset));

    urb->status = status;
    urb->actual_length = static_cast<int> (actualLength);
    completed.push_back (pending);
}

void UsbfsEmulation::reap (UMockdevIoctlClient* client)
{
    // The device is asked again on each reap, so data that became ready since the last submit is
    // found without a new one.
    if (! unplugged)
        answerWaitingInTransfers();

    auto mine = std::find_if (completed.begin(), completed.end(), [client] (const PendingUrb& urb) { return urb.owner == client; });

    if (mine == completed.end())
    {
        // EAGAIN tells the client to try later. After an unplug ENODEV comes only when the client
        // has no ended URB left to collect.
        umockdev_ioctl_client_complete (client, -1, unplugged ? ENODEV : EAGAIN);
        return;
    }

    auto done = *mine;
    completed.erase (mine);

    GError* error = nullptr;
    auto* arg = umockdev_ioctl_client_get_arg (client);
    auto* slot = umockdev_ioctl_data_resolve (arg, 0, sizeof (void*), &error);

    if (slot == nullptr)
    {
        g_clear_error (&error);
        // The client did not get this URB, so it goes back to the queue for a later reap.
        completed.push_back (done);
        umockdev_ioctl_client_complete (client, -1, EFAULT);
        return;
    }

    // The client gets the address of its own URB, by which it recognises the transfer.
    umockdev_ioctl_data_set_ptr (slot, 0, done.urb);
    umockdev_ioctl_data_unref (slot);
    umockdev_ioctl_client_complete (client, 0, 0);

    umockdev_ioctl_data_unref (done.buffer);
    umockdev_ioctl_data_unref (done.urb);
}

// The argument is the URB's address in the client, compared as a number and not followed. The
// owner must match too, because other processes can use the same address.
void UsbfsEmulation::discard (UMockdevIoctlClient* client)
{
    auto* arg = umockdev_ioctl_client_get_arg (client);
    unsigned long address = 0;
    std::memcpy (&address, arg->data, std::min (sizeof (address), static_cast<size_t> (arg->data_len)));

    for (auto it = waitingIn.begin(); it != waitingIn.end(); ++it)
    {
        if (it->urb->client_addr == address && it->owner == client)
        {
            auto urb = *it;
            waitingIn.erase (it);
            // A cancelled URB still has to be reaped, where ENOENT marks it as discarded.
            urbOf (urb.urb)->status = -ENOENT;
            urbOf (urb.urb)->actual_length = 0;
            completed.push_back (urb);
            umockdev_ioctl_client_complete (client, 0, 0);
            return;
        }
    }

    // The URB may already have completed. It then stays in its queue and is reaped with its real
    // result.
    umockdev_ioctl_client_complete (client, -1, EINVAL);
}
} // namespace devsim
