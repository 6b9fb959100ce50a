#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/// The dialog's own look for its progress bars and its usage-help button: a green bar that
/// turns dark green once the run is complete, and bold 19-pixel button text.
class Laf : public juce::LookAndFeel_V4
{
public:
    Laf() = default;

    void drawProgressBar (juce::Graphics& g,
                          juce::ProgressBar& bar,
                          int width,
                          int height,
                          double progress,
                          const juce::String& textToShow) override;

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    static constexpr juce::uint32 fillColour = 0xFF008000;
    static constexpr juce::uint32 completeColour = 0xFF006400;

private:
    void drawLinearBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                        const juce::String& text);
    void drawCircularIndicator (juce::Graphics&, juce::ProgressBar&, int width, int height,
                                const juce::String& text);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Laf)
};
