/*
 * Lists the devices that can be updated and writes a firmware image into one of them, over two
 * routes: the RPC objects, and libusb with DFU. Both listings fill the same Device records, whose
 * port path, serial or list position then identifies the device. runRpc works on objects that are
 * already open, while runReedMax finds its device again by port path, because a mode switch makes
 * it a new USB device. Both runs report through the caller's Status and ask the caller's
 * shouldStop whether to end early.
 */
#include "ConnectedDevices.h"

#include "DeviceText.h"
#include "DfuDownload.h"

#include <libusb/PortPath.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace ConnectedDevices
{
namespace
{
    // Serves both as the pause between two looks for a DFU device and as the whole grace for one
    // that was already in DFU mode.
    constexpr int listPollMs = 100;


    constexpr unsigned serialReadTimeoutMs = 1000;

    /// The serial number as UTF-8, read by the one string-descriptor reader.
    std::string serialOf (libusb_device* device, uint8_t index)
    {
        libusb_device_handle* handle = nullptr;

        // Index 0 is USB's way of saying the device has no serial string, so it is not opened at
        // all; a device that cannot be opened yields an empty serial too.
        if (index == 0 || libusb_open (device, &handle) != LIBUSB_SUCCESS)
            return {};

        auto serial = Discovery::serialNumberOf (handle, serialReadTimeoutMs);
        libusb_close (handle);
        return serial;
    }

    // Appends one Device for each enumerated entry that opens and yields a programmer; other
    // entries are skipped. Family and mode are not set here, so these records rely on Device's own
    // defaults.
    void listRpcDevices (ZenorRpc* root, std::vector<Device>& found)
    {
        auto* enumerator = root->createEnumerator (ZenorRpc::anyId, ZenorRpc::anyId);

        // Counts skipped entries too: if entry 0 does not open and entry 1 does, the first device
        // found has position 1.
        size_t position = 0;

        for (bool on = enumerator != nullptr && enumerator->isValid(); on; on = enumerator->next(), ++position)
        {
            auto* usbDevice = enumerator->openDevice();
            if (usbDevice == nullptr)
                continue;

            if (auto* programmer = root->createProgrammer (usbDevice))
            {
                Device device;
                device.portPath = usbDevice->getPortPath();
                device.serial = usbDevice->getSerialNumber() != nullptr ? usbDevice->getSerialNumber() : "";
                device.release = usbDevice->getDeviceRelease();

                // The position is a last resort for a device with neither port path nor serial,
                // and it holds only as long as the enumeration order does.
                if (device.portPath.empty() && device.serial.empty())
                    device.listedId = Discovery::listedRpcId (position);

                for (uint32_t i = 0; i < programmer->getRangeCount(); ++i)
                {
                    const auto* range = programmer->getRange (static_cast<int> (i));
                    // The name may fill its array without a terminator, so its length is bounded
                    // by the array's size. Name and addresses are copied because the programmer is
                    // released right after the loop.
                    device.ranges.push_back ({ std::string (range->name, strnlen (range->name, sizeof (range->name))),
                                               range->startAddress, range->endAddress });
                }

                programmer->release();
                found.push_back (std::move (device));
            }

            usbDevice->release();
        }

        if (enumerator != nullptr)
            enumerator->release();
    }

    // Collects the devices in either product mode first, then sorts them and reads their details,
    // so that the order of the result follows the sockets and not libusb's enumeration.
    void listReedMaxDevices (libusb_context* context, std::vector<Device>& found)
    {
        libusb_device** list = nullptr;
        const auto count = libusb_get_device_list (context, &list);
        std::vector<libusb_device*> matching;

        for (ssize_t i = 0; i < count; ++i)
        {
            // The descriptor is read without opening the device, so devices of other vendors are
            // passed over untouched.
            libusb_device_descriptor descriptor {};
            if (libusb_get_device_descriptor (list[i], &descriptor) == LIBUSB_SUCCESS && descriptor.idVendor == Discovery::reedMaxVendorId
                && (descriptor.idProduct == Discovery::reedMaxNormalProductId || descriptor.idProduct == Discovery::reedMaxDfuProductId))
                matching.push_back (list[i]);
        }

        std::sort (matching.begin(), matching.end(), [] (libusb_device* a, libusb_device* b) { return ZenorUsb::socketOf (a) < ZenorUsb::socketOf (b); });

        for (auto* usbDevice : matching)
        {
            libusb_device_descriptor descriptor {};
            libusb_get_device_descriptor (usbDevice, &descriptor);

            Device device;
            device.family = Family::reedMax;
            device.mode = descriptor.idProduct == Discovery::reedMaxDfuProductId ? Mode::dfuUpdate : Mode::dfuNormal;
            device.portPath = ZenorUsb::portPathOf (usbDevice);
            device.serial = serialOf (usbDevice, descriptor.iSerialNumber);
            device.release = descriptor.bcdDevice;
            found.push_back (std::move (device));
        }

        // Freeing with 1 also drops the list's reference on each device, so the pointers in
        // `matching` are good only up to here. A negative count is libusb's error code and leaves
        // no list to free.
        if (count >= 0)
            libusb_free_device_list (list, 1);
    }

    // Sleeps in slices of Dfu::cancelCheckMs, asking shouldStop before each, and returns false
    // once it says stop. The wait is rounded up to whole slices, and without a shouldStop it runs
    // its full length.
    bool waitOrStop (int milliseconds, const RunOptions& options)
    {
        for (int waited = 0; waited < milliseconds; waited += Dfu::cancelCheckMs)
        {
            if (options.shouldStop && options.shouldStop())
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (Dfu::cancelCheckMs));
        }
        return true;
    }

    void tell (const RunOptions& options, const std::string& line)
    {
        if (options.diagnostics)
            options.diagnostics (line);
    }

    const char* nameOf (RpcProgramming::Outcome outcome)
    {
        switch (outcome)
        {
            case RpcProgramming::Outcome::succeeded: return "succeeded";
            case RpcProgramming::Outcome::failed: return "a block was not written";
            case RpcProgramming::Outcome::refused: return "refused before sending anything";
            case RpcProgramming::Outcome::notStarted: return "the device did not take the first address";
            case RpcProgramming::Outcome::cancelled: return "stopped";
        }
        return "";
    }
} // namespace

