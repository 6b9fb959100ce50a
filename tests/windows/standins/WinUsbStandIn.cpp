// Test-only WINUSB.DLL: the WinUSB functions over the simulator's Brio model, one model per
// device file the program opens (found from the handle's path). Transfers with an OVERLAPPED
// complete from another thread after the call has returned ERROR_IO_PENDING, or before it
// returns with ZENOR_STANDIN_AT_ONCE=1 (and then, as WinUSB allows, without a length in the
// call's own argument); a read the device does not answer stays pending until WinUsb_AbortPipe.
//
// One worker thread completes everything that completes later; it and the calls share a slim
// reader/writer lock and an event, and nothing of this module is destroyed or locked when the
// process ends. At its end a process's other threads are stopped wherever they are before the
// modules are told, so a module must not then wait for anything they may hold: the condition
// variable this used before (mingw's POSIX emulation) waited in its destructor, for ever, for a
// worker that had been woken by a broadcast but stopped before it ran, and the program hung
// in its exit now and then on a busy machine.

#include "StandInDevices.h"

#include <BrioDevice.h>
#include <DeviceChoice.h>

#include <windows.h>
#include <winusb.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace
{
constexpr LONG statusCancelled = static_cast<LONG> (0xC0000120);
constexpr LONG statusFailed = static_cast<LONG> (0xC0000001);

struct Device
{
    std::shared_ptr<devsim::BrioDevice> model;
    bool gone = false;
};

struct Transfer
{
    UCHAR pipe;
    PUCHAR buffer;
    ULONG length;
    LPOVERLAPPED overlapped;
    Device* device;
};

struct Interface
{
    Device* device;
};

/// A transfer the device has answered, completed by the worker after the call has returned.
struct Completion
{
    LPOVERLAPPED overlapped;
    LONG status;
    ULONG length;
};

/// std::mutex's interface over a Windows slim lock.
struct SlimLock
{
    void lock() { AcquireSRWLockExclusive (&slim); }
    void unlock() { ReleaseSRWLockExclusive (&slim); }
    SRWLOCK slim = SRWLOCK_INIT;
};

// Made once and never destroyed (see above).
SlimLock lock;
auto& devices = *new std::map<std::string, std::unique_ptr<Device>>; // by serial number
auto& pendingReads = *new std::vector<Transfer>;
auto& answered = *new std::deque<Completion>;
HANDLE wake = nullptr; // auto-reset: set when there is something new for the worker

void complete (LPOVERLAPPED overlapped, LONG status, ULONG length)
{
    overlapped->Internal = static_cast<ULONG_PTR> (status);
    overlapped->InternalHigh = length;
    SetEvent (overlapped->hEvent);
}

/// Completes answered transfers and answers pending reads as the devices get replies ready;
/// runs for the process's life.
DWORD WINAPI completeTransfers (LPVOID)
{
    std::unique_lock<SlimLock> guard (lock);

    for (;;)
    {
        while (! answered.empty())
        {
            const auto done = answered.front();
            answered.pop_front();
            complete (done.overlapped, done.status, done.length);
        }

        for (auto it = pendingReads.begin(); it != pendingReads.end();)
        {
            auto outcome = it->device->gone ? devsim::TransferOutcome::gone() : it->device->model->bulkIn (it->pipe, it->length);

            if (outcome.kind == devsim::TransferOutcome::Kind::pending)
            {
                ++it;
                continue;
            }

            if (outcome.kind == devsim::TransferOutcome::Kind::done)
            {
                std::memcpy (it->buffer, outcome.data.data(), outcome.data.size());
                complete (it->overlapped, 0, static_cast<ULONG> (outcome.data.size()));
            }
            else
            {
                complete (it->overlapped, statusFailed, 0);
            }

            it = pendingReads.erase (it);
        }

        // A device's reply can also come due with time (a late answer): looked at every 1 ms.
        guard.unlock();
        WaitForSingleObject (wake, 1);
        guard.lock();
    }
}

/// Called with the lock held.
void startWorker()
{
    if (wake == nullptr)
    {
        wake = CreateEventA (nullptr, FALSE, FALSE, nullptr);
        CloseHandle (CreateThread (nullptr, 0, completeTransfers, nullptr, 0, nullptr));
    }
}

void wakeWorker()
{
    if (wake != nullptr)
        SetEvent (wake);
}

bool atOnce()
{
    return StandIn::environment ("ZENOR_STANDIN_AT_ONCE") == "1";
}

/// Finishes a transfer the device has answered: at once, or from the worker thread.
BOOL finish (LPOVERLAPPED overlapped, LONG status, ULONG length, PULONG lengthTransferred)
{
    if (overlapped == nullptr)
    {
        if (lengthTransferred != nullptr)
            *lengthTransferred = length;
        if (status != 0)
            SetLastError (ERROR_GEN_FAILURE);
        return status == 0;
    }

    if (atOnce())
    {
        complete (overlapped, status, length);
        if (lengthTransferred != nullptr)
            *lengthTransferred = 0;
        if (status != 0)
            SetLastError (ERROR_GEN_FAILURE);
        return status == 0;
    }

    overlapped->Internal = static_cast<ULONG_PTR> (STATUS_PENDING);
    {
        std::lock_guard<SlimLock> guard (lock);
        answered.push_back ({ overlapped, status, length });
    }
    wakeWorker();
    SetLastError (ERROR_IO_PENDING);
    return FALSE;
}

Device* deviceOf (WINUSB_INTERFACE_HANDLE handle)
{
    return handle != nullptr ? static_cast<Interface*> (handle)->device : nullptr;
}

/// The handle's device while it is on the bus; null (and the error WinUSB gives) once it is gone.
Device* connectedDevice (WINUSB_INTERFACE_HANDLE handle)
{
    auto* device = deviceOf (handle);
    if (device != nullptr && ! device->gone)
        return device;
    SetLastError (ERROR_DEVICE_NOT_CONNECTED);
    return nullptr;
}

/// The device's configuration descriptor, from the model's descriptors (device, then configuration).
devsim::Bytes configuration (Device* device)
{
    auto all = device->model->sysfsDescriptors();
    return all.size() > 18 ? devsim::Bytes (all.begin() + 18, all.end()) : devsim::Bytes();
}

/// The descriptor of the given type at position `which` inside the first vendor interface.
const uint8_t* findInInterface (const devsim::Bytes& config, uint8_t type, int which)
{
    bool inside = false;
    for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at])
    {
        if (config[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE)
        {
            if (inside)
                return nullptr;
            inside = config[at + 5] == 0xFF;
            if (inside && type == USB_INTERFACE_DESCRIPTOR_TYPE)
                return &config[at];
        }
        else if (inside && config[at + 1] == type && which-- == 0)
        {
            return &config[at];
        }
    }
    return nullptr;
}

