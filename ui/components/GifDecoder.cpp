#include "GifDecoder.h"

#include "FramePool.h"

namespace
{
constexpr int maxCodes = 4096;
constexpr int maxCodeWidth = 12;
constexpr int paletteSize = 256;

// A GIF may describe frames of up to 65535 x 65535 pixels; a waiting animation needs nothing
// near that, and a broken or hostile file must not exhaust memory.
constexpr juce::int64 maxFramePixels = juce::int64 (16) << 20;
constexpr juce::int64 maxTotalPixels = juce::int64 (64) << 20;

/// The decoder's state for one file. Its tables are large, so it lives on the heap.
class AnimatedGifDecoder
{
public:
    explicit AnimatedGifDecoder (juce::InputStream& input) : in (input) {}

    GifFrames decode()
    {
        if (! readHeader())
            return std::move (result);

        int block = readByte();

        while (block >= 0)
        {
            if (block == ';')
                break;

            if (block == '!' && ! readExtension())
                break;

            if (block == ',' && ! readImage())
                break;

            block = readByte();
        }

        return std::move (result);
    }

private:
    //==============================================================================
    int readByte()
    {
        uint8_t byte = 0;
        return in.read (&byte, 1) == 1 ? byte : -1;
    }

    bool readExactly (uint8_t* destination, int count)
    {
        return count <= 0 || in.read (destination, count) == count;
    }

    bool readHeader()
    {
        char signature[6] {};

        if (in.read (signature, 6) != 6
            || (std::memcmp (signature, "GIF87a", 6) != 0 && std::memcmp (signature, "GIF89a", 6) != 0))
            return false;

        uint8_t screen[4] {};

        if (! readExactly (screen, 4) || (screen[0] | (screen[1] << 8)) == 0 || (screen[2] | (screen[3] << 8)) == 0)
            return false;

        uint8_t fields[3] {};

        if (! readExactly (fields, 3))
            return false;

        if ((fields[0] & 0x80) != 0)
            return readColourTable (fields[0]);

        return true;
    }

    bool readColourTable (uint8_t packedFields)
    {
        const int entries = 2 << (packedFields & 7);
        uint8_t rgb[3 * paletteSize];

        if (! readExactly (rgb, entries * 3))
            return false;

        for (int i = 0; i < entries; ++i)
            palette[i] = juce::PixelARGB (255, rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);

        return true;
    }

    /// Skips data sub-blocks up to and including the empty one; false when the data ends.
    bool skipSubBlocks()
    {
        uint8_t scratch[255];

        for (;;)
        {
            const int size = readByte();

            if (size < 0)
                return false;

            if (size == 0)
                return true;

            if (! readExactly (scratch, size))
                return false;
        }
    }

    /// False when the file can no longer be read.
    bool readExtension()
    {
        const int label = readByte();

        if (label < 0)
            return false;

        if (label == 0xF9)
        {
            const int size = readByte();

            if (size < 0)
                return true;

            uint8_t control[255] {};

            if (size > 0 && ! readExactly (control, size))
                return true;

            // A short block carries only the fields that fit in it.
            if (size >= 3)
                currentDelay = 10 * static_cast<int16_t> (control[1] | (control[2] << 8));

            if (size >= 4 && (control[0] & 1) != 0)
                transparentIndex = control[3];
        }

        return skipSubBlocks();
    }

    //==============================================================================
    bool readImage()
    {
        uint8_t descriptor[9] {};

        if (! readExactly (descriptor, 9))
            return true; // the next block byte finds the end of the file

        const int width = descriptor[4] | (descriptor[5] << 8);
        const int height = descriptor[6] | (descriptor[7] << 8);
        const uint8_t fields = descriptor[8];

        if ((fields & 0x80) != 0 && ! readColourTable (fields))
            return false;

        const auto pixels = juce::int64 (juce::jmax (1, width)) * juce::jmax (1, height);

        if (pixels > maxFramePixels || totalPixels + pixels > maxTotalPixels)
            return false;

        totalPixels += pixels;

        const bool hasAlpha = transparentIndex >= 0;

        // A frame without pixels still counts as a frame; it shows as one transparent pixel.
        const bool empty = width == 0 || height == 0;
        const bool interlaced = (fields & 0x40) != 0;

        // The pool's memory comes zeroed: what the data leaves unfilled is transparent black
        // (black without alpha), and every pixel is written at most once.
        juce::Image frame = pool.makeImage (hasAlpha || empty ? juce::Image::ARGB : juce::Image::RGB, width, height);

        // No memory for it: the frames so far are what the file gives.
        if (frame.isNull())
            return false;
        frame.getProperties()->set ("originalImageHadAlpha", hasAlpha);

        const int index = result.frames.size();
        result.frames.add (frame);
        result.frameDelays.set (index, currentDelay);

        if (empty)
            return skipImageData();

        return decodeImageData (frame, width, height, interlaced);
    }

