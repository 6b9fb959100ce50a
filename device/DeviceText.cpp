/*
 * Turns raw device numbers into short display strings; the functions are independent and share no
 * state.
 */
#include "DeviceText.h"

#include <Utf8Text.h>

namespace DeviceText
{
juce::String dottedVersion (uint16_t bcdDevice)
{
    const auto digits = juce::String::toHexString (bcdDevice).toUpperCase().paddedLeft ('0', 4);
    return juce::String::charToString (digits[0]) + "." + juce::String::charToString (digits[1]) + "."
           + juce::String::charToString (digits[2]) + "." + juce::String::charToString (digits[3]);
}

juce::String rangeLine (const char* name, uint32_t startAddress, uint32_t endAddress)
{
    char text[64];
    // At most 16 + 1 + 8 + 2 + 8 characters and the terminator, 36 bytes, so the buffer holds it.
    std::snprintf (text, sizeof (text), "%.16s:%08lX..%08lX", name, static_cast<unsigned long> (startAddress),
                   static_cast<unsigned long> (endAddress));
    return Utf8Text::fromCString (text);
}

juce::String pageSizeLine (uint32_t pageWords)
{
    char text[48];
    std::snprintf (text, sizeof (text), "PageSize: %u WORDs", pageWords);
    return text;
}
} // namespace DeviceText
