/*
 * Checks the path from GIF bytes to a moving picture: loadGifFrames turns a stream or file into
 * images and delays, FramePool supplies zeroed memory for images, and AnimatedGIFComponent steps
 * through them. Most inputs are built in memory with GifEncoder and some are then damaged byte by
 * byte, so the expected pixels follow from the palette and the indices chosen. The decoder tests
 * cover what carries over from one frame to the next, and what remains of a file that is cut short
 * or makes false claims.
 */
#include <gtest/gtest.h>

#include <components/AnimatedGIFComponent.h>
#include <components/FramePool.h>
#include <components/GifDecoder.h>

#if defined(__SANITIZE_ADDRESS__)
 // GCC announces the address sanitizer with this macro, Clang through __has_feature. The second
 // test is nested because a compiler without __has_feature could not parse it within the same
 // condition.
 #define POOL_TEST_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define POOL_TEST_SANITIZED 1
 #endif
#endif

#if POOL_TEST_SANITIZED
 #include <sanitizer/asan_interface.h>
#endif

#include "../../resources/tools/GifEncoder.h"

namespace
{
// Colours as 0xRRGGBB without alpha, the form the encoder's palettes take; rgb() adds the opaque
// alpha for comparison with pixels.
constexpr uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, white = 0xFFFFFF;

// Width, height and the number of indices agree here; tests that need them to disagree change the
// frame afterwards.
GifEncoder::Frame solidFrame (int width, int height, uint8_t index)
{
    GifEncoder::Frame frame;
    frame.width = width;
    frame.height = height;
    frame.indices.assign (static_cast<size_t> (width * height), index);
    return frame;
}

GifFrames decode (const std::vector<uint8_t>& bytes)
{
    // The stream does not copy the bytes (the false), which is fine as it lives no longer than
    // this call.
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    return loadGifFrames (stream);
}

// Indices 0 to 3 are red, green, blue and white, which the tests rely on. Index 5 is black here,
// and the tests that need transparency use it as the transparent index. The screen stays 10 x 10
// even where frames are larger, so a frame's size has to come from its own descriptor.
GifEncoder::Options screen (std::vector<uint32_t> palette = { red, green, blue, white, 0, 0, 0x123456, 0x654321 })
{
    GifEncoder::Options options;
    options.screenWidth = 10;
    options.screenHeight = 10;
    options.globalPalette = std::move (palette);
    return options;
}

juce::Colour rgb (uint32_t value)
{
    return juce::Colour (0xFF000000 | value);
}

// The colours repeat every four frames, so frame 5 is green like frame 1, and a skipped or doubled
// frame shows up in the colours.
std::vector<uint8_t> twelveFrames()
{
    std::vector<GifEncoder::Frame> frames;
    for (int i = 0; i < 12; ++i)
    {
        auto frame = solidFrame (8, 8, static_cast<uint8_t> (i % 4));
        frame.delayCentiseconds = 10;
        frames.push_back (frame);
    }
    return GifEncoder::encode (screen(), frames);
}
} // namespace

TEST (GifDecoder, EveryImageBecomesAFrameWithItsDelay)
{
    auto result = decode (twelveFrames());

    ASSERT_EQ (result.frames.size(), 12);
    ASSERT_EQ (result.frameDelays.size(), 12);

    for (int i = 0; i < 12; ++i)
    {
        // GIF delays count hundredths of a second and the results milliseconds: 10 becomes 100.
        EXPECT_EQ (result.frameDelays[i], 100);
        EXPECT_EQ (result.frames[i].getPixelAt (3, 3), rgb (std::array { red, green, blue, white }[static_cast<size_t> (i % 4)]));
        EXPECT_FALSE (result.frames[i].hasAlphaChannel());
    }
}

