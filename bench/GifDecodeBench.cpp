// Decodes one large generated animation with loadGifFrames and with giflib's DGifSlurp, in
// one run, and prints the time ratio (goal: at most 1.3).

#include <components/GifDecoder.h>

#include "../resources/tools/GifEncoder.h"

#include <gif_lib.h>

#include <chrono>
#include <cstdio>

namespace
{
// Builds one animation in memory and times two decoders over the same bytes: loadGifFrames through
// a JUCE stream, and giflib through readFromMemory, which finds its MemoryReader in UserData.
// Every run makes a new stream or reader, because decoding moves the read position forward. The
// frame counts decide the exit code; the time ratio is only printed.
struct MemoryReader
{
    const std::vector<uint8_t>* bytes;
    size_t position = 0;
};

// Hands over at most what is left, so position never passes the end and the subtraction cannot
// wrap. With 10 bytes left, a request for 255 returns 10 and the next returns 0, which giflib
// takes as a failed read.
int readFromMemory (GifFileType* gif, GifByteType* destination, int length)
{
    auto* reader = static_cast<MemoryReader*> (gif->UserData);
    const auto available = std::min<size_t> (static_cast<size_t> (length), reader->bytes->size() - reader->position);
    std::memcpy (destination, reader->bytes->data() + reader->position, available);
    reader->position += available;
    return static_cast<int> (available);
}

std::vector<uint8_t> makeAnimation (int frames, int size)
{
    GifEncoder::Options options;
    options.screenWidth = size;
    options.screenHeight = size;
    // Repeats i in all three colour bytes for a grey ramp: 128 gives 0x808080.
    for (uint32_t i = 0; i < 256; ++i)
        options.globalPalette.push_back (i * 0x010101u);

    std::vector<GifEncoder::Frame> list;
    for (int f = 0; f < frames; ++f)
    {
        GifEncoder::Frame frame;
        frame.width = size;
        frame.height = size;
        frame.delayCentiseconds = 4;
        frame.indices.resize (static_cast<size_t> (size * size));
        // Mixes short runs, row bands and a curved term, and moves the runs one pixel left per
        // frame. At x = 70, y = 10, f = 0 the index is 10 + 6 + 1 = 17; the mask keeps larger sums
        // inside the 256 colours.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                frame.indices[static_cast<size_t> (y * size + x)] = static_cast<uint8_t> (((x + f) / 7 + (y / 5) * 3 + ((x * y) >> 9)) & 0xFF);
        list.push_back (std::move (frame));
    }
    return GifEncoder::encode (options, list);
}

// Keeps the shortest run, the one least disturbed by other work on the machine.
template <typename Work>
double bestOf (int runs, Work&& work)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    return best;
}
} // namespace

int main()
{
    const auto bytes = makeAnimation (100, 500);
    std::printf ("animation: 100 frames of 500 x 500, %zu bytes\n", bytes.size());

    size_t ours = 0, theirs = 0;

    const double oursSeconds = bestOf (5, [&]
                                       {
                                           // The false makes the stream read bytes in place, so no
                                           // copy is timed.
                                           juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
                                           ours = static_cast<size_t> (loadGifFrames (stream).frames.size());
                                       });

    const double giflibSeconds = bestOf (5, [&]
                                         {
                                             MemoryReader reader { &bytes };
                                             int error = 0;
                                             auto* gif = DGifOpen (&reader, readFromMemory, &error);
                                             // A failed open or decode leaves theirs unset; if no
                                             // run succeeds it stays 0 and the program exits with
                                             // 1.
                                             if (gif != nullptr && DGifSlurp (gif) == GIF_OK)
                                                 theirs = static_cast<size_t> (gif->ImageCount);
                                             DGifCloseFile (gif, &error);
                                         });

    std::printf ("loadGifFrames: %zu frames in %.3f s\n", ours, oursSeconds);
    std::printf ("giflib DGifSlurp (reference): %zu frames in %.3f s\n", theirs, giflibSeconds);
    std::printf ("ratio loadGifFrames / giflib: %.2f (goal: at most 1.3)\n", oursSeconds / giflibSeconds);
    return ours == 100 && theirs == 100 ? 0 : 1;
}
