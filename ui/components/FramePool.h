#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

/// Pixel memory for the frames of one animation, taken from the system in large blocks.
///
/// An animation's frames are made together and live together, so they need not each be an
/// allocation of their own: one frame per allocation meant one mapping per frame, faulted in a
/// page at a time, and that cost more than decoding the pixels. On Linux blocks are asked for as
/// large pages where the system has them. A block goes back when the last frame in it is gone.
class FramePool
{
public:
    FramePool();
    ~FramePool();

    /// A software image whose pixels start zeroed, as juce::Image (format, w, h, true) makes;
    /// a null image when the system has no memory to give.
    juce::Image makeImage (juce::Image::PixelFormat format, int width, int height);

private:
    struct Block;

    std::shared_ptr<Block> current;
    size_t used = 0;  ///< bytes of the current block handed out
    size_t taken = 0; ///< bytes of every block this pool has asked for

    JUCE_DECLARE_NON_COPYABLE (FramePool)
};