TEST (GifDecoder, PicturesWithManyColoursSurviveTheCodeTableGrowingAndClearing)
{
    // 160 x 160 pixels of 256 colours in a pattern that fills the 4096-code table more than once.
    std::vector<uint32_t> palette;
    // The low byte is i * 5 modulo 256, which differs for every i, so no two entries share a
    // colour and a wrong index cannot go unnoticed. The mask matters for the last two entries,
    // whose products exceed 24 bits.
    for (uint32_t i = 0; i < 256; ++i)
        palette.push_back ((i * 0x010305u) & 0xFFFFFF);

    GifEncoder::Frame frame;
    frame.width = 160;
    frame.height = 160;
    // A fixed seed gives the same picture on every run.
    juce::Random random (42);
    // Runs of three equal indices give the code table repeats to learn, and the random value at
    // every seventh pixel keeps breaking them up, so new codes are added all the time.
    for (int i = 0; i < 160 * 160; ++i)
        frame.indices.push_back (static_cast<uint8_t> (i % 7 == 0 ? random.nextInt (256) : (i / 3) % 256));

    auto result = decode (GifEncoder::encode (screen (palette), { frame }));

    ASSERT_EQ (result.frames.size(), 1);
    // Compares every pixel and stops at the first wrong one, since one bad code would spoil all
    // the pixels after it.
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            ASSERT_EQ (result.frames[0].getPixelAt (x, y), rgb (palette[frame.indices[static_cast<size_t> (y * 160 + x)]]))
                << x << "," << y;
}

TEST (GifDecoder, TheShippedSpinnerHasTwelveFrames)
{
    auto result = loadGifFrames (juce::File (ZENOR_SOURCE_DIR "/resources/ajax-loader.gif"));
    ASSERT_EQ (result.frames.size(), 12);
    EXPECT_EQ (result.frames[0].getWidth(), 48);
    EXPECT_TRUE (result.frames[0].hasAlphaChannel());
}

