#include "AppLookAndFeel.h"

namespace
{
// Font files tried in order on systems whose font lookup cannot see collections.
const char* const cjkFontFiles[] = {
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};

// Installed font names tried in order where the system's font lookup works by name.
const char* const cjkFontNames[] = {
    "Microsoft YaHei",
    "Microsoft YaHei UI",
    "WenQuanYi Micro Hei",
    "SimHei",
    "SimSun",
    "Noto Sans CJK SC",
};

juce::Typeface::Ptr loadCjkFontFile()
{
#if JUCE_WINDOWS
    // GDI finds fonts by name, and it cannot take a collection from memory: under wine these
    // paths exist (drive Z:) and gave a typeface without a name that drew nothing.
    return {};
#else
    for (auto* path : cjkFontFiles)
    {
        juce::File file (path);
        juce::MemoryBlock data;

        if (file.existsAsFile() && file.loadFileAsData (data) && data.getSize() > 0)
            if (auto face = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize()))
                return face;
    }

    return {};
#endif
}

juce::String findInstalledCjkFontName()
{
    auto installed = juce::Font::findAllTypefaceNames();

    for (auto* name : cjkFontNames)
        if (installed.contains (name, true))
            return name;

    return {};
}

std::unique_ptr<AppLookAndFeel>& sharedInstance()
{
    static std::unique_ptr<AppLookAndFeel> instance;
    return instance;
}
} // namespace

juce::Typeface::Ptr AppLookAndFeel::findCjkTypeface (const juce::Font& font)
{
    // Both are looked up once: the font file is a few megabytes, and listing the
    // installed fonts walks the system's font folders.
    static const juce::Typeface::Ptr fileFace = loadCjkFontFile();
    static const juce::String installedName = fileFace == nullptr ? findInstalledCjkFontName()
                                                                   : juce::String();

    if (fileFace != nullptr)
        return fileFace;

    if (installedName.isNotEmpty())
    {
        juce::Font named (font);
        named.setTypefaceName (installedName);
        return juce::Typeface::createSystemTypefaceFor (named);
    }

    return {};
}

juce::Typeface::Ptr AppLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    auto name = font.getTypefaceName();

    if (name == juce::Font::getDefaultSansSerifFontName())
        if (auto face = findCjkTypeface (font))
            return face;

    return LookAndFeel_V4::getTypefaceForFont (font);
}

void AppLookAndFeel::install()
{
    auto& instance = sharedInstance();

    if (instance == nullptr)
        instance = std::make_unique<AppLookAndFeel>();

    juce::LookAndFeel::setDefaultLookAndFeel (instance.get());
}

void AppLookAndFeel::uninstall()
{
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    sharedInstance().reset();
}
