#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/// The application's default look and feel. It makes every font on the default sans-serif
/// name resolve to a typeface that holds both Chinese and Latin glyphs: JUCE on Linux finds
/// no CJK font by name (it skips .ttc collections) and has no per-glyph fallback, and under
/// GDI the default face draws Chinese as nothing.
class AppLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AppLookAndFeel() = default;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /// The CJK typeface that default sans-serif fonts resolve to, or null when the system
    /// has none (texts then fall back to the framework's choice).
    static juce::Typeface::Ptr findCjkTypeface (const juce::Font& font);

    /// Installs one shared instance as the framework's default look and feel.
    static void install();

    /// Gives the default back to the framework; call before the instance's owner quits.
    static void uninstall();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppLookAndFeel)
};
