/*
 * Builds a GIF in memory, front to back, from one set of options and a list of frames. A frame's
 * palette indices are put in interlaced row order if asked, compressed into a bit stream, cut into
 * sub-blocks and appended behind the frame's headers. The helpers append to the caller's vector or
 * return a new one, and no state outlives a call. Inputs are not checked against each other: an
 * interlaced frame must hold at least width * height indices.
 */
#pragma once

// A small GIF89a writer for the pictures and test files this project makes itself. It
// writes exactly what it is told, including things a careful encoder would avoid, so that
// tests can build the odd files a decoder must survive.

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace GifEncoder
{
struct Frame
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> indices;         // width * height palette indices, row by row
    int delayCentiseconds = -1;           // < 0: no graphic control extension
    int transparentIndex = -1;            // < 0: none
    std::vector<uint32_t> localPalette;   // 0xRRGGBB entries; empty: no local table
    bool interlaced = false;
    int minimumCodeSize = 0;              // 0: chosen from the palette size
};

struct Options
{
    int screenWidth = 0;
    int screenHeight = 0;
    std::vector<uint32_t> globalPalette;  // 0xRRGGBB entries; empty: no global table
    bool loopForever = true;
};

namespace detail
{
    // Low byte first, and bits above the sixteenth are dropped: 300 (0x012C) becomes 2C 01.
    inline void put16 (std::vector<uint8_t>& out, int value)
    {
        out.push_back (static_cast<uint8_t> (value & 0xFF));
        out.push_back (static_cast<uint8_t> ((value >> 8) & 0xFF));
    }

    // The exponent of the smallest power of two that holds the entries, kept within 1 to 8: 5
    // entries give 3, 300 give 8.
    inline int tableBits (size_t entries)
    {
        int bits = 1;
        while ((size_t (1) << bits) < entries && bits < 8)
            ++bits;
        return bits;
    }

    inline void putPalette (std::vector<uint8_t>& out, const std::vector<uint32_t>& palette)
    {
        // A table's length in the file is a power of two, so the rest is filled with black: 3
        // colours become 4 entries, 12 bytes. Colours past 256 are left out.
        const auto size = size_t (1) << tableBits (palette.size());
        for (size_t i = 0; i < size; ++i)
        {
            const uint32_t c = i < palette.size() ? palette[i] : 0;
            out.push_back (static_cast<uint8_t> (c >> 16));
            out.push_back (static_cast<uint8_t> (c >> 8));
            out.push_back (static_cast<uint8_t> (c));
        }
    }

    // Packs codes from the lowest bit up. Codes 4, 1 and 5 at 3 bits each make 0x14C: write()
    // gives out 4C and keeps one bit, which flush() gives out as 01.
    struct BitWriter
    {
        std::vector<uint8_t> bytes;
        uint32_t accumulator = 0;
        int bitCount = 0;

        void write (int code, int width)
        {
            // At most 7 bits wait here between calls, so a 12-bit code fits in the 32 bits.
            accumulator |= static_cast<uint32_t> (code) << bitCount;
            bitCount += width;
            while (bitCount >= 8)
            {
                bytes.push_back (static_cast<uint8_t> (accumulator & 0xFF));
                accumulator >>= 8;
                bitCount -= 8;
            }
        }

        void flush()
        {
            if (bitCount > 0)
                bytes.push_back (static_cast<uint8_t> (accumulator & 0xFF));
            accumulator = 0;
            bitCount = 0;
        }
    };

    // Variable-length LZW as GIF89a describes it: codes grow from minimum + 1 to 12 bits,
    // and the table is cleared when it is full.
    inline std::vector<uint8_t> compress (const std::vector<uint8_t>& indices, int minimumCodeSize)
    {
        const int clearCode = 1 << minimumCodeSize;
        const int endCode = clearCode + 1;
        // With a minimum of 2, codes 0 to 3 are the indices themselves, 4 clears, 5 ends, and new
        // strings start at 6 with 3-bit codes.
        int nextCode = endCode + 1;
        int width = minimumCodeSize + 1;
        std::unordered_map<uint32_t, int> table;
        BitWriter writer;

        writer.write (clearCode, width);

        if (indices.empty())
        {
            writer.write (endCode, width);
            writer.flush();
            return writer.bytes;
        }

        int prefix = indices[0];

        for (size_t i = 1; i < indices.size(); ++i)
        {
            const int symbol = indices[i];
            // A string is known by its prefix's code and one more index. The index takes 8 bits,
            // so no two pairs share a key: prefix 6 and index 1 make 0x601.
            const uint32_t key = (static_cast<uint32_t> (prefix) << 8) | static_cast<uint32_t> (symbol);

            if (auto found = table.find (key); found != table.end())
            {
                prefix = found->second;
                continue;
            }

            writer.write (prefix, width);

            if (nextCode < 4096)
            {
                table[key] = nextCode++;
                // This table runs one entry ahead of the decoder's, hence > and not >=: at 3 bits,
                // adding code 7 leaves the width alone and adding code 8 raises it to 4.
                if (nextCode > (1 << width) && width < 12)
                    ++width;
            }
            else
            {
                // The clear code goes out at the old width, as the decoder resets only after
                // reading it.
                writer.write (clearCode, width);
                table.clear();
                nextCode = endCode + 1;
                width = minimumCodeSize + 1;
            }

            prefix = symbol;
        }

        writer.write (prefix, width);

        // The decoder adds an entry for the last code too; the end code must follow at
        // the width that entry brings.
        if (nextCode < 4096)
        {
            ++nextCode;
            if (nextCode > (1 << width) && width < 12)
                ++width;
        }

        writer.write (endCode, width);
        writer.flush();
        return writer.bytes;
    }