    bool skipImageData()
    {
        return readByte() >= 0 && skipSubBlocks();
    }

    //==============================================================================
    // The bit reader: codes are packed least significant bit first across the sub-blocks.
    bool fillBits()
    {
        while (blockPosition >= blockSize)
        {
            if (terminatorSeen)
                return false;

            const int size = readByte();

            if (size <= 0)
            {
                terminatorSeen = size == 0;
                streamBroken = size < 0;
                return false;
            }

            if (! readExactly (block, size))
            {
                streamBroken = true;
                return false;
            }

            blockSize = size;
            blockPosition = 0;
        }

        bitBuffer |= static_cast<uint32_t> (block[blockPosition++]) << bitCount;
        bitCount += 8;
        return true;
    }

    int readCode()
    {
        while (bitCount < codeWidth)
        {
            // Within a sub-block a byte is taken straight from it; only its end asks the stream.
            if (blockPosition < blockSize)
            {
                bitBuffer |= static_cast<uint32_t> (block[blockPosition++]) << bitCount;
                bitCount += 8;
            }
            else if (! fillBits())
            {
                return -1;
            }
        }

        const int code = static_cast<int> (bitBuffer & ((1u << codeWidth) - 1));
        bitBuffer >>= codeWidth;
        bitCount -= codeWidth;
        return code;
    }

    void resetTable()
    {
        codeWidth = minimumCodeSize + 1;
        nextCode = endCode + 1;
        previousCode = -1;
    }

    //==============================================================================
    /// Writes pixels straight into the frame's rows, in the order the rows are stored.
    template <typename Pixel>
    struct FrameWriter
    {
        FrameWriter (juce::Image& image, int w, int h, bool interlacedRows)
            : pixels (image, juce::Image::BitmapData::writeOnly),
              width (w),
              height (h),
              interlaced (interlacedRows),
              line (reinterpret_cast<Pixel*> (pixels.getLinePointer (0)))
        {
        }

        /// False once the last row has been filled.
        bool put (const juce::PixelARGB& colour)
        {
            store (line[x], colour);

            return ++x < width || startNextRow();
        }

        /// After the row's last pixel: false when it was the frame's last row.
        bool startNextRow()
        {
            x = 0;

            if (! nextRow())
                return false;

            line = reinterpret_cast<Pixel*> (pixels.getLinePointer (row));
            return true;
        }

        static void store (juce::PixelARGB& pixel, const juce::PixelARGB& colour) { pixel = colour; }
        static void store (juce::PixelRGB& pixel, const juce::PixelARGB& colour) { pixel.set (colour); }

        bool nextRow()
        {
            if (! interlaced)
                return ++row < height;

            static constexpr int starts[] = { 0, 4, 2, 1 };
            static constexpr int steps[] = { 8, 8, 4, 2 };

            row += steps[pass];

            while (row >= height)
            {
                if (++pass >= 4)
                    return false;

                row = starts[pass];
            }

            return true;
        }

        juce::Image::BitmapData pixels;
        int width, height;
        bool interlaced;
        Pixel* line;
        int x = 0, row = 0, pass = 0;
    };

    bool decodeImageData (juce::Image& frame, int width, int height, bool interlaced)
    {
        const int codeSize = readByte();

        if (codeSize < 0)
            return true;

        blockSize = blockPosition = 0;
        bitBuffer = 0;
        bitCount = 0;
        terminatorSeen = false;
        streamBroken = false;

        if (transparentIndex >= 0)
            palette[transparentIndex] = juce::PixelARGB (0, 0, 0, 0);

        // A clear code of 4096 or more would not fit the code table: such data is skipped.
        if (codeSize > maxCodeWidth - 1)
            return skipSubBlocks();

        minimumCodeSize = codeSize;
        clearCode = 1 << codeSize;
        endCode = clearCode + 1;
        resetTable();

        if (frame.getFormat() == juce::Image::ARGB)
        {
            FrameWriter<juce::PixelARGB> writer (frame, width, height, interlaced);
            decodeCodes (writer);
        }
        else
        {
            FrameWriter<juce::PixelRGB> writer (frame, width, height, interlaced);
            decodeCodes (writer);
        }

        // What follows the frame's last pixel, up to the empty sub-block, is not image data.
        if (streamBroken)
            return false;

        return terminatorSeen || skipSubBlocks();
    }

