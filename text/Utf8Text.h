#pragma once

#include <juce_core/juce_core.h>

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
/// The bytes up to the first zero, with every ill-formed sequence (a stray continuation
/// byte, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF) replaced by U+FFFD.
inline std::string repaired (std::string_view bytes)
{
    std::string out;
    out.reserve (bytes.size());

    for (size_t i = 0; i < bytes.size();)
    {
        const auto lead = static_cast<unsigned char> (bytes[i]);

        if (lead == 0)
            break;

        const size_t count = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : (lead & 0xF0) == 0xE0 ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        bool valid = count != 0 && i + count <= bytes.size();
        uint32_t c = count == 1 ? lead : count == 2 ? lead & 0x1Fu : count == 3 ? lead & 0x0Fu : lead & 0x07u;

        for (size_t k = 1; valid && k < count; ++k)
        {
            const auto next = static_cast<unsigned char> (bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3Fu);
        }

        valid = valid && ! (count == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) && ! (count == 4 && (c < 0x10000 || c > 0x10FFFF));

        if (valid)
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
