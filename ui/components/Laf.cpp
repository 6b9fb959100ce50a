/*
 * Draws progress bars in two shapes, a spinner when the bar is square and a rounded horizontal bar
 * otherwise, and supplies the button font. The horizontal bar shows a filled part for a progress
 * from 0 to 1 and moving stripes for any other value. The spinner does not use the progress at
 * all. Both animations take their position from the millisecond clock, so no state is kept between
 * paints.
 */
#include "Laf.h"

void Laf::drawProgressBar (juce::Graphics& g,
                           juce::ProgressBar& bar,
                           int width,
                           int height,
                           double progress,
                           const juce::String& textToShow)
{
    if (width == height)
        drawCircularIndicator (g, bar, width, height, textToShow);
    else
        drawLinearBar (g, bar, width, height, progress, textToShow);
}

void Laf::drawLinearBar (juce::Graphics& g,
                         juce::ProgressBar& bar,
                         int width,
                         int height,
                         double progress,
                         const juce::String& textToShow)
{
    auto background = bar.findColour (juce::ProgressBar::backgroundColourId);
    auto foreground = bar.findColour (juce::ProgressBar::foregroundColourId);

    auto barBounds = bar.getLocalBounds().toFloat();
    auto cornerSize = static_cast<float> (bar.getHeight()) * 0.5f;

    g.setColour (background);
    g.fillRoundedRectangle (barBounds, cornerSize);

    if (progress >= 0.0 && progress <= 1.0)
    {
        juce::Path clip;
        clip.addRoundedRectangle (barBounds, cornerSize);
        // The clip keeps a short fill inside the bar's rounded left end.
        g.reduceClipRegion (clip);

        auto filled = barBounds.withWidth (static_cast<float> (progress * bar.getWidth()));

        g.setColour (juce::Colour (fillColour));
        g.fillRoundedRectangle (filled, cornerSize);

        // Only an exact 1.0 turns dark; 0.999 keeps the lighter green.
        if (progress == 1.0)
        {
            g.setColour (juce::Colour (completeColour));
            g.fillRoundedRectangle (filled, cornerSize);
        }
    }
    else
    {
        // A busy bar: diagonal stripes that move one pixel to the left every 15 ms.
        const auto stripeWidth = static_cast<float> (height * 2);
        // At height 20 the pattern is 40 wide, so the offset runs from 0 to 39 and repeats every
        // 600 ms. Dividing before the cast keeps the value within int, so the remainder cannot be
        // negative.
        const auto offset = static_cast<float> (static_cast<int> (juce::Time::getMillisecondCounter() / 15)
                                                % (height * 2));

        juce::Path stripes;

        for (auto x = -offset; x < static_cast<float> (width) + stripeWidth; x += stripeWidth)
            stripes.addQuadrilateral (x, 0.0f,
                                      x + stripeWidth * 0.5f, 0.0f,
                                      x, static_cast<float> (height),
                                      x - stripeWidth * 0.5f, static_cast<float> (height));

        // Filling the stripes from a picture of the whole bar rounds them at the ends, because the
        // picture is transparent outside the corners. The inner scope ends the drawing before the
        // picture is used.
        juce::Image stripeImage (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics stripeGraphics (stripeImage);
            stripeGraphics.setColour (foreground);
            stripeGraphics.fillRoundedRectangle (barBounds, cornerSize);
        }

        g.setTiledImageFill (stripeImage, 0, 0, 0.85f);
        g.fillPath (stripes);
    }

    if (textToShow.isNotEmpty())
    {
        g.setColour (juce::Colour::contrasting (background, foreground));
        g.setFont (static_cast<float> (height) * 0.6f);
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}

void Laf::drawCircularIndicator (juce::Graphics& g,
                                 juce::ProgressBar& bar,
                                 int,
                                 int,
                                 const juce::String& textToShow)
{
    auto background = bar.findColour (juce::ProgressBar::backgroundColourId);
    auto foreground = bar.findColour (juce::ProgressBar::foregroundColourId);

    // Two pixels are kept free on each side because half of the 4-pixel stroke lies outside the
    // circle.
    auto area = bar.getLocalBounds().reduced (2, 2).toFloat();
    area.setWidth (juce::jmax (0.0f, area.getWidth()));
    area.setHeight (juce::jmax (0.0f, area.getHeight()));

    // One cycle lasts 3600 ms: the arc stays 22.5 degrees long in the first quarter, grows to
    // 337.5 in the second and shrinks back in the last half.
    auto rotationInDegrees = static_cast<float> ((juce::Time::getMillisecondCounter() / 10) % 360);
    auto normalisedRotation = rotationInDegrees / 360.0f;

    const auto rotationOffset = 22.5f;
    const auto maxRotation = 315.0f;

    auto startInDegrees = rotationInDegrees;
    auto endInDegrees = startInDegrees + rotationOffset;

    if (normalisedRotation >= 0.25f && normalisedRotation < 0.5f)
    {
        auto rescaled = (normalisedRotation * 4.0f) - 1.0f;
        endInDegrees = startInDegrees + rotationOffset + (maxRotation * rescaled);
    }
    else if (normalisedRotation >= 0.5f && normalisedRotation <= 1.0f)
    {
        // The end is set from the old start before the start is moved up behind it. At rotation
        // 270, rescaled is 0.5, the end 607.5 and the start 427.5, an arc of 180 degrees.
        endInDegrees = startInDegrees + rotationOffset + maxRotation;
        auto rescaled = 1.0f - ((normalisedRotation * 2.0f) - 1.0f);
        startInDegrees = endInDegrees - rotationOffset - (maxRotation * rescaled);
    }

    g.setColour (background);
    juce::Path track;
    track.addCentredArc (area.getCentreX(), area.getCentreY(), area.getWidth() * 0.5f, area.getHeight() * 0.5f,
                         0.0f, 0.0f, juce::MathConstants<float>::twoPi, true);
    g.strokePath (track, { 4.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt });

    g.setColour (foreground);
    juce::Path arc;
    arc.addCentredArc (area.getCentreX(), area.getCentreY(), area.getWidth() * 0.5f, area.getHeight() * 0.5f,
                       0.0f,
                       juce::degreesToRadians (startInDegrees),
                       juce::degreesToRadians (endInDegrees),
                       true);
    // The extra turn adds 405 degrees per cycle. The arc starts at 675 as the cycle closes, and
    // 675 plus 405 is three full turns, so it meets the next cycle's start at 0 without a jump.
    arc.applyTransform (juce::AffineTransform::rotation (normalisedRotation * juce::MathConstants<float>::pi * 2.25f,
                                                         area.getCentreX(),
                                                         area.getCentreY()));
    g.strokePath (arc, { 4.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt });

    if (textToShow.isNotEmpty())
    {
        g.setColour (bar.findColour (juce::TextButton::textColourOffId));
        g.setFont ({ 12.0f, juce::Font::italic });
        g.drawText (textToShow, area, juce::Justification::centred, false);
    }
}

juce::Font Laf::getTextButtonFont (juce::TextButton&, int)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), "Bold", 19.0f);
}
