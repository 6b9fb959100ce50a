#include "CommandLine.h"

#include <CatalogueClient.h>
#include <CatalogueSettings.h>
#include <DeviceText.h>
#include <DfuDownload.h>
#include <Discovery.h>
#include <NetworkCheck.h>
#include <RpcProgrammingRun.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace
{
std::atomic<bool> interrupted { false };

void onInterrupt (int)
{
    interrupted = true;
}

constexpr int modeSwitchWaitMs = 1000;

/// A progress bar on a terminal, plain lines every tenth elsewhere.
class ProgressReport
{
public:
    explicit ProgressReport (std::string what) : label (std::move (what)), terminal (isatty (STDERR_FILENO) != 0) {}

    void show (double fraction)
    {
        const int percent = static_cast<int> (fraction * 100.0);

        if (terminal)
        {
            const int filled = percent * 30 / 100;
            std::fprintf (stderr, "\r%-10s [%s%s] %3d%%", label.c_str(), std::string (static_cast<size_t> (filled), '=').c_str(),
                          std::string (static_cast<size_t> (30 - filled), ' ').c_str(), percent);
            std::fflush (stderr);
        }
        else if (percent / 10 != lastTenth)
        {
            std::fprintf (stderr, "%s %d%%\n", label.c_str(), percent);
        }

        lastTenth = percent / 10;
    }

    void done()
    {
        if (terminal)
            std::fprintf (stderr, "\n");
    }

private:
    std::string label;
    bool terminal;
    int lastTenth = -1;
};

struct Found
{
    enum Kind
    {
        rpc,
        reedMaxNormal,
        reedMaxDfu
    };

    Kind kind;
    std::string line;
};

std::vector<Found> listDevices (ZenorRpc* root)
{
    std::vector<Found> found;

    if (root != nullptr)
    {
        auto* enumerator = root->createEnumerator (ZenorRpc::anyId, ZenorRpc::anyId);

        for (bool on = enumerator != nullptr && enumerator->isValid(); on; on = enumerator->next())
        {
            auto* device = enumerator->openDevice();
            if (device == nullptr)
                continue;

            juce::String line = "Brio RPC update-mode version " + DeviceText::dottedVersion (device->getDeviceRelease());

            if (auto* programmer = root->createProgrammer (device))
            {
                line << " ranges";
                for (uint32_t i = 0; i < programmer->getRangeCount(); ++i)
                {
                    const auto* range = programmer->getRange (static_cast<int> (i));
                    line << " " << DeviceText::rangeLine (range->name, range->startAddress, range->endAddress);
                }
                programmer->release();
                found.push_back ({ Found::rpc, line.toStdString() });
            }

            device->release();
        }

        if (enumerator != nullptr)
            enumerator->release();
    }

    libusb_context* context = nullptr;
    if (libusb_init (&context) == LIBUSB_SUCCESS)
    {
        libusb_device** list = nullptr;
        const auto count = libusb_get_device_list (context, &list);

        for (ssize_t i = 0; i < count; ++i)
        {
            libusb_device_descriptor descriptor {};
            libusb_get_device_descriptor (list[i], &descriptor);

            if (descriptor.idVendor != Discovery::reedMaxVendorId)
                continue;

            const auto version = DeviceText::dottedVersion (descriptor.bcdDevice).toStdString();

            if (descriptor.idProduct == Discovery::reedMaxNormalProductId)
                found.push_back ({ Found::reedMaxNormal, "Reed Max DFU normal-mode version " + version });
            else if (descriptor.idProduct == Discovery::reedMaxDfuProductId)
                found.push_back ({ Found::reedMaxDfu, "Reed Max DFU update-mode version " + version });
        }

        if (count >= 0)
            libusb_free_device_list (list, 1);
        libusb_exit (context);
    }

    return found;
}

int fail (int code, const std::string& message)
{
    std::fprintf (stderr, "zenor-updater: %s\n", CommandLine::printable (juce::String::fromUTF8 (message.c_str())).c_str());
    return code;
}

bool confirmUpdate()
{
    std::fprintf (stderr, "Do not unplug the device or switch it off during the update. Update now? [y/N] ");
    std::string answer;
    std::getline (std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

int runRpcUpdate (ZenorRpc* root, int rangeIndex, const juce::MemoryBlock& image)
{
    Discovery::RpcObjects objects;
    Discovery::openRpcDevice (root, objects, ZenorRpc::UsbDevice::defaultTransferTimeoutMs);

    if (! objects.complete())
    {
        Discovery::release (objects);
        return fail (CommandLine::deviceFailure, "the device did not answer");
    }

    RpcProgramming::Progress progress;
    RpcProgramming::Options options;
    options.shouldStop = [] { return interrupted.load(); };
    options.clock = [root] { return root->getTimeSeconds(); };

    std::atomic<bool> finished { false };
    auto outcome = RpcProgramming::Outcome::failed;
    std::thread worker ([&]
                        {
                            outcome = RpcProgramming::run (objects.programmer->getRange (rangeIndex), image.getData(), image.getSize(),
                                                           progress, options);
                            finished = true;
                        });

    ProgressReport report ("writing");
    while (! finished)
    {
        report.show (progress.fraction);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    worker.join();
    report.show (progress.fraction);
    report.done();
    Discovery::release (objects);

    switch (outcome)
    {
        case RpcProgramming::Outcome::succeeded: return CommandLine::success;
        case RpcProgramming::Outcome::cancelled: return fail (CommandLine::cancelled, "cancelled: the device holds part of the image; update it again");
        case RpcProgramming::Outcome::refused: return fail (CommandLine::verificationFailure, "the image does not fit the device's memory range");
        default: return fail (CommandLine::deviceFailure, "the device failed during the update; update it again");
    }
}

int runDfuUpdate (bool alreadyInDfuMode, const juce::MemoryBlock& image)
{
    if (! alreadyInDfuMode)
    {
        if (Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxNormalProductId, nullptr) != Discovery::OpenResult::opened)
            return fail (CommandLine::deviceFailure, "cannot open the Reed Max device");

        Discovery::sendModeSwitch();
        Discovery::closeDfuDevice();
        std::this_thread::sleep_for (std::chrono::milliseconds (modeSwitchWaitMs));
    }

    if (Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId, nullptr) != Discovery::OpenResult::opened)
        return fail (CommandLine::deviceFailure, "the Reed Max device did not come back in its update mode");

    std::atomic<double> progress { 0.0 };
    Dfu::Options options;
    options.cancelled = [] { return interrupted.load(); };

    std::atomic<bool> finished { false };
    auto outcome = Dfu::Outcome::noAnswer;
    std::thread worker ([&]
                        {
                            outcome = Dfu::download (Discovery::dfuDeviceHandle, Discovery::dfuInterfaceNumber,
                                                     static_cast<const uint8_t*> (image.getData()), image.getSize(), progress, options);
                            finished = true;
                        });

    ProgressReport report ("writing");
    while (! finished)
    {
        report.show (progress);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    worker.join();
    report.show (progress);
    report.done();
    Discovery::closeDfuDevice();
    Discovery::releaseDefaultContext();

    if (outcome == Dfu::Outcome::succeeded)
        return CommandLine::success;

    if (outcome == Dfu::Outcome::cancelled)
        return fail (CommandLine::cancelled, "cancelled: the device holds part of the image; update it again");

    return fail (CommandLine::deviceFailure, Dfu::describe (outcome) + "; update the device again");
}
} // namespace

namespace CommandLine
{
std::string printable (const juce::String& text)
{
    std::string out;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\x%02X", static_cast<unsigned> (c));
            out += escaped;
        }
        else
        {
            out += juce::String::charToString (c).toStdString();
        }
    }

    return out;
}

const char* usage()
{
    return "usage: zenor-updater                 the update dialog\n"
           "       zenor-updater --list          the connected devices, one per line\n"
           "       zenor-updater --update firmware|soundbank [--yes] [--catalogue URL]\n"
           "       zenor-updater --help\n"
           "\n"
           "--update fetches the newest image of that kind for the connected device from the\n"
           "catalogue, checks it, asks before writing it (unless --yes) and writes it.\n"
           "Exit codes: 0 updated; 2 usage; 3 no device; 4 more than one device; 5 no network;\n"
           "6 catalogue failure; 7 image verification failure; 8 device failure; 9 cancelled.\n";
}

bool wants (const juce::StringArray& arguments)
{
    return arguments.contains ("--list") || arguments.contains ("--update") || arguments.contains ("--help")
           || arguments.contains ("-h");
}

int run (const juce::StringArray& arguments)
{
    if (arguments.contains ("--help") || arguments.contains ("-h"))
    {
        std::fputs (usage(), stdout);
        return success;
    }

    auto* root = createInstance (ZenorRpc::interfaceVersion);
    struct ReleaseRoot
    {
        ZenorRpc* root;
        ~ReleaseRoot()
        {
            if (root != nullptr)
                root->release();
        }
    } releaseRoot { root };

    if (arguments.contains ("--list"))
    {
        for (const auto& device : listDevices (root))
            std::printf ("%s\n", printable (juce::String::fromUTF8 (device.line.c_str())).c_str());
        return success;
    }

    const int updateAt = arguments.indexOf ("--update");
    const auto kind = arguments[updateAt + 1];

    if (kind != "firmware" && kind != "soundbank")
        return fail (usageError, "--update takes firmware or soundbank");

    const auto devices = listDevices (root);

    if (devices.empty())
        return fail (noDevice, "no device in update mode is connected");

    if (devices.size() > 1)
        return fail (severalDevices, "more than one device is connected; connect only the one to update");

    if (! isNetworkAvailable())
        return fail (noNetwork, "the computer is not connected to the internet");

    const auto& device = devices.front();
    const int targetIndex = kind == "firmware" ? 0 : 1;

    CatalogueFetchOptions options;
    options.baseUrl = CatalogueSettings::resolveBaseUrl (CatalogueSettings::baseUrlFromCommandLine (arguments));
    options.query = catalogueQueryFor (device.kind == Found::rpc ? "Brio" : "Reed Max", targetIndex);
    ProgressReport download ("fetching");
    options.onProgress = [&download] (juce::int64 received, juce::int64 total)
    {
        if (total > 0)
            download.show (static_cast<double> (received) / static_cast<double> (total));
    };

    std::fprintf (stderr, "%s: asking %s for the newest %s\n", printable (juce::String::fromUTF8 (device.line.c_str())).c_str(),
                  printable (options.baseUrl).c_str(), kind.toRawUTF8());
    CatalogueClient client;
    auto result = client.fetch (options);
    download.done();

    if (result.status == CatalogueFetchResult::Status::sizeMismatch || result.status == CatalogueFetchResult::Status::digestMismatch
        || result.status == CatalogueFetchResult::Status::badChecks)
        return fail (verificationFailure, describe (result.status).toStdString());

    if (! result.ok())
        return fail (catalogueFailure, (describe (result.status) + (result.detail.isNotEmpty() ? " (" + result.detail + ")" : juce::String())).toStdString());

    std::fprintf (stderr, "fetched%s, version %s, %zu bytes\n", printable (catalogueDisplayName (result.kind, result.entry.version)).c_str(),
                  printable (result.entry.version).c_str(), result.image.getSize());

    if (! arguments.contains ("--yes") && ! confirmUpdate())
        return fail (cancelled, "not updated");

    std::signal (SIGINT, onInterrupt);

    const int code = device.kind == Found::rpc ? runRpcUpdate (root, targetIndex, result.image)
                                               : runDfuUpdate (device.kind == Found::reedMaxDfu, result.image);

    if (code == success)
        std::printf ("updated: %s is now on the device\n", printable (catalogueDisplayName (result.kind, result.entry.version).trim()).c_str());

    return code;
}
} // namespace CommandLine