TEST (GifDecoder, TheTransparentIndexCarriesOverToLaterFrames)
{
    // Only the first frame names a transparent index and a delay. The second uses index 5 for a
    // single pixel, so that pixel shows whether the setting was kept.
    auto first = solidFrame (4, 4, 5);
    first.transparentIndex = 5;
    first.delayCentiseconds = 3;
    auto second = solidFrame (4, 4, 1);
    second.indices[0] = 5;

    auto result = decode (GifEncoder::encode (screen(), { first, second }));

    ASSERT_EQ (result.frames.size(), 2);
    const auto& frame = result.frames[1];
    EXPECT_TRUE (frame.hasAlphaChannel());
    // Besides the alpha channel, the image carries the property that JUCE's own loaders set for
    // pictures with alpha.
    EXPECT_TRUE (static_cast<bool> (frame.getProperties()->getWithDefault ("originalImageHadAlpha", false)));
    EXPECT_EQ (frame.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (frame.getPixelAt (1, 0), rgb (green));
    // The first frame's 3 hundredths, as 30 ms, for a second frame that sets no delay of its own.
    EXPECT_EQ (result.frameDelays[1], 30);
}

TEST (GifDecoder, AFrameWithoutLocalTableUsesWhatThePreviousLocalTableLeft)
{
    auto first = solidFrame (4, 4, 0);
    // A local table of two colours replaces entries 0 and 1 and leaves the others as the global
    // table set them. The second frame therefore reads index 0 as blue instead of red and index 1
    // as white instead of green, while index 2 is still the global blue.
    first.localPalette = { blue, white };
    auto second = solidFrame (4, 4, 0);
    second.indices[0] = 1;
    second.indices[1] = 2;

    auto result = decode (GifEncoder::encode (screen(), { first, second }));

    ASSERT_EQ (result.frames.size(), 2);
    EXPECT_EQ (result.frames[1].getPixelAt (2, 2), rgb (blue));
    EXPECT_EQ (result.frames[1].getPixelAt (0, 0), rgb (white));
    EXPECT_EQ (result.frames[1].getPixelAt (1, 0), rgb (blue)) << "index 2 of the global table is also blue";
}

TEST (GifDecoder, InterlacedRowsAreFilledInTheFourPasses)
{
    std::vector<uint32_t> palette;
    // Each row gets its own grey, from 0x101010 to 0xA0A0A0, so a row put in the wrong place is
    // recognised by its colour.
    for (uint32_t row = 0; row < 10; ++row)
        palette.push_back (0x101010u * (row + 1));
    // GIF colour tables have a power of two as their size, so ten colours are filled up to
    // sixteen.
    palette.resize (16);

    GifEncoder::Frame frame;
    frame.width = 1;
    frame.height = 10;
    // An interlaced file stores every eighth row from 0, every eighth from 4, every fourth from 2,
    // then every second from 1. With ten rows that is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, so each pass
    // contributes at least one row.
    frame.interlaced = true;
    for (uint8_t row = 0; row < 10; ++row)
        frame.indices.push_back (row);

    auto result = decode (GifEncoder::encode (screen (palette), { frame }));

    ASSERT_EQ (result.frames.size(), 1);
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ (result.frames[0].getPixelAt (0, row), rgb (palette[static_cast<size_t> (row)])) << "row " << row;
}

TEST (GifDecoder, FilesThatAreNotGifsGiveNoFrames)
{
    auto valid = twelveFrames();
    auto badSignature = valid;
    // Turns the signature into GIF88a, which is neither of the two versions that exist, 87a and
    // 89a.
    badSignature[4] = '8';
    auto zeroWidth = valid;
    // Bytes 6 and 7 hold the screen width, low byte first.
    zeroWidth[6] = zeroWidth[7] = 0;

    // The second case has a complete signature but ends within the screen description that follows
    // it.
    const std::vector<std::vector<uint8_t>> cases = {
        {}, { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1 }, badSignature, zeroWidth, { 'P', 'N', 'G' },
    };

    for (const auto& bytes : cases)
        EXPECT_TRUE (decode (bytes).frames.isEmpty());

    // An unset file, a folder and a missing path all give an empty result instead of an error.
    EXPECT_TRUE (loadGifFrames (juce::File()).frames.isEmpty());
    EXPECT_TRUE (loadGifFrames (juce::File::getSpecialLocation (juce::File::tempDirectory)).frames.isEmpty());
    EXPECT_TRUE (loadGifFrames (juce::File ("/nonexistent/ajax-loader.gif")).frames.isEmpty());
}

TEST (GifDecoder, DelaysOf0x8000AndAboveAreNegative)
{
    auto frame = solidFrame (2, 2, 1);
    // The 16-bit delay is read as signed: 0x8000 is -32768, and times ten that gives -327680 ms.
    // Whoever uses the delays has to expect negative ones.
    frame.delayCentiseconds = 0x8000;

    auto result = decode (GifEncoder::encode (screen(), { frame }));

    ASSERT_EQ (result.frameDelays.size(), 1);
    EXPECT_EQ (result.frameDelays[0], -327680);
}

TEST (GifDecoder, AFileCutShortKeepsTheFramesBegun)
{
    auto bytes = twelveFrames();

    // Cut inside the image data of the third frame.
    int descriptors = 0;
    size_t cut = 0;
    // An image descriptor starts with 0x2C, followed by left, top, width and height in two bytes
    // each, so the low bytes of width and height are at offsets 5 and 7. Testing both for 8 keeps
    // a stray 0x2C in the pixel data from being counted.
    for (size_t i = 0; i + 10 < bytes.size(); ++i)
        if (bytes[i] == 0x2C && bytes[i + 5] == 8 && bytes[i + 7] == 8 && ++descriptors == 3)
        {
            // Keeps the ten bytes of the descriptor, the code size, the length of the first data
            // block and one byte of its data.
            cut = i + 13;
            break;
        }
    ASSERT_NE (cut, 0u);
    bytes.resize (cut);

    auto result = decode (bytes);
    // The third frame counts although its data is incomplete; the frames before it are untouched.
    EXPECT_EQ (result.frames.size(), 3);
    EXPECT_EQ (result.frames[1].getPixelAt (0, 0), rgb (green));
}

TEST (GifDecoder, HostileFilesNeitherCrashNorReadOutsideThePalette)
{
    // Three odd frames before a normal one: no pixels at all, a code size of 12 that leaves no
    // room for the clear code, and a size of 9 that allows indices beyond a 256-colour table. Each
    // still yields a frame, so the normal one is number 3.
    auto zeroSized = solidFrame (0, 0, 0);
    auto hugeCodeSize = solidFrame (4, 4, 1);
    hugeCodeSize.minimumCodeSize = 12;
    auto wideIndices = solidFrame (4, 4, 1);
    wideIndices.minimumCodeSize = 9;
    auto afterwards = solidFrame (3, 3, 2);

    auto result = decode (GifEncoder::encode (screen(), { zeroSized, hugeCodeSize, wideIndices, afterwards }));
    ASSERT_EQ (result.frames.size(), 4);
    EXPECT_EQ (result.frames[3].getPixelAt (1, 1), rgb (blue)) << "the frames after the odd ones still decode";

    // A graphic control extension of 2 bytes: no delay, no transparency to take from it.
    auto bytes = GifEncoder::encode (screen(), { solidFrame (2, 2, 1) });
    // Extension marker, graphic control label, length 2, two data bytes and the end marker. The
    // usual length is 4; the first data byte has the transparency flag set, but the index
    // belonging to it is not there.
    const std::vector<uint8_t> shortControl = { 0x21, 0xF9, 0x02, 0x01, 0x05, 0x00 };
    // Skips the 13 bytes of signature and screen description and the 24 bytes of the eight-colour
    // palette, so that no colour value is mistaken for the descriptor. The extension has to come
    // before the image it applies to.
    auto descriptor = std::find (bytes.begin() + 13 + 24, bytes.end(), 0x2C);
    bytes.insert (descriptor, shortControl.begin(), shortControl.end());
    auto shortResult = decode (bytes);
    ASSERT_EQ (shortResult.frames.size(), 1);
    EXPECT_EQ (shortResult.frameDelays[0], 0);
    EXPECT_FALSE (shortResult.frames[0].hasAlphaChannel());
}

TEST (AnimatedGIFComponent, StepsEvery50MsThroughAllFramesAndLoops)
{
    auto result = decode (twelveFrames());
    AnimatedGIFComponent spinner;
    // The delays are passed in, yet the interval stays at 50 ms, as the expectation below shows.
    spinner.setFrames (result.frames, result.frameDelays);
    spinner.start();

    EXPECT_EQ (spinner.getTimerInterval(), 50) << "the file asks for 100 ms per frame";

    std::vector<int> shown;
    // Ticks are called by hand, so the test depends on no real time. Thirteen of them go once
    // round twelve frames: the twelfth returns to 0 and the thirteenth shows 1 again.
    for (int tick = 0; tick < 13; ++tick)
    {
        spinner.timerCallback();
        shown.push_back (spinner.getCurrentFrame());
    }
    EXPECT_EQ (shown, (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1 }));

    // Frame 1 is showing at this point, so the 0 expected afterwards proves that stopping rewinds.
    spinner.stop();
    EXPECT_FALSE (spinner.isPlaying());
    EXPECT_EQ (spinner.getCurrentFrame(), 0);
}

