/*
 * Calls the look and feel's drawing methods directly and inspects single pixels, so neither a
 * window nor a running message loop is needed. The progress value and the size choose the path
 * under test: a wide bar gets a solid fill for values from 0 to 1 and stripes outside that range,
 * while a square one gets a ring. Most checks read the middle row, away from the rounded corners.
 */
#include <gtest/gtest.h>

#include <components/Laf.h>

namespace
{
// A transparent colour argument means that the bar keeps the colour the look gives it. The image
// starts out transparent, so a pixel with alpha above 0 was painted by the look.
juce::Image drawBar (Laf& laf, int width, int height, double progress,
                     juce::Colour foreground = {}, juce::Colour background = {})
{
    // ProgressBar keeps a reference to this variable, so it is declared first and outlives the
    // bar.
    double value = progress;
    juce::ProgressBar bar (value);
    bar.setSize (width, height);
    if (! foreground.isTransparent())
        bar.setColour (juce::ProgressBar::foregroundColourId, foreground);
    if (! background.isTransparent())
        bar.setColour (juce::ProgressBar::backgroundColourId, background);
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    laf.drawProgressBar (g, bar, width, height, progress, {});
    return image;
}

const juce::Colour green (0xFF008000);
const juce::Colour darkGreen (0xFF006400);
} // namespace

TEST (Laf, DeterminateBarFillsGreenAndDarkGreenWhenComplete)
{
    Laf laf;
    struct Case
    {
        double progress;
        int x;
        juce::Colour expected;
    };

    // Half of 544 is 272, so x = 270 lies just inside the fill at 0.5. At 0.999 the fill ends near
    // 543 and is still plain green; the darker green belongs to exactly 1.0.
    const Case cases[] = {
        { 0.5, 100, green },     { 0.5, 270, green },     { 0.999, 530, green },
        { 1.0, 272, darkGreen }, { 1.0, 530, darkGreen },
    };

    for (const auto& c : cases)
    {
        auto image = drawBar (laf, 544, 24, c.progress);
        EXPECT_EQ (image.getPixelAt (c.x, 12), c.expected) << c.progress << " at " << c.x;
    }

    auto empty = drawBar (laf, 544, 24, 0.0);
    auto half = drawBar (laf, 544, 24, 0.5);
    for (int x = 0; x < 544; ++x)
    {
        EXPECT_NE (empty.getPixelAt (x, 12), green) << x;
        EXPECT_NE (empty.getPixelAt (x, 12), darkGreen) << x;
    }
    EXPECT_NE (half.getPixelAt (300, 12), green) << "only the left half is filled";
    EXPECT_NE (half.getPixelAt (1, 1), green) << "the fill keeps the bar's rounded corner";
    EXPECT_EQ (half.getPixelAt (1, 12).getAlpha(), 255) << "the background fills the bar";
}

TEST (Laf, BusyBarDrawsStripesInsteadOfAFill)
{
    Laf laf;

    for (double progress : { -1.0, 1.5 })
    {
        // The framework look paints both in one colour; give the stripes their own.
        const juce::Colour stripe (0xFFFF0000);
        auto image = drawBar (laf, 544, 24, progress, stripe, juce::Colour (0xFF000080));
        int foreground = 0, other = 0;

        // Twelve pixels are skipped at each end to stay clear of the rounded ends, which leaves
        // 520 to classify. A pixel counts as stripe when its three channel differences add up to
        // less than 60; the background differs by 255 + 128 = 383, and blended edges mostly fall
        // under other.
        for (int x = 12; x < 532; ++x)
        {
            auto pixel = image.getPixelAt (x, 12);
            EXPECT_NE (pixel, green);
            (std::abs (pixel.getRed() - stripe.getRed()) + std::abs (pixel.getGreen() - stripe.getGreen())
                         + std::abs (pixel.getBlue() - stripe.getBlue()) < 60
                 ? foreground
                 : other)++;
        }

        EXPECT_GT (foreground, 100) << progress;
        EXPECT_GT (other, 100) << progress;
    }
}

TEST (Laf, SquareBarsDrawTheCircularIndicator)
{
    Laf laf;
    auto image = drawBar (laf, 40, 40, 0.5);

    EXPECT_GT (image.getPixelAt (20, 3).getAlpha(), 0) << "the ring";
    EXPECT_EQ (image.getPixelAt (20, 20).getAlpha(), 0) << "the ring's hollow middle";
    EXPECT_NE (image.getPixelAt (20, 20), green);
}

TEST (Laf, TextButtonsUseBold19PixelTextWhateverTheirHeight)
{
    Laf laf;
    juce::TextButton button ("x");

    // Two heights are tried to show that the font does not scale with the button.
    for (int height : { 24, 35 })
    {
        auto font = laf.getTextButtonFont (button, height);
        EXPECT_FLOAT_EQ (font.getHeight(), 19.0f);
        EXPECT_TRUE (font.isBold());
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    }
}
