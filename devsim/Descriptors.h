/*
 * Builds USB descriptors as plain byte vectors that a simulated device can return for a descriptor
 * read or join into one raw block. Multi-byte fields go through put16() and put32(), so they come
 * out little-endian on any host. Text is first turned into code units by utf16Units(), which
 * string() wraps in a descriptor header and utf16() leaves bare.
 */
#pragma once

// Standard USB descriptors, written byte by byte from the USB 2.0 chapter 9 tables.

#include "SimulatedDevice.h"

#include <string>

namespace devsim::descriptors
{
inline void put16 (Bytes& out, uint16_t value)
{
    out.push_back (static_cast<uint8_t> (value & 0xFF));
    out.push_back (static_cast<uint8_t> (value >> 8));
}

inline void put32 (Bytes& out, uint32_t value)
{
    put16 (out, static_cast<uint16_t> (value & 0xFFFF));
    put16 (out, static_cast<uint16_t> (value >> 16));
}

inline Bytes device (uint16_t bcdUsb, uint16_t vendor, uint16_t product, uint16_t release)
{
    Bytes d { 18, 1 };
    put16 (d, bcdUsb);
    // Class, subclass and protocol are 0, which leaves them to the interface; 64 is the packet
    // size of endpoint 0.
    d.insert (d.end(), { 0, 0, 0, 64 });
    put16 (d, vendor);
    put16 (d, product);
    put16 (d, release);
    // String indexes 1, 2 and 3 must match those the device answers for manufacturer, product and
    // serial.
    d.insert (d.end(), { 1, 2, 3, 1 });
    return d;
}

/// A configuration descriptor around the given interface-level descriptors.
inline Bytes configuration (const Bytes& body, uint8_t interfaces)
{
    Bytes c { 9, 2 };
    // The total length includes this 9-byte header, so a body of 18 bytes gives 27.
    put16 (c, static_cast<uint16_t> (9 + body.size()));
    c.insert (c.end(), { interfaces, 1, 0, 0x80, 50 });
    c.insert (c.end(), body.begin(), body.end());
    return c;
}

inline Bytes interface (uint8_t number, uint8_t endpoints, uint8_t cls, uint8_t subclass, uint8_t protocol, uint8_t stringIndex)
{
    return { 9, 4, number, 0, endpoints, cls, subclass, protocol, stringIndex };
}

inline Bytes bulkEndpoint (uint8_t address, uint16_t maxPacket)
{
    Bytes e { 7, 5, address, 2 };
    put16 (e, maxPacket);
    e.push_back (0);
    return e;
}

/// UTF-16LE code units of a UTF-8 text (the simulated devices' texts are written as UTF-8);
/// a byte that starts no valid sequence stands for U+FFFD.
inline std::vector<uint16_t> utf16Units (const std::string& text)
{
    std::vector<uint16_t> units;

    for (size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<uint8_t> (text[i]);
        const size_t count = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t c = count == 1 ? lead : count == 2 ? lead & 0x1Fu : count == 3 ? lead & 0x0Fu : lead & 0x07u;
        // The length is checked before any continuation byte is read, so a sequence cut short by
        // the end of the text is not read past it.
        bool valid = count != 0 && i + count <= text.size();

        for (size_t k = 1; valid && k < count; ++k)
        {
            const auto next = static_cast<uint8_t> (text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3Fu);
        }

        if (! valid || c > 0x10FFFF)
        {
            units.push_back (0xFFFD);
            // Skips one byte only, so decoding resumes at the very next one.
            ++i;
            continue;
        }

        if (c >= 0x10000)
        {
            // Surrogate pair: U+1F600 becomes 0xD83D 0xDE00.
            units.push_back (static_cast<uint16_t> (0xD800 + ((c - 0x10000) >> 10)));
            units.push_back (static_cast<uint16_t> (0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        else
        {
            units.push_back (static_cast<uint16_t> (c));
        }

        i += count;
    }

    return units;
}

inline Bytes string (const std::string& text)
{
    const auto units = utf16Units (text);
    // The length byte counts the two header bytes too, so "Brio" gives 10; 126 units are the most
    // it can express.
    Bytes s { static_cast<uint8_t> (2 + 2 * units.size()), 3 };
    for (auto unit : units)
        put16 (s, unit);
    return s;
}

inline Bytes languages()
{
    return { 4, 3, 0x09, 0x04 };
}

inline Bytes utf16 (const std::string& text, bool terminated)
{
    Bytes out;
    for (auto unit : utf16Units (text))
        put16 (out, unit);
    if (terminated)
        put16 (out, 0);
    return out;
}
} // namespace devsim::descriptors