// A single image needs no timer. Starting is still allowed, and the first tick ends it.
TEST (AnimatedGIFComponent, FewerThanTwoFramesStopsAtTheFirstTick)
{
    AnimatedGIFComponent spinner;
    spinner.setFrames ({ juce::Image (juce::Image::RGB, 4, 4, true) }, { 0 });
    spinner.start();
    spinner.timerCallback();
    EXPECT_FALSE (spinner.isPlaying());
    EXPECT_EQ (spinner.getCurrentFrame(), 0);
}

TEST (AnimatedGIFComponent, FramesAreScaledFromTheFirstFramesSize)
{
    juce::Image small (juce::Image::RGB, 10, 10, true);
    small.clear (small.getBounds(), juce::Colours::red);
    juce::Image large (juce::Image::RGB, 20, 20, true);
    large.clear (large.getBounds(), juce::Colours::blue);
    // The large frame is lime in the 10 x 10 corner that matches the small frame and blue
    // everywhere else, so blue in the result means that too much of it was drawn.
    large.clear ({ 0, 0, 10, 10 }, juce::Colours::lime);

    AnimatedGIFComponent spinner;
    spinner.setBounds (0, 0, 50, 50);
    spinner.setFrames ({ small, large }, { 0, 0 });
    // One tick moves from the small frame to the large one without the animation having been
    // started.
    spinner.timerCallback();

    auto painted = spinner.createComponentSnapshot (spinner.getLocalBounds());
    int blue = 0, lime = 0;
    // The 10 pixels of frame 0 are stretched to 50. Two pixels along each edge are left out, where
    // scaling may blend colours, which leaves 46 x 46 to count.
    for (int y = 2; y < 48; ++y)
        for (int x = 2; x < 48; ++x)
        {
            auto pixel = painted.getPixelAt (x, y);
            blue += pixel.getBlue() > 200 ? 1 : 0;
            lime += pixel.getGreen() > 200 ? 1 : 0;
        }
    EXPECT_EQ (blue, 0) << "only the part of the larger frame inside frame 0's size is drawn";
    EXPECT_EQ (lime, 46 * 46);
}