    inline void putSubBlocks (std::vector<uint8_t>& out, const std::vector<uint8_t>& data)
    {
        // 600 bytes become blocks of 255, 255 and 90. The zero length after them ends the chain,
        // also for empty data.
        for (size_t offset = 0; offset < data.size(); offset += 255)
        {
            const auto size = std::min<size_t> (255, data.size() - offset);
            out.push_back (static_cast<uint8_t> (size));
            out.insert (out.end(), data.begin() + static_cast<long> (offset), data.begin() + static_cast<long> (offset + size));
        }
        out.push_back (0);
    }

    inline std::vector<uint8_t> interlaceOrder (const Frame& frame)
    {
        std::vector<uint8_t> reordered;
        reordered.reserve (frame.indices.size());
        const int starts[] = { 0, 4, 2, 1 };
        const int steps[] = { 8, 8, 4, 2 };
        // For 8 rows the order is 0, 4, 2, 6, 1, 3, 5, 7.
        for (int pass = 0; pass < 4; ++pass)
            for (int row = starts[pass]; row < frame.height; row += steps[pass])
                reordered.insert (reordered.end(),
                                  frame.indices.begin() + row * frame.width,
                                  frame.indices.begin() + (row + 1) * frame.width);
        return reordered;
    }
} // namespace detail

/// The whole file: header, screen descriptor, tables, one image per frame, trailer.
inline std::vector<uint8_t> encode (const Options& options, const std::vector<Frame>& frames)
{
    using namespace detail;
    std::vector<uint8_t> out { 'G', 'I', 'F', '8', '9', 'a' };

    put16 (out, options.screenWidth);
    put16 (out, options.screenHeight);

    const bool hasGlobal = ! options.globalPalette.empty();
    // Table flag, colour resolution, and the table's exponent less one: 4 colours give 0xF1.
    out.push_back (static_cast<uint8_t> (hasGlobal ? (0x80 | 0x70 | (tableBits (options.globalPalette.size()) - 1)) : 0));
    out.push_back (0);
    out.push_back (0);

    if (hasGlobal)
        putPalette (out, options.globalPalette);

    if (options.loopForever)
    {
        const std::string app = "NETSCAPE2.0";
        out.insert (out.end(), { 0x21, 0xFF, 0x0B });
        out.insert (out.end(), app.begin(), app.end());
        // A 3-byte sub-block whose repeat count of 0 means forever, then the terminator.
        out.insert (out.end(), { 0x03, 0x01, 0x00, 0x00, 0x00 });
    }

    for (const auto& frame : frames)
    {
        // Transparency alone also needs this block; the delay is then written as 0.
        if (frame.delayCentiseconds >= 0 || frame.transparentIndex >= 0)
        {
            out.insert (out.end(), { 0x21, 0xF9, 0x04 });
            out.push_back (static_cast<uint8_t> (frame.transparentIndex >= 0 ? 0x01 : 0x00));
            put16 (out, frame.delayCentiseconds >= 0 ? frame.delayCentiseconds : 0);
            out.push_back (static_cast<uint8_t> (frame.transparentIndex >= 0 ? frame.transparentIndex : 0));
            out.push_back (0);
        }

        out.push_back (0x2C);
        put16 (out, 0);
        put16 (out, 0);
        put16 (out, frame.width);
        put16 (out, frame.height);

        uint8_t packed = frame.interlaced ? 0x40 : 0x00;
        if (! frame.localPalette.empty())
            packed |= static_cast<uint8_t> (0x80 | (tableBits (frame.localPalette.size()) - 1));
        out.push_back (packed);

        if (! frame.localPalette.empty())
            putPalette (out, frame.localPalette);

        const auto paletteSize = ! frame.localPalette.empty() ? frame.localPalette.size() : options.globalPalette.size();
        // GIF asks for at least 2 even with two colours, and a frame without any palette gets 2 as
        // well. A size set in the frame is used as it stands.
        const int minimumCodeSize = frame.minimumCodeSize > 0 ? frame.minimumCodeSize
                                                              : std::max (2, tableBits (paletteSize));
        out.push_back (static_cast<uint8_t> (minimumCodeSize));

        putSubBlocks (out, compress (frame.interlaced ? interlaceOrder (frame) : frame.indices, minimumCodeSize));
    }

    out.push_back (0x3B);
    return out;
}
} // namespace GifEncoder