std::string Device::id() const
{
    // Port path first, as it tells apart two devices with equal or missing serials; listedId is
    // filled only when both others are empty.
    return ! portPath.empty() ? portPath : ! serial.empty() ? serial : listedId;
}

bool Device::answersTo (const std::string& text) const
{
    // Any of the three names will do, not just the one id() returns. Empty text is turned away
    // first, since it would match every device that lacks one of them.
    return ! text.empty() && (text == portPath || text == serial || text == listedId);
}

const char* Device::familyName() const
{
    return family == Family::brio ? "Brio" : "Reed Max";
}

const char* Device::modeName() const
{
    switch (mode)
    {
        case Mode::rpcUpdate: return "rpc-update";
        case Mode::dfuNormal: return "dfu-normal";
        default: return "dfu-update";
    }
}

juce::String Device::describe() const
{
    if (family == Family::reedMax)
        return juce::String ("Reed Max DFU ") + (mode == Mode::dfuUpdate ? "update" : "normal") + "-mode version "
               + DeviceText::dottedVersion (release);

    juce::String line = "Brio RPC update-mode version " + DeviceText::dottedVersion (release) + " ranges";
    for (const auto& range : ranges)
        line << " " << DeviceText::rangeLine (range.name.c_str(), range.start, range.end);
    return line;
}

std::vector<Device> list (ZenorRpc* root, libusb_context* context)
{
    std::vector<Device> found;

    // RPC devices come before the libusb ones; without a root only the latter are listed.
    if (root != nullptr)
        listRpcDevices (root, found);

    listReedMaxDevices (context, found);
    return found;
}

Outcome runRpc (Discovery::RpcObjects objects, int rangeIndex, const juce::MemoryBlock& image, Status& status,
                const RunOptions& options)
{
    // Takes over the objects: they are released on every return, including the one for an
    // incomplete set, so the caller must not use them afterwards.
    struct Release
    {
        Discovery::RpcObjects& objects;
        ~Release() { Discovery::release (objects); }
    } release { objects };

    if (! objects.complete())
        return Outcome::notOpened;

    RpcProgramming::Options runOptions;
    runOptions.shouldStop = options.shouldStop;
    runOptions.device = objects.usbDevice;
    // Seconds from the steady clock, which does not jump when the system time is changed.
    runOptions.clock = []
    { return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count(); };

    status.phase = Status::writing;
    tell (options, "writing " + std::to_string (image.getSize()) + " bytes into range " + std::to_string (rangeIndex));
    const auto outcome = RpcProgramming::run (objects.programmer->getRange (rangeIndex), image.getData(), image.getSize(),
                                              status.progress, runOptions);
    status.phase = Status::finished;
    tell (options, std::string ("the range's run ended: ") + nameOf (outcome));

    switch (outcome)
    {
        case RpcProgramming::Outcome::succeeded: return Outcome::succeeded;
        case RpcProgramming::Outcome::cancelled: return Outcome::cancelled;
        case RpcProgramming::Outcome::refused: return Outcome::refused;
        // Both a block that was not written and a first address not taken end up here; only the
        // diagnostics line above keeps them apart.
        default: return Outcome::failed;
    }
}

