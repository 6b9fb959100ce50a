#pragma once

#include <juce_graphics/juce_graphics.h>

/// Every image of a GIF file as a frame of its own, with the delay in force for it.
struct GifFrames
{
    juce::Array<juce::Image> frames;
    juce::Array<int> frameDelays; ///< milliseconds, from the latest graphic control extension
};

/// Decodes a GIF (87a or 89a) from the start of the stream. Frames are not composited: each
/// image descriptor becomes a frame of its own size, and one palette is shared by all of
/// them. A file that ends or breaks off early gives the frames begun so far.
GifFrames loadGifFrames (juce::InputStream& stream);

/// The same for a file; nothing when it is missing, a folder or cannot be opened.
GifFrames loadGifFrames (const juce::File& file);
