#pragma once

// What the updater's window must look like right after start-up, wherever it runs.

#include <gtest/gtest.h>

#include "Desktop.h"

namespace TestSupport
{
/// Checks a screenshot of the start-up window: 600 x 440, only the background outside the
/// picture, "设备未连接" and the "使用帮助" button, and each of those drawn legibly.
inline void expectStartupLook (const juce::Image& shot)
{
    const juce::Colour background (0xFF495358);

    ASSERT_TRUE (shot.isValid());
    ASSERT_EQ (shot.getWidth(), 600);
    ASSERT_EQ (shot.getHeight(), 440);

    const juce::Rectangle<int> picture (170, 50, 250, 250);
    const juce::Rectangle<int> notConnected (230, 320, 120, 24);
    const juce::Rectangle<int> usageHelp (230, 370, 120, 35);

    // Outside the three visible controls there is only the background.
    int foreign = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            if (! picture.contains (x, y) && ! notConnected.contains (x, y) && ! usageHelp.contains (x, y))
                foreign += isClose (shot.getPixelAt (x, y), background, 2) ? 0 : 1;
    EXPECT_EQ (foreign, 0);

    // The picture: the dark disc fills most of its box, with the white plug and cyan marks.
    EXPECT_GT (countPixels (shot, picture, juce::Colour (0xFF1E272C), 10), 250 * 250 / 3);
    EXPECT_GT (countPixels (shot, picture, juce::Colours::white, 10), 2000);
    EXPECT_GT (countPixels (shot, picture, juce::Colour (0xFF00E5FF), 30), 300);

    // "设备未连接" in white, and "使用帮助" in cyan on its white button.
    EXPECT_GT (countPixels (shot, notConnected, juce::Colours::white, 60), 150);
    EXPECT_GT (countPixels (shot, usageHelp, juce::Colours::white, 10), 120 * 35 / 2);
    EXPECT_GT (countPixels (shot, usageHelp, juce::Colour (0xFF00EAFF), 60), 80);
}
} // namespace TestSupport