    int stringLength (int code) const { return code < clearCode ? 1 : lengths[code]; }

    /// Defines the next code: the previous string followed by the first pixel of this one.
    void addCode()
    {
        if (nextCode >= maxCodes)
            return;

        prefix[nextCode] = static_cast<uint16_t> (previousCode);
        suffix[nextCode] = static_cast<uint16_t> (firstPixel);
        lengths[nextCode] = static_cast<uint16_t> (stringLength (previousCode) + 1);
        ++nextCode;

        if (nextCode >= (1 << codeWidth) && codeWidth < maxCodeWidth)
            ++codeWidth;
    }

    /// Turns codes into pixels until the frame is full, the data ends or breaks the rules.
    template <typename Writer>
    void decodeCodes (Writer& writer)
    {
        // Indices past the palette's end (codes of up to 11 bits) show as transparent black.
        const auto* colours = palette;

        for (;;)
        {
            const int code = readCode();

            if (code < 0)
                return;

            if (code == clearCode)
            {
                resetTable();
                continue;
            }

            if (code == endCode)
                return;

            if (previousCode < 0)
            {
                // The first code after a clear stands for a single pixel.
                if (code >= clearCode)
                    return;

                previousCode = code;
                firstPixel = code;

                if (! writer.put (colours[code]))
                    return;

                continue;
            }

            if (code > nextCode || (code == nextCode && nextCode >= maxCodes))
                return;

            // A string of code `code` (or of the one being defined) is the previous string's
            // pixels and one more; when it fits in the rest of the row it is written from its
            // last pixel back to its first, straight into the row.
            const int length = code < nextCode ? stringLength (code) : stringLength (previousCode) + 1;

            if (writer.x + length <= writer.width)
            {
                // The walk takes exactly `length` steps: a table that disagreed with its
                // lengths could give wrong pixels, never pixels outside the row.
                auto* const start = writer.line + writer.x;
                auto* pixel = start + length - 1;
                int current = code;

                if (code == nextCode)
                {
                    Writer::store (*pixel--, colours[firstPixel]);
                    current = previousCode;
                }

                while (pixel > start)
                {
                    Writer::store (*pixel--, colours[suffix[current]]);
                    current = prefix[current];
                }

                Writer::store (*start, colours[current]);
                firstPixel = current;
                addCode();
                previousCode = code;
                writer.x += length;

                if (writer.x == writer.width && ! writer.startNextRow())
                    return;

                continue;
            }

            int current = code;
            int stackTop = 0;

            if (code == nextCode)
            {
                // The code being defined right now: the previous string and its own first pixel.
                stack[stackTop++] = static_cast<uint16_t> (firstPixel);
                current = previousCode;
            }

            while (current >= clearCode)
            {
                if (prefix[current] == current || stackTop >= static_cast<int> (std::size (stack)) - 1)
                    return;

                stack[stackTop++] = suffix[current];
                current = prefix[current];
            }

            firstPixel = current;
            stack[stackTop++] = static_cast<uint16_t> (current);
            addCode();
            previousCode = code;

            while (stackTop > 0)
                if (! writer.put (colours[stack[--stackTop]]))
                    return;
        }
    }

    //==============================================================================
    GifFrames result;
    FramePool pool;
    juce::InputStream& in;

    // Past the file's 256 colours the table stays transparent black, for indices of up to 11
    // bits that no palette holds.
    juce::PixelARGB palette[maxCodes] {};
    int currentDelay = 0;
    int transparentIndex = -1;
    juce::int64 totalPixels = 0;

    uint8_t block[255] {};
    int blockSize = 0, blockPosition = 0;
    uint32_t bitBuffer = 0;
    int bitCount = 0;
    bool terminatorSeen = false, streamBroken = false;

    int codeWidth = 0, minimumCodeSize = 0, nextCode = 0, clearCode = 0, endCode = 0;
    int previousCode = -1, firstPixel = 0;
    uint16_t prefix[maxCodes] {};
    uint16_t suffix[maxCodes] {};
    uint16_t lengths[maxCodes] {}; ///< pixels in each defined code's string
    uint16_t stack[2 * maxCodes] {};
};
} // namespace

GifFrames loadGifFrames (juce::InputStream& stream)
{
    auto decoder = std::make_unique<AnimatedGifDecoder> (stream);
    return decoder->decode();
}

GifFrames loadGifFrames (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return {};

    juce::FileInputStream input (file);

    if (! input.openedOk())
        return {};

    juce::BufferedInputStream buffered (input, 1 << 16);
    return loadGifFrames (buffered);
}