TEST (GifDecoder, HugeFramesEndTheFileInsteadOfExhaustingMemory)
{
    auto bytes = GifEncoder::encode (screen(), { solidFrame (4, 4, 1), solidFrame (2, 2, 2) });

    // Make the second frame claim 65535 x 65535 pixels.
    auto second = std::find (std::find (bytes.begin(), bytes.end(), 0x2C) + 1, bytes.end(), 0x2C);
    ASSERT_NE (second, bytes.end());
    // Offsets 5 to 8 are the width and height, two bytes each. The claim comes to more than four
    // thousand million pixels, backed by the data of a 2 x 2 frame.
    second[5] = second[6] = second[7] = second[8] = 0xFF;

    auto result = decode (bytes);
    // The frame before the impossible one is kept.
    EXPECT_EQ (result.frames.size(), 1);
}

TEST (GifDecoder, PixelsTheDataLeavesUnfilledAreBlackOrTransparentBlack)
{
    // Frames are not cleared before their data fills them; memory that earlier white frames
    // left behind must not show through where the data ends early. The frames are smaller than
    // the allocator's threshold for fresh pages, so that their memory is reused.
    constexpr int width = 99, height = 100, filled = width * height / 2 + 7;
    {
        // Decodes and frees white frames of the same size, opaque and with alpha, so that memory
        // reused later is full of 0xFF and not zero by chance.
        auto white = solidFrame (width, height, 3);
        auto whiteWithAlpha = white;
        whiteWithAlpha.transparentIndex = 5;
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ (decode (GifEncoder::encode (screen(), { white, white, whiteWithAlpha, whiteWithAlpha })).frames.size(), 4);
    }

    // The end code comes after half the pixels, in the middle of a row.
    auto halfRgb = solidFrame (width, height, 1);
    // Only the indices are shortened; the frame still states its full height.
    halfRgb.indices.resize (static_cast<size_t> (filled));
    auto halfArgb = halfRgb;
    halfArgb.transparentIndex = 5;

    // A code size of 12 has no room for its clear code: nothing of the frame is decoded, and
    // the file ends inside its data.
    auto wideCodes = solidFrame (width, height, 1);
    wideCodes.minimumCodeSize = 12;
    auto cutShort = GifEncoder::encode (screen(), { wideCodes });
    // Drops the last 40 bytes, and with them the end of the frame's data.
    cutShort.resize (cutShort.size() - 40);

    auto halves = decode (GifEncoder::encode (screen(), { halfRgb, halfArgb }));
    auto wide = decode (cutShort);
    ASSERT_EQ (halves.frames.size(), 2);
    ASSERT_EQ (wide.frames.size(), 1);

    const struct
    {
        const char* what;
        juce::Image frame;
        // Counted row by row from the top left: pixels before it must be green, and those from it
        // on must have the unfilled colour. Zero means that nothing was decoded.
        int firstUnfilled;
        juce::Colour unfilled;
    } cases[] = {
        { "opaque, ended halfway", halves.frames[0], filled, juce::Colours::black },
        { "transparent, ended halfway", halves.frames[1], filled, juce::Colours::transparentBlack },
        { "code size 12, cut short", wide.frames[0], 0, juce::Colours::black },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_EQ (c.frame.getWidth(), width);
        ASSERT_EQ (c.frame.getHeight(), height);
        for (int i = 0; i < width * height; ++i)
            ASSERT_EQ (c.frame.getPixelAt (i % width, i / width), i < c.firstUnfilled ? rgb (green) : c.unfilled)
                << i % width << "," << i / width;
    }
}

