#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

/// Bytes from outside (arguments, device strings, server answers) become a juce::String only
/// here. The framework's constructors from a bare char pointer size their buffer from the
/// decoded text but copy the raw bytes, so text that is not UTF-8 would overflow it: these
/// take a length, check the bytes, and turn every byte that starts no valid sequence into
/// U+FFFD. A zero byte ends the text, as it would for the framework.
namespace Utf8Text
{
/// The length of the well-formed UTF-8 sequence that starts at `at`, with its code point in
/// `c`; 0 when the byte there starts none (a stray continuation byte, a cut sequence, an
/// overlong form, a surrogate, beyond U+10FFFF).
inline size_t sequenceAt (std::string_view bytes, size_t at, uint32_t& c)
{
    const auto lead = static_cast<unsigned char> (bytes[at]);
    const size_t count = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : (lead & 0xF0) == 0xE0 ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;

    if (count == 0 || at + count > bytes.size())
        return 0;

    c = count == 1 ? lead : count == 2 ? lead & 0x1Fu : count == 3 ? lead & 0x0Fu : lead & 0x07u;

    for (size_t k = 1; k < count; ++k)
    {
        const auto next = static_cast<unsigned char> (bytes[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (next & 0x3Fu);
    }

    if ((count == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (count == 4 && (c < 0x10000 || c > 0x10FFFF)))
        return 0;

    return count;
}

/// The bytes up to the first zero, with every ill-formed sequence replaced by U+FFFD.
inline std::string repaired (std::string_view bytes)
{
    std::string out;
    out.reserve (bytes.size());

    for (size_t i = 0; i < bytes.size() && bytes[i] != 0;)
    {
        uint32_t c = 0;

        if (const auto count = sequenceAt (bytes, i, c); count != 0)
        {
            out.append (bytes.data() + i, count);
            i += count;
        }
        else
        {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }

    return out;
}

/// A framework String of these bytes (see above), never read beyond `size`.
inline juce::String toString (const char* bytes, size_t size)
{
    if (bytes == nullptr || size == 0)
        return {};

    const auto text = repaired ({ bytes, size });

    if (text.empty() || ! juce::CharPointer_UTF8::isValidString (text.data(), static_cast<int> (text.size())))
        return {};

    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

inline juce::String toString (std::string_view bytes)
{
    return toString (bytes.data(), bytes.size());
}

/// A zero-terminated text from the C library or the operating system (argv, a device
/// library's char pointer); null reads as empty.
inline juce::String fromCString (const char* text)
{
    return text != nullptr ? toString (text, std::strlen (text)) : juce::String();
}
} // namespace Utf8Text
