#pragma once

#include <juce_graphics/juce_graphics.h>

namespace TestSupport
{
/// The characters of the text (spaces aside) that the typeface draws as nothing or as its
/// missing-glyph box; empty when it has a real glyph for every one.
inline juce::String findUndrawnCharacters (juce::Typeface& typeface, const juce::String& text)
{
    juce::Path missing;
    typeface.getOutlineForGlyph (0x10FFFD, missing);

    juce::String undrawn;

    for (auto character : text)
    {
        if (character == ' ')
            continue;

        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface.getGlyphPositions (juce::String::charToString (character), glyphs, offsets);

        juce::Path outline;
        if (glyphs.size() == 1)
            typeface.getOutlineForGlyph (glyphs[0], outline);

        if (outline.isEmpty() || outline.toString() == missing.toString())
            undrawn << juce::String::charToString (character);
    }

    return undrawn;
}

/// Characters from every kind of text the dialog shows.
inline juce::String dialogSampleText()
{
    return juce::CharPointer_UTF8 ("设备未连接使用帮助升级成功Brio ReedMax0.1");
}
} // namespace TestSupport