TEST (FramePool, FramesAreZeroedSeparateImagesThatOutliveThePool)
{
    struct Case
    {
        juce::Image::PixelFormat format;
        int width, height;
    };

    // Row padding (3 x 2 RGB), one pixel, frames that share a block, and one with a block of its own.
    const Case cases[] = { { juce::Image::RGB, 3, 2 },     { juce::Image::ARGB, 1, 1 },     { juce::Image::RGB, 500, 500 },
                           { juce::Image::ARGB, 500, 500 }, { juce::Image::ARGB, 1600, 1500 }, { juce::Image::RGB, 7, 0 } };

    // Declared outside the block below, so the images are still in use after the pool has been
    // destroyed.
    juce::Array<juce::Image> frames;
    {
        FramePool pool;
        for (const auto& c : cases)
            frames.add (pool.makeImage (c.format, c.width, c.height));
    }

    for (int i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& c = cases[i];
        // A plain JUCE software image of the same format and size serves as the model for stride
        // and size. The height of 0 in the last case is raised to 1, so the pool is expected to do
        // the same.
        const juce::Image own (c.format, juce::jmax (1, c.width), juce::jmax (1, c.height), true, juce::SoftwareImageType());
        juce::Image::BitmapData pixels (frames.getReference (i), juce::Image::BitmapData::readWrite);
        const juce::Image::BitmapData ownPixels (own, juce::Image::BitmapData::readOnly);

        EXPECT_EQ (frames[i].getFormat(), c.format);
        EXPECT_EQ (pixels.width, ownPixels.width);
        EXPECT_EQ (pixels.height, ownPixels.height);
        EXPECT_EQ (pixels.lineStride, ownPixels.lineStride);
        EXPECT_EQ (pixels.pixelStride, ownPixels.pixelStride);
        EXPECT_EQ (pixels.size, ownPixels.size);

        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.lineStride; ++x)
                ASSERT_EQ (pixels.getLinePointer (y)[x], 0) << x << ", " << y;

        // Every byte is this frame's own: filled with its number, checked once all are filled.
        std::memset (pixels.data, i + 1, pixels.size);

#if POOL_TEST_SANITIZED
        // The last byte belongs to the frame and the byte after it is poisoned, so under the
        // sanitizer a write past the end is reported even when it would land in the same block.
        EXPECT_FALSE (__asan_address_is_poisoned (pixels.data + pixels.size - 1));
        EXPECT_TRUE (__asan_address_is_poisoned (pixels.data + pixels.size));
#endif
    }

    // A second loop, because an overlap shows only after every frame has been filled: a later
    // frame would have overwritten part of an earlier one with its own number.
    for (int i = 0; i < frames.size(); ++i)
    {
        const juce::Image::BitmapData pixels (frames.getReference (i), juce::Image::BitmapData::readOnly);
        const uint8_t* const begin = pixels.data;
        const uint8_t* const end = begin + pixels.size;
        EXPECT_EQ (std::find_if (begin, end, [i] (uint8_t b) { return b != i + 1; }), end) << i;
    }

    // Drawn into like any image, and copied into an image of its own.
    auto& frame = frames.getReference (3);
    {
        // The braces end the Graphics object before the image is copied, so that the drawing is
        // complete by then.
        juce::Graphics g (frame);
        g.fillAll (juce::Colours::red);
    }
    const auto copy = frame.createCopy();
    // Clearing the original after copying shows that the copy has pixels of its own: it stays red
    // while the frame turns blue.
    frame.clear (frame.getBounds(), juce::Colours::blue);

    EXPECT_EQ (copy.getPixelAt (499, 499), juce::Colours::red);
    EXPECT_EQ (frame.getPixelAt (0, 0), juce::Colours::blue);
}
