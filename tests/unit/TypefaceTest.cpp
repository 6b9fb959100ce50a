#include <gtest/gtest.h>

#include <components/AppLookAndFeel.h>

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

        juce::Path missing;
        typeface->getOutlineForGlyph (0x10FFFD, missing);

        for (auto character : juce::String (juce::CharPointer_UTF8 ("设备未连接使用帮助升级成功Brio ReedMax0.1")))
        {
            if (character == ' ')
                continue;

            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            typeface->getGlyphPositions (juce::String::charToString (character), glyphs, offsets);
            ASSERT_EQ (glyphs.size(), 1);

            juce::Path outline;
            typeface->getOutlineForGlyph (glyphs[0], outline);
            EXPECT_FALSE (outline.isEmpty()) << "character U+" << juce::String::toHexString ((int) character);
            EXPECT_NE (outline.toString(), missing.toString()) << "character U+" << juce::String::toHexString ((int) character);
        }
    }

    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ({});
    AppLookAndFeel::uninstall();
}
