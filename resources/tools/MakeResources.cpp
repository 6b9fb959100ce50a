// Draws the two pictures the updater ships: the connection picture shown while no device is
// connected, and the waiting spinner played next to the executable. Run it and commit the
// results: make-resources <resources folder>
// With --icons it draws the application icon from the connection picture instead, in the
// sizes desktops ask for, as a hicolor theme tree: make-resources --icons <folder> <name>

#include <juce_gui_basics/juce_gui_basics.h>

#include "GifEncoder.h"

#include <cmath>

namespace
{
juce::Image drawConnectPicture()
{
    constexpr int size = 524;
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);

    g.setColour (juce::Colour (0xFF1E272C));
    g.fillEllipse (4.0f, 4.0f, size - 8.0f, size - 8.0f);
    g.setColour (juce::Colour (0xFF37474F));
    g.drawEllipse (10.0f, 10.0f, size - 20.0f, size - 20.0f, 6.0f);

    // A USB-A plug standing upright: the metal shell, its two contact windows, the body and the cable.
    g.setColour (juce::Colours::white);
    g.fillRoundedRectangle (212.0f, 110.0f, 100.0f, 120.0f, 6.0f);
    g.setColour (juce::Colour (0xFF1E272C));
    g.fillRect (232.0f, 140.0f, 20.0f, 20.0f);
    g.fillRect (272.0f, 140.0f, 20.0f, 20.0f);
    g.setColour (juce::Colours::white);
    g.fillRoundedRectangle (192.0f, 230.0f, 140.0f, 120.0f, 18.0f);
    g.fillRect (250.0f, 350.0f, 24.0f, 90.0f);

    // Two cyan lightning marks, one on each side of the plug.
    const juce::Colour cyan (0xFF00E5FF);
    auto bolt = [] (float x, float y, float scale, bool mirrored)
    {
        juce::Path path;
        path.startNewSubPath (0.0f, 0.0f);
        path.lineTo (34.0f, 0.0f);
        path.lineTo (18.0f, 40.0f);
        path.lineTo (40.0f, 40.0f);
        path.lineTo (-4.0f, 100.0f);
        path.lineTo (10.0f, 52.0f);
        path.lineTo (-10.0f, 52.0f);
        path.closeSubPath();
        auto transform = juce::AffineTransform::scale (mirrored ? -scale : scale, scale).translated (x, y);
        path.applyTransform (transform);
        return path;
    };
    g.setColour (cyan);
    g.fillPath (bolt (120.0f, 180.0f, 1.1f, false));
    g.fillPath (bolt (404.0f, 180.0f, 1.1f, true));

    return image;
}

std::vector<uint8_t> drawSpinner()
{
    // Twelve dots around a circle; the bright one moves a step each frame, leaving a fading tail.
    constexpr int size = 48;
    constexpr int frameCount = 12;
    constexpr int dotCount = 12;

    GifEncoder::Options options;
    options.screenWidth = size;
    options.screenHeight = size;
    options.globalPalette = { 0x495358, 0xFFFFFF, 0xD8F7FB, 0xA6EEF7, 0x6BE3F2, 0x00EAFF, 0x5C666B, 0x7A8589 };

    std::vector<GifEncoder::Frame> frames;

    for (int f = 0; f < frameCount; ++f)
    {
        GifEncoder::Frame frame;
        frame.width = size;
        frame.height = size;
        frame.delayCentiseconds = 8;
        frame.transparentIndex = 0;
        frame.indices.assign (size * size, 0);

        for (int d = 0; d < dotCount; ++d)
        {
            const int age = (f - d + dotCount) % dotCount;
            const uint8_t colour = age == 0 ? 5 : age == 1 ? 4 : age == 2 ? 3 : age == 3 ? 2 : age < 6 ? 7 : 6;
            const double angle = d * 2.0 * juce::MathConstants<double>::pi / dotCount;
            const double cx = size / 2.0 + std::sin (angle) * 17.0;
            const double cy = size / 2.0 - std::cos (angle) * 17.0;

            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    if (std::hypot (x + 0.5 - cx, y + 0.5 - cy) <= 4.0)
                        frame.indices[static_cast<size_t> (y * size + x)] = colour;
        }

        frames.push_back (std::move (frame));
    }

    return GifEncoder::encode (options, frames);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc == 4 && juce::String (argv[1]) == "--icons")
    {
        const auto picture = drawConnectPicture();
        juce::File theme (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

        for (int size : { 16, 24, 32, 48, 64, 128, 256 })
        {
            juce::Image icon (juce::Image::ARGB, size, size, true);
            juce::Graphics g (icon);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (picture, juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (size), static_cast<float> (size)));

            const auto file = theme.getChildFile (juce::String (size) + "x" + juce::String (size) + "/apps/" + argv[3] + ".png");
            juce::PNGImageFormat png;
            if (! file.getParentDirectory().createDirectory() || ! file.deleteFile())
                return 1;
            juce::FileOutputStream stream (file);
            if (! stream.openedOk() || ! png.writeImageToStream (icon, stream))
                return 1;
        }

        return 0;
    }

    if (argc != 2)
    {
        std::fprintf (stderr, "usage: make-resources <resources folder>\n       make-resources --icons <folder> <name>\n");
        return 2;
    }

    juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    juce::PNGImageFormat png;
    auto pngFile = folder.getChildFile ("onConnect.png");
    pngFile.deleteFile();
    juce::FileOutputStream pngStream (pngFile);
    if (! pngStream.openedOk() || ! png.writeImageToStream (drawConnectPicture(), pngStream))
        return 1;

    auto gif = drawSpinner();
    if (! folder.getChildFile ("ajax-loader.gif").replaceWithData (gif.data(), gif.size()))
        return 1;

    return 0;
}