// Switches a device in normal mode to DFU, waits for it at the same port path, then downloads the
// image. A device already in DFU mode goes straight to the search.
Outcome runReedMax (libusb_context* context, const Device& device, const juce::MemoryBlock& image, Status& status,
                    const RunOptions& options)
{
    libusb_device_handle* handle = nullptr;
    int interfaceNumber = 0;

    if (device.mode == Mode::dfuNormal)
    {
        status.phase = Status::switching;
        const auto opened = Discovery::openDfuDeviceAt (context, Discovery::reedMaxVendorId, Discovery::reedMaxNormalProductId,
                                                        device.portPath, handle, interfaceNumber);
        // The request's result is only reported, not acted on: whether the switch worked is judged
        // by the device showing up in DFU mode below.
        if (opened == Discovery::OpenResult::opened)
            tell (options, "mode switch request sent, libusb result " + std::to_string (Dfu::sendModeSwitch (handle, interfaceNumber)));

        // Closed before the search, which reuses the same handle and interface number.
        Discovery::closeDevice (handle, interfaceNumber);

        if (opened != Discovery::OpenResult::opened)
            return Outcome::notOpened;
    }

    // The device comes back as a new USB device; the one at the same socket is this one, however
    // many others are switching at the same time. One already in DFU mode gets a short grace.
    const bool switched = device.mode == Mode::dfuNormal;
    const int patienceMs = switched ? modeSwitchReturnMs : listPollMs;

    for (int waited = 0;; waited += listPollMs)
    {
        const auto opened = Discovery::openDfuDeviceAt (context, Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId,
                                                        device.portPath, handle, interfaceNumber);
        if (opened == Discovery::OpenResult::opened)
        {
            tell (options, "in DFU mode at port " + device.portPath + " after " + std::to_string (waited) + " ms");
            break;
        }

        Discovery::closeDevice (handle, interfaceNumber);

        // Without a switch only "not found" is worth another look; any other result ends the run
        // at once. After a switch every result is retried until the time is up.
        if (! switched && opened != Discovery::OpenResult::notFound)
            return Outcome::notOpened;

        // Tested after a look, so the last one falls at the limit itself: with a patience of 100
        // ms the looks come at 0 and 100, then the run gives up. `waited` adds up the pauses only,
        // not the time spent opening.
        if (waited >= patienceMs)
            return switched ? Outcome::notBack : Outcome::notOpened;

        if (! waitOrStop (listPollMs, options))
            return Outcome::cancelled;
    }

    status.phase = Status::writing;
    Dfu::Options dfuOptions;
    Dfu::Report report;
    dfuOptions.cancelled = options.shouldStop;
    dfuOptions.context = context;
    // The report is a local that the download fills through this pointer; it is read below to
    // describe a failure.
    dfuOptions.report = &report;
    dfuOptions.diagnostics = options.diagnostics;
    const auto outcome = Dfu::download (handle, interfaceNumber, static_cast<const uint8_t*> (image.getData()), image.getSize(),
                                        status.progress.fraction, dfuOptions);
    Discovery::closeDevice (handle, interfaceNumber);
    status.phase = Status::finished;

    if (outcome == Dfu::Outcome::succeeded)
        return Outcome::succeeded;

    // A stop asked for by the caller returns without a description, so `detail` is written only
    // for a real failure of the download.
    if (outcome == Dfu::Outcome::cancelled)
        return Outcome::cancelled;

    tell (options, Dfu::describe (outcome, report));

    if (options.detail != nullptr)
        *options.detail = Dfu::describe (outcome, report);

    return Outcome::failed;
}
} // namespace ConnectedDevices
