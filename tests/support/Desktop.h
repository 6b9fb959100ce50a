#pragma once

// Drives real programs on the X display named by DISPLAY: starts them, finds their windows
// and takes screenshots, through the same tools a person would use (xdotool, ImageMagick).

#include "ChildOutput.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace TestSupport
{
/// Runs a command to its end (killed after the time-out) and returns what it printed to its
/// standard output; empty when it did not start.
inline juce::String runAndRead (const juce::StringArray& command, int timeoutMs = 30000)
{
    return runWithin (command, timeoutMs, ChildStreams::outputOnly).output;
}

/// The id of the first visible window with this title, waiting up to the time-out. xdotool's
/// own wait gives up at once on an X error, which windows that come and go while it looks
/// (wine starting) cause: it is asked again until the time-out.
inline juce::String findWindow (const juce::String& title, int timeoutSeconds = 20)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutSeconds) * 1000;

    for (;;)
    {
        const auto remaining = static_cast<int> (deadline - juce::Time::getMillisecondCounter());
        const auto found = runAndRead ({ "timeout", juce::String (std::max (1, remaining / 1000)), "xdotool", "search", "--sync",
                                         "--onlyvisible", "--name", title },
                                       remaining + 2000)
                               .trim()
                               .upToFirstOccurrenceOf ("\n", false, false);

        if (found.isNotEmpty() || juce::Time::getMillisecondCounter() + 500 >= deadline)
            return found;

        juce::Thread::sleep (500);
    }
}

/// Where tests keep what a person should be able to look at afterwards (screenshots, reports):
/// $ZENOR_ARTEFACTS_DIR, else "artefacts" in the working folder. Made if missing.
inline juce::File artefactsFolder()
{
    auto folder = juce::File (juce::SystemStats::getEnvironmentVariable (
        "ZENOR_ARTEFACTS_DIR", juce::File::getCurrentWorkingDirectory().getChildFile ("artefacts").getFullPathName()));
    folder.createDirectory();
    return folder;
}

/// The window's content as an image, also written to the artefacts folder under this name.
inline juce::Image screenshotWindow (const juce::String& windowId, const juce::String& artefactName)
{
    auto file = artefactsFolder().getChildFile (artefactName + ".png");
    file.deleteFile();

    runAndRead ({ "import", "-window", windowId, file.getFullPathName() });
    return juce::ImageFileFormat::loadFrom (file);
}

inline bool isClose (juce::Colour a, juce::Colour b, int tolerance = 12)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/// How many pixels inside the area are close to the colour.
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 40)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += isClose (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return count;
}
} // namespace TestSupport
