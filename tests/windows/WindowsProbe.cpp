// Reports what the Windows build finds on the system it runs on, one "key: value" line each:
// the USB services the device library binds, whether the library's root comes up and what it
// and libusb list, the network check's answer, and whether the default font draws the
// dialog's texts. The smoke tests run
// it under wine; on a real Windows machine it answers the same questions.
// With --fetch BASE it instead fetches the Brio firmware from the catalogue at BASE through
// the Windows network stack and reports how that ended.

#include <ZenorRpc.h>
#include <components/AppLookAndFeel.h>
#include <win/ServiceBinding.h>

#include "../../catalogue/NetworkCheck.h"
#include <CatalogueClient.h>
#include "../support/GlyphCheck.h"

#include <iostream>
#include <libusb.h>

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

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;

    if (argc == 3 && juce::String (argv[1]) == "--fetch")
        return fetch (argv[2]);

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
