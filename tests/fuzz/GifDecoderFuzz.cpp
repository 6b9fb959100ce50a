#include <components/GifDecoder.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream stream (data, size, false);
    auto result = loadGifFrames (stream);

    // Every frame must be a real image whose pixels can all be read.
    for (auto& frame : result.frames)
    {
        juce::Image::BitmapData pixels (frame, juce::Image::BitmapData::readOnly);
        volatile juce::uint8 sink = 0;
        for (int y = 0; y < pixels.height; ++y)
            sink = sink + pixels.getLinePointer (y)[pixels.lineStride - 1];
    }

    return 0;
}
