// Reports what the Windows build finds on the system it runs on, one "key: value" line each:
// the USB services the device library binds, whether the library's root comes up, the network
// check's answer, and whether the default font draws the dialog's texts. The smoke tests run
// it under wine; on a real Windows machine it answers the same questions.

#include <ZenorRpc.h>
#include <components/AppLookAndFeel.h>
#include <win/ServiceBinding.h>

#include "../../catalogue/NetworkCheck.h"
#include "../support/GlyphCheck.h"

#include <iostream>

namespace
{
void report (const char* key, const juce::String& value)
{
    std::cout << key << ": " << value.toStdString() << std::endl;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI gui;

    juce::StringArray missing;
    for (auto& name : ZenorRpcWinServices::findMissingEntryPoints())
        missing.add (name);
    report ("missing", missing.isEmpty() ? "none" : missing.joinIntoString (" "));

    auto* root = createInstance (ZenorRpc::interfaceVersion);
    report ("root", root != nullptr ? "created" : "null");
    if (root != nullptr)
        root->release();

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
