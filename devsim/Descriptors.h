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
    d.insert (d.end(), { 0, 0, 0, 64 });
    put16 (d, vendor);
    put16 (d, product);
    put16 (d, release);
    d.insert (d.end(), { 1, 2, 3, 1 });
    return d;
}

/// A configuration descriptor around the given interface-level descriptors.
inline Bytes configuration (const Bytes& body, uint8_t interfaces)
{
    Bytes c { 9, 2 };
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

inline Bytes string (const std::string& text)
{
    Bytes s { static_cast<uint8_t> (2 + 2 * text.size()), 3 };
    for (char c : text)
        put16 (s, static_cast<uint8_t> (c));
    return s;
}

inline Bytes languages()
{
    return { 4, 3, 0x09, 0x04 };
}

inline Bytes utf16 (const std::string& text, bool terminated)
{
    Bytes out;
    for (char c : text)
        put16 (out, static_cast<uint8_t> (c));
    if (terminated)
        put16 (out, 0);
    return out;
}
} // namespace devsim::descriptors
