/*
 * Runs libusb transfers asynchronously but presents them as blocking calls that an abort check can
 * cut short. Both public functions allocate and fill a transfer, then pass it to run, which
 * submits it and handles events until the callback sets a flag. The transfer's final status is
 * then turned into a libusb error code.
 */
#include "AbortableTransfer.h"

#include <cstring>
#include <memory>
#include <vector>

namespace ZenorUsb
{
namespace
{
    constexpr long abortCheckMicroseconds = 50000;

    struct TransferDeleter
    {
        void operator() (libusb_transfer* transfer) const { libusb_free_transfer (transfer); }
    };

    // The only link from libusb back to the waiting loop: user_data points at the flag in run's
    // stack frame.
    void LIBUSB_CALL markCompleted (libusb_transfer* transfer)
    {
        *static_cast<int*> (transfer->user_data) = 1;
    }

    int errorOf (libusb_transfer_status status)
    {
        switch (status)
        {
            case LIBUSB_TRANSFER_COMPLETED: return LIBUSB_SUCCESS;
            case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
            case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
            case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
            case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
            // Reached after any cancellation run asked for, whether the abort check or a failing
            // event loop caused it.
            case LIBUSB_TRANSFER_CANCELLED: return LIBUSB_ERROR_INTERRUPTED;
            default: return LIBUSB_ERROR_IO;
        }
    }

    /// Submits the transfer and handles events until it has completed; libusb's own time-out
    /// ends it at the latest, the abort check earlier. Returns a libusb error or success.
    int run (libusb_context* context, libusb_transfer* transfer, const AbortCheck& abort)
    {
        int completed = 0;
        transfer->callback = markCompleted;
        transfer->user_data = &completed;

        // A transfer that was not submitted gets no callback, so waiting for the flag would never
        // end.
        if (const int submitted = libusb_submit_transfer (transfer); submitted < 0)
            return submitted;

        bool cancelling = false;

        while (completed == 0)
        {
            timeval step { 0, abortCheckMicroseconds };
            // Passing the flag lets libusb return early if another thread handling events has
            // already completed this transfer. Otherwise the wait lasts at most 50 ms, so the
            // abort check gets its turn.
            const int handled = libusb_handle_events_timeout_completed (context, &step, &completed);

            if (completed != 0)
                break;

            // An event loop that fails cannot be trusted to end the transfer by its time-out.
            if (! cancelling && ((handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED) || (abort && abort())))
            {
                cancelling = true;
                // Cancelling is only a request. The loop goes on until the callback has run,
                // because libusb still uses the transfer, its buffer and the flag until then.
                libusb_cancel_transfer (transfer);
            }
        }

        // Taken from the transfer, not from the cancel request: one that finished before the
        // cancellation took effect still counts as a success.
        return errorOf (transfer->status);
    }
} // namespace

int controlTransfer (libusb_context* context, libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                     uint16_t value, uint16_t index, unsigned char* data, uint16_t length, unsigned timeoutMs,
                     const AbortCheck& abort)
{
    std::unique_ptr<libusb_transfer, TransferDeleter> transfer (libusb_alloc_transfer (0));

    if (transfer == nullptr)
        return LIBUSB_ERROR_NO_MEM;

    // A control transfer keeps its 8-byte setup packet and its data in one buffer, so 64 data
    // bytes need 72.
    std::vector<unsigned char> buffer (LIBUSB_CONTROL_SETUP_SIZE + length);
    libusb_fill_control_setup (buffer.data(), requestType, request, value, index, length);

    const bool out = (requestType & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT;
    if (out && length > 0)
        std::memcpy (buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);

    libusb_fill_control_transfer (transfer.get(), handle, buffer.data(), nullptr, nullptr, timeoutMs);

    if (const int result = run (context, transfer.get(), abort); result < 0)
        return result;

    // The actual length leaves out the setup packet, so it is the number of data bytes.
    const int got = transfer->actual_length;
    if (! out && got > 0)
        std::memcpy (data, libusb_control_transfer_get_data (transfer.get()), static_cast<size_t> (got));
    return got;
}

int bulkTransfer (libusb_context* context, libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                  int length, int* transferred, unsigned timeoutMs, const AbortCheck& abort)
{
    *transferred = 0;
    std::unique_ptr<libusb_transfer, TransferDeleter> transfer (libusb_alloc_transfer (0));

    if (transfer == nullptr)
        return LIBUSB_ERROR_NO_MEM;

    libusb_fill_bulk_transfer (transfer.get(), handle, endpoint, data, length, nullptr, nullptr, timeoutMs);
    const int result = run (context, transfer.get(), abort);
    *transferred = transfer->actual_length;
    return result;
}
} // namespace ZenorUsb
