#include <gtest/gtest.h>

#include <components/AppLookAndFeel.h>

#include "../support/GlyphCheck.h"

// Every text of the dialog is drawn in a font on the default sans-serif name, after the
// application has renamed that face to "L". Each must still find real glyphs for Chinese and
// Latin characters, not the font's empty-box glyph.
TEST (Typeface, DefaultSansSerifFontsDrawChineseAndLatinGlyphs)
{
    AppLookAndFeel::install();
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("L");

    for (auto style : { juce::Font::plain, juce::Font::bold })
    {
        juce::Font font (juce::Font::getDefaultSansSerifFontName(), 15.0f, style);
        auto typeface = font.getTypefacePtr();
        ASSERT_NE (typeface, nullptr);

        EXPECT_EQ (TestSupport::findUndrawnCharacters (*typeface, TestSupport::dialogSampleText()), "");
    }

    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ({});
    AppLookAndFeel::uninstall();
}