/// At the process's end the worker may have been stopped inside a device: a device whose lock
/// it left held is passed over (a finished programming session was dumped when it ended).
void dumpAll (bool atExit = false)
{
    const auto folder = StandIn::environment ("ZENOR_STANDIN_DUMP");
    if (folder.empty())
        return;
    for (auto& [serial, device] : devices)
    {
        if (atExit)
        {
            if (! device->model->mutex().try_lock())
                continue;
            device->model->mutex().unlock();
        }
        device->model->dump (folder + "\\" + serial);
    }
}

/// True for the frame that ends a programming session (command 0x1004): the devices are
/// dumped then too, since a program that is killed never unloads this module.
bool endsProgramming (PUCHAR data, ULONG length)
{
    return length >= 16 && std::memcmp (data, "BUbu", 4) == 0 && data[8] == 0x04 && data[9] == 0x10;
}
} // namespace

extern "C"
{
__declspec (dllexport) int ZenorStandIn() { return 1; }

BOOL WINAPI DllMain (HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        // The simulated devices live as long as the program: the library may free its last
        // use of this module between two scans.
        HMODULE pinned = nullptr;
        GetModuleHandleExA (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCSTR> (&ZenorStandIn), &pinned);
        (void) self;
    }
    else if (reason == DLL_PROCESS_DETACH)
    {
        dumpAll (true);
    }
    return TRUE;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_Initialize (HANDLE file, PWINUSB_INTERFACE_HANDLE handle)
{
    char path[MAX_PATH * 2] {};
    if (handle == nullptr || GetFinalPathNameByHandleA (file, path, sizeof (path), 0) == 0)
    {
        SetLastError (ERROR_INVALID_HANDLE);
        return FALSE;
    }

    // ...\usb#vid_7b3d&pid_4f62#SERIAL#{class}
    std::string name (path);
    const auto end = name.rfind ("#{");
    const auto start = end == std::string::npos ? std::string::npos : name.rfind ('#', end - 1);
    if (start == std::string::npos)
    {
        SetLastError (ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const auto serial = name.substr (start + 1, end - start - 1);

    std::lock_guard<SlimLock> guard (lock);
    auto& device = devices[serial];

    if (! device)
    {
        for (const auto& choice : StandIn::deviceChoices())
        {
            if (StandIn::serialOf (choice) != serial)
                continue;
            auto parsed = devsim::parseDeviceChoice (choice);
            if (auto* options = std::get_if<devsim::DeviceChoice> (&parsed))
                if (auto* brio = std::get_if<devsim::BrioOptions> (options))
                {
                    device = std::make_unique<Device>();
                    device->model = std::make_shared<devsim::BrioDevice> (*brio);
                    auto* raw = device.get();
                    device->model->onVanish = [raw] { raw->gone = true; };
                }
        }
    }

    if (! device)
    {
        devices.erase (serial);
        SetLastError (ERROR_NOT_SUPPORTED);
        return FALSE;
    }

    startWorker();
    *handle = new Interface { device.get() };
    return TRUE;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_Free (WINUSB_INTERFACE_HANDLE handle)
{
    std::lock_guard<SlimLock> guard (lock);
    delete static_cast<Interface*> (handle);
    return TRUE;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_GetAssociatedInterface (WINUSB_INTERFACE_HANDLE, UCHAR, PWINUSB_INTERFACE_HANDLE)
{
    SetLastError (ERROR_NO_MORE_ITEMS);
    return FALSE;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_GetDescriptor (WINUSB_INTERFACE_HANDLE handle, UCHAR type, UCHAR index, USHORT language,
                                                            PUCHAR buffer, ULONG length, PULONG transferred)
{
    std::lock_guard<SlimLock> guard (lock);
    auto* device = connectedDevice (handle);
    if (device == nullptr)
        return FALSE;

    devsim::SetupPacket setup { 0x80, 6, static_cast<uint16_t> ((type << 8) | index), language, static_cast<uint16_t> (length) };
    auto outcome = device->model->control (setup, {});
    if (outcome.kind != devsim::TransferOutcome::Kind::done)
    {
        SetLastError (ERROR_GEN_FAILURE);
        return FALSE;
    }

    const auto size = std::min<size_t> (outcome.data.size(), length);
    std::memcpy (buffer, outcome.data.data(), size);
    if (transferred != nullptr)
        *transferred = static_cast<ULONG> (size);
    return TRUE;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_QueryInterfaceSettings (WINUSB_INTERFACE_HANDLE handle, UCHAR alternate,
                                                                     PUSB_INTERFACE_DESCRIPTOR descriptor)
{
    std::lock_guard<SlimLock> guard (lock);
    auto* device = deviceOf (handle);
    const auto config = device != nullptr ? configuration (device) : devsim::Bytes();
    const auto* found = alternate == 0 ? findInInterface (config, USB_INTERFACE_DESCRIPTOR_TYPE, 0) : nullptr;
    if (found == nullptr || descriptor == nullptr)
    {
        SetLastError (ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    std::memcpy (descriptor, found, sizeof (USB_INTERFACE_DESCRIPTOR));
    return TRUE;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_QueryPipe (WINUSB_INTERFACE_HANDLE handle, UCHAR alternate, UCHAR index,
                                                        PWINUSB_PIPE_INFORMATION pipe)
{
    std::lock_guard<SlimLock> guard (lock);
    auto* device = deviceOf (handle);
    const auto config = device != nullptr ? configuration (device) : devsim::Bytes();
    const auto* endpoint = alternate == 0 ? findInInterface (config, USB_ENDPOINT_DESCRIPTOR_TYPE, index) : nullptr;
    if (endpoint == nullptr || pipe == nullptr)
    {
        SetLastError (ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    pipe->PipeType = static_cast<USBD_PIPE_TYPE> (endpoint[3] & 3);
    pipe->PipeId = endpoint[2];
    pipe->MaximumPacketSize = static_cast<USHORT> (endpoint[4] | (endpoint[5] << 8));
    pipe->Interval = endpoint[6];
    return TRUE;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_WritePipe (WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                                                        PULONG transferred, LPOVERLAPPED overlapped)
{
    std::unique_lock<SlimLock> guard (lock);
    auto* device = connectedDevice (handle);
    if (device == nullptr)
        return FALSE;

    auto outcome = device->model->bulkOut (pipe, devsim::Bytes (buffer, buffer + length));
    if (endsProgramming (buffer, length))
        dumpAll();
    guard.unlock();
    wakeWorker();

    if (outcome.kind == devsim::TransferOutcome::Kind::done)
        return finish (overlapped, 0, static_cast<ULONG> (std::min<size_t> (outcome.acceptedLength, length)), transferred);
    return finish (overlapped, statusFailed, 0, transferred);
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_ReadPipe (WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                                                       PULONG transferred, LPOVERLAPPED overlapped)
{
    std::unique_lock<SlimLock> guard (lock);
    auto* device = connectedDevice (handle);
    if (device == nullptr)
        return FALSE;

    auto outcome = device->model->bulkIn (pipe, length);

    if (outcome.kind == devsim::TransferOutcome::Kind::pending)
    {
        if (overlapped == nullptr)
        {
            SetLastError (ERROR_SEM_TIMEOUT);
            return FALSE;
        }
        overlapped->Internal = static_cast<ULONG_PTR> (STATUS_PENDING);
        pendingReads.push_back ({ pipe, buffer, length, overlapped, device });
        SetLastError (ERROR_IO_PENDING);
        return FALSE;
    }

    guard.unlock();

    if (outcome.kind != devsim::TransferOutcome::Kind::done)
        return finish (overlapped, statusFailed, 0, transferred);

    std::memcpy (buffer, outcome.data.data(), outcome.data.size());
    return finish (overlapped, 0, static_cast<ULONG> (outcome.data.size()), transferred);
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_AbortPipe (WINUSB_INTERFACE_HANDLE handle, UCHAR pipe)
{
    std::lock_guard<SlimLock> guard (lock);
    auto* device = deviceOf (handle);
    for (auto it = pendingReads.begin(); it != pendingReads.end();)
    {
        if (it->device == device && it->pipe == pipe)
        {
            complete (it->overlapped, statusCancelled, 0);
            it = pendingReads.erase (it);
        }
        else
        {
            ++it;
        }
    }
    return TRUE;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_GetOverlappedResult (WINUSB_INTERFACE_HANDLE, LPOVERLAPPED overlapped, LPDWORD transferred,
                                                                  WINBOOL wait)
{
    if (wait)
        WaitForSingleObject (overlapped->hEvent, INFINITE);
    else if (static_cast<LONG> (overlapped->Internal) == STATUS_PENDING)
    {
        SetLastError (ERROR_IO_INCOMPLETE);
        return FALSE;
    }

    if (transferred != nullptr)
        *transferred = static_cast<DWORD> (overlapped->InternalHigh);

    const auto status = static_cast<LONG> (overlapped->Internal);
    if (status != 0)
    {
        SetLastError (status == statusCancelled ? ERROR_OPERATION_ABORTED : ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_ControlTransfer (WINUSB_INTERFACE_HANDLE handle, WINUSB_SETUP_PACKET setup, PUCHAR buffer,
                                                              ULONG length, PULONG transferred, LPOVERLAPPED overlapped)
{
    std::unique_lock<SlimLock> guard (lock);
    auto* device = connectedDevice (handle);
    if (device == nullptr)
        return FALSE;

    devsim::SetupPacket packet { setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length };
    devsim::Bytes out;
    if ((setup.RequestType & 0x80) == 0 && buffer != nullptr)
        out.assign (buffer, buffer + std::min<ULONG> (length, setup.Length));

    auto outcome = device->model->control (packet, out);
    guard.unlock();

    if (outcome.kind != devsim::TransferOutcome::Kind::done)
        return finish (overlapped, statusFailed, 0, transferred);

    const auto size = std::min<size_t> (outcome.data.size(), length);
    if (size > 0)
        std::memcpy (buffer, outcome.data.data(), size);
    return finish (overlapped, 0, static_cast<ULONG> ((setup.RequestType & 0x80) != 0 ? size : out.size()), transferred);
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_QueryDeviceInformation (WINUSB_INTERFACE_HANDLE, ULONG type, PULONG length, PVOID buffer)
{
    if (type != DEVICE_SPEED || length == nullptr || *length < 1 || buffer == nullptr)
    {
        SetLastError (ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *static_cast<UCHAR*> (buffer) = HighSpeed;
    *length = 1;
    return TRUE;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_SetCurrentAlternateSetting (WINUSB_INTERFACE_HANDLE, UCHAR setting)
{
    return setting == 0;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_GetCurrentAlternateSetting (WINUSB_INTERFACE_HANDLE, PUCHAR setting)
{
    *setting = 0;
    return TRUE;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_SetPipePolicy (WINUSB_INTERFACE_HANDLE, UCHAR, ULONG, ULONG, PVOID) { return TRUE; }

__declspec (dllexport) WINBOOL WINAPI WinUsb_GetPipePolicy (WINUSB_INTERFACE_HANDLE, UCHAR, ULONG, PULONG, PVOID)
{
    SetLastError (ERROR_NOT_SUPPORTED);
    return FALSE;
}

__declspec (dllexport) WINBOOL WINAPI WinUsb_ResetPipe (WINUSB_INTERFACE_HANDLE, UCHAR) { return TRUE; }
__declspec (dllexport) WINBOOL WINAPI WinUsb_FlushPipe (WINUSB_INTERFACE_HANDLE, UCHAR) { return TRUE; }
__declspec (dllexport) WINBOOL WINAPI WinUsb_SetPowerPolicy (WINUSB_INTERFACE_HANDLE, ULONG, ULONG, PVOID) { return TRUE; }

__declspec (dllexport) WINBOOL WINAPI WinUsb_GetPowerPolicy (WINUSB_INTERFACE_HANDLE, ULONG, PULONG, PVOID)
{
    SetLastError (ERROR_NOT_SUPPORTED);
    return FALSE;
}

__declspec (dllexport) PUSB_INTERFACE_DESCRIPTOR WINAPI WinUsb_ParseConfigurationDescriptor (PUSB_CONFIGURATION_DESCRIPTOR, PVOID, LONG, LONG,
                                                                                            LONG, LONG, LONG)
{
    return nullptr;
}

__declspec (dllexport) PUSB_COMMON_DESCRIPTOR WINAPI WinUsb_ParseDescriptors (PVOID, ULONG, PVOID, LONG) { return nullptr; }
}
