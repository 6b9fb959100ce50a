// Reports what the Windows build finds on the system it runs on, one "key: value" line each:
// the USB services the device library binds, whether the library's root comes up and what it
// and libusb list, the network check's answer, and whether the default font draws the
// dialog's texts. The smoke tests run
// it under wine; on a real Windows machine it answers the same questions.
// With --fetch BASE it instead fetches the Brio firmware from the catalogue at BASE through
// the Windows network stack and reports how that ended. With --devices it lists the RPC
// devices with their identity and layout; with --write BYTES TIMEOUT_MS it writes a pattern
// of that many bytes into the first device's first range and reports how that ended.

#include <ZenorRpc.h>
#include <components/AppLookAndFeel.h>
#include <win/ServiceBinding.h>

#include "../../catalogue/NetworkCheck.h"
#include <CatalogueClient.h>
#include "../support/GlyphCheck.h"

#include <DeviceText.h>
#include <Discovery.h>
#include <RpcProgrammingRun.h>

#include <chrono>
#include <iostream>
#include <libusb.h>
#include <windows.h>

namespace
{
void report (const char* key, const juce::String& value)
{
    std::cout << key << ": " << value.toStdString() << std::endl;
}
} // namespace

int fetch (const juce::String& base)
{
    CatalogueFetchOptions options;
    options.baseUrl = base;
    options.query = catalogueQueryFor ("Brio", 0);
    options.stallTimeoutMs = 3000;
    const auto result = CatalogueClient().fetch (options);
    report ("fetch", describe (result.status));
    report ("bytes", juce::String (static_cast<juce::int64> (result.image.getSize())));
    return 0;
}

/// Whether the loaded service is the tests' stand-in (it exports a marker) or the system's own.
juce::String serviceKind (const char* module)
{
    auto* loaded = GetModuleHandleA (module);
    return loaded == nullptr ? "not loaded" : GetProcAddress (loaded, "ZenorStandIn") != nullptr ? "stand-in" : "system";
}

int listDevices()
{
    auto* root = createInstance (ZenorRpc::interfaceVersion);
    report ("root", root != nullptr ? "created" : "null");
    if (root == nullptr)
        return 1;

    report ("winusb", serviceKind ("winusb.dll"));
    report ("setupapi", serviceKind ("setupapi.dll"));

    int index = 0;
    auto* enumerator = root->createEnumerator (ZenorRpc::anyId, ZenorRpc::anyId);
    for (; enumerator != nullptr && enumerator->isValid(); enumerator->next(), ++index)
    {
        const auto key = "device " + juce::String (index);
        auto* device = enumerator->openDevice();
        if (device == nullptr)
        {
            report (key.toRawUTF8(), "not opened");
            continue;
        }

        device->setTransferTimeoutMs (2000);
        report (key.toRawUTF8(), juce::String::formatted ("%04X:%04X ", device->getVendorId(), device->getProductId())
                                     + DeviceText::dottedVersion (device->getDeviceRelease()) + " " + device->getSerialNumber());

        if (auto* programmer = root->createProgrammer (device))
        {
            juce::StringArray ranges;
            for (uint32_t i = 0; i < programmer->getRangeCount(); ++i)
            {
                const auto* range = programmer->getRange (static_cast<int> (i));
                ranges.add (DeviceText::rangeLine (range->name, range->startAddress, range->endAddress));
            }
            report ((key + " layout").toRawUTF8(), DeviceText::pageSizeLine (programmer->getPageSize()) + " " + ranges.joinIntoString (" "));
            programmer->release();
        }
        else
        {
            report ((key + " layout").toRawUTF8(), "none");
        }
        device->release();
    }

    if (enumerator != nullptr)
        enumerator->release();
    report ("rpc devices", juce::String (index));
    root->release();
    return 0;
}

int writePattern (int bytes, int timeoutMs)
{
    auto* root = createInstance (ZenorRpc::interfaceVersion);
    if (root == nullptr)
        return 1;

    Discovery::RpcObjects objects;
    Discovery::openRpcDevice (root, objects, static_cast<uint32_t> (timeoutMs));

    if (! objects.complete())
    {
        report ("write", "not opened");
    }
    else
    {
        juce::MemoryBlock image (static_cast<size_t> (bytes));
        for (int i = 0; i < bytes; ++i)
            static_cast<uint8_t*> (image.getData())[i] = static_cast<uint8_t> (i * 7 + (i >> 9));

        RpcProgramming::Progress progress;
        RpcProgramming::Options options;
        options.clock = [root] { return root->getTimeSeconds(); };
        options.device = objects.usbDevice;
        const auto started = std::chrono::steady_clock::now();
        const auto outcome = RpcProgramming::run (objects.programmer->getRange (0), image.getData(), image.getSize(), progress, options);
        const char* names[] = { "succeeded", "failed", "refused", "not started", "cancelled" };
        report ("write", names[static_cast<int> (outcome)]);
        report ("seconds", juce::String (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(), 1));
    }

    Discovery::release (objects);
    root->release();
    return 0;
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;

    if (argc == 3 && juce::String (argv[1]) == "--fetch")
        return fetch (argv[2]);

    if (argc == 2 && juce::String (argv[1]) == "--devices")
        return listDevices();

    if (argc == 4 && juce::String (argv[1]) == "--write")
        return writePattern (juce::String (argv[2]).getIntValue(), juce::String (argv[3]).getIntValue());

    juce::StringArray missing;
    for (auto& name : ZenorRpcWinServices::findMissingEntryPoints())
        missing.add (name);
    report ("missing", missing.isEmpty() ? "none" : missing.joinIntoString (" "));

    auto* root = createInstance (ZenorRpc::interfaceVersion);
    report ("root", root != nullptr ? "created" : "null");
    if (root != nullptr)
    {
        // Walks SetupAPI's list of RPC interfaces, as the dialog's scan does.
        int devices = 0;
        auto* enumerator = root->createEnumerator (ZenorRpc::anyId, ZenorRpc::anyId);
        for (; enumerator != nullptr && enumerator->isValid(); enumerator->next())
            ++devices;
        if (enumerator != nullptr)
            enumerator->release();
        report ("rpc devices", juce::String (devices));
        root->release();
    }

    // The DFU path's library, as the Reed Max scan uses it.
    libusb_device** list = nullptr;
    if (libusb_init (nullptr) == 0)
    {
        auto count = libusb_get_device_list (nullptr, &list);
        report ("libusb devices", count >= 0 ? juce::String ((int) count) : juce::String ("error"));
        if (count >= 0)
            libusb_free_device_list (list, 1);
        libusb_exit (nullptr);
    }
    else
    {
        report ("libusb devices", "unavailable");
    }

    report ("network", isNetworkAvailable() ? "online" : "offline");

    AppLookAndFeel::install();
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("L");
    juce::Font font (juce::Font::getDefaultSansSerifFontName(), 15.0f, juce::Font::plain);
    auto typeface = font.getTypefacePtr();
    report ("font", typeface != nullptr ? typeface->getName() : "none");
    auto undrawn = typeface != nullptr ? TestSupport::findUndrawnCharacters (*typeface, TestSupport::dialogSampleText())
                                       : TestSupport::dialogSampleText();
    report ("undrawn", undrawn.isEmpty() ? "none" : undrawn);
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ({});
    AppLookAndFeel::uninstall();
    return 0;
}
