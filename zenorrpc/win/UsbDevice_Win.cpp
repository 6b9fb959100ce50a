/*
 * Carries the transfers of one opened device over WinUSB. writePipe and readPipe each start an
 * overlapped transfer with their own event and record, then leave it to finishOverlapped to wait,
 * abort if need be and fetch the length. With one record per direction, no more than one read and
 * one write may be under way at a time. The object owns the file, WinUSB and event handles and
 * releases them in its destructor.
 */
#include "UsbDevice_Win.h"

#include <winusb.h>

using namespace ZenorRpcWinServices;

ZenorRpcWin::UsbDevice_Win::UsbDevice_Win (HANDLE file, void* winUsb, BindingHandle* binding, uint8_t inPipe, uint8_t outPipe)
    : bindingHandle (binding), fileHandle (file), winUsbHandle (winUsb), inPipeId (inPipe), outPipeId (outPipe)
{
    // Manual-reset events that start out signalled, so each transfer has to reset its event before
    // it begins.
    readEvent = CreateEventA (nullptr, TRUE, TRUE, nullptr);
    writeEvent = CreateEventA (nullptr, TRUE, TRUE, nullptr);
    readOverlapped.hEvent = readEvent;
    writeOverlapped.hEvent = writeEvent;
}

ZenorRpcWin::UsbDevice_Win::~UsbDevice_Win()
{
    // The WinUSB handle was made from the file handle, so it goes first.
    invoke<decltype (WinUsb_Free)> (WinUsb::Free, winUsbHandle);
    CloseHandle (fileHandle);
    CloseHandle (readEvent);
    CloseHandle (writeEvent);
}

bool ZenorRpcWin::UsbDevice_Win::getDescriptor (uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer,
                                                uint32_t size, uint32_t& received)
{
    ULONG length = 0;
    const BOOL ok = invoke<decltype (WinUsb_GetDescriptor)> (WinUsb::GetDescriptor, winUsbHandle, type, index, language,
                                                             buffer, static_cast<ULONG> (size), &length);
    received = ok ? static_cast<uint32_t> (length) : 0;
    return ok != FALSE;
}

bool ZenorRpcWin::UsbDevice_Win::finishOverlapped (BOOL started, uint8_t pipe, OVERLAPPED& overlapped, DWORD& transferred)
{
    // A transfer with an overlapped record that completes at once still reports its length
    // through the record: the call's own length argument is not to be relied on.
    if (started)
        return invoke<decltype (WinUsb_GetOverlappedResult)> (WinUsb::GetOverlappedResult, winUsbHandle, &overlapped,
                                                              &transferred, TRUE)
               != FALSE;

    // Any other error means the transfer was never queued, so there is nothing to wait for or
    // abort. The error must be read before another API call can replace it.
    if (GetLastError() != ERROR_IO_PENDING)
        return false;

    // No pipe policy is set: the wait on the overlapped record carries the time-out, cut into
    // short steps so that an abort check can end it early; a transfer that outlives either is
    // aborted and counts as failed.
    constexpr DWORD abortCheckMs = 50;
    DWORD waited = 0;
    DWORD result = WAIT_TIMEOUT;

    for (;;)
    {
        // A time-out of 120 ms is waited as 50, 50 and 20. Since waited never passes the time-out,
        // the subtraction cannot wrap, and a time-out of 0 checks the event once without waiting.
        const DWORD step = transferTimeoutMs - waited < abortCheckMs ? transferTimeoutMs - waited : abortCheckMs;
        result = WaitForSingleObject (overlapped.hEvent, step);
        waited += step;

        // The wait result is tested first, so a transfer that finished in this step is kept even
        // if an abort is asked for at the same time.
        if (result != WAIT_TIMEOUT || waited >= transferTimeoutMs || (abortCheck && abortCheck()))
            break;
    }

    if (result != WAIT_OBJECT_0)
    {
        invoke<decltype (WinUsb_AbortPipe)> (WinUsb::AbortPipe, winUsbHandle, pipe);
        // An aborted transfer still uses the record and the caller's buffer until it has ended.
        // Waiting for that here lets the caller free or reuse the buffer on return.
        invoke<decltype (WinUsb_GetOverlappedResult)> (WinUsb::GetOverlappedResult, winUsbHandle, &overlapped, &transferred, TRUE);
        return false;
    }

    return invoke<decltype (WinUsb_GetOverlappedResult)> (WinUsb::GetOverlappedResult, winUsbHandle, &overlapped,
                                                          &transferred, TRUE)
           != FALSE;
}

bool ZenorRpcWin::UsbDevice_Win::writePipe (const void* data, uint32_t bytes)
{
    DWORD transferred = 0;
    ResetEvent (writeEvent);
    const BOOL started = invoke<decltype (WinUsb_WritePipe)> (WinUsb::WritePipe, winUsbHandle, outPipeId,
                                                              static_cast<PUCHAR> (const_cast<void*> (data)),
                                                              static_cast<ULONG> (bytes), &transferred, &writeOverlapped);
    // A short write counts as failed, even if WinUSB reports success.
    return finishOverlapped (started, outPipeId, writeOverlapped, transferred) && transferred == bytes;
}

bool ZenorRpcWin::UsbDevice_Win::readPipe (void* buffer, uint32_t bytes, uint32_t& received)
{
    DWORD transferred = 0;
    ResetEvent (readEvent);
    const BOOL started = invoke<decltype (WinUsb_ReadPipe)> (WinUsb::ReadPipe, winUsbHandle, inPipeId,
                                                             static_cast<PUCHAR> (buffer), static_cast<ULONG> (bytes),
                                                             &transferred, &readOverlapped);
    // A short read is a success: asking for 512 bytes and getting 64 returns true with received at
    // 64.
    const bool ok = finishOverlapped (started, inPipeId, readOverlapped, transferred);
    received = static_cast<uint32_t> (transferred);
    return ok;
}

void ZenorRpcWin::UsbDevice_Win::flushInPipe()
{
    // Discards what WinUSB has cached for the IN pipe, so that a later read does not return it.
    invoke<decltype (WinUsb_FlushPipe)> (WinUsb::FlushPipe, winUsbHandle, inPipeId);
}
