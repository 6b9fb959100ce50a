/*
 * Turns the status and payload words of a soundbank answer into text, and sends the command that
 * asks for one. The message functions work only on the words handed to them and touch no device.
 * ask reports whether the exchange worked, not what the device answered, so its result says
 * nothing about the soundbank itself.
 */
#include "SoundbankMessages.h"

namespace Soundbank
{
namespace
{
    juce::String statusText (int16_t status)
    {
        switch (status)
        {
            case -1: return "Internal error: No Parameters received";
            case -2: return "Verification not supported on Target Board (no NAND Flash)";
            case -3: return "Verification of NAND Soundbank failed";
            default: return "Unknown error";
        }
    }

    juce::String detailText (int16_t detail)
    {
        switch (detail)
        {
            case -1: return "Invalid Checksum!";
            case -2: return "Not a Soundbank!";
            case -3: return "Size exceeding NAND capacity!";
            default: return "<unknown>";
        }
    }

    /// Characters in the low bytes of words, from `first` up to a zero word or the end.
    juce::String textFrom (const uint16_t* payload, uint32_t words, uint32_t first)
    {
        juce::String text;
        // The length is checked before the word is read. A word like 0x4100, whose low byte alone
        // is zero, is skipped without ending the text.
        for (uint32_t i = first; i < words && payload[i] != 0; ++i)
            if ((payload[i] & 0xFF) != 0)
                text += juce::String::charToString (static_cast<juce::juce_wchar> (payload[i] & 0xFF));
        return text;
    }
} // namespace

juce::String verificationMessage (int16_t status, const uint16_t* payload, uint32_t payloadWords)
{
    if (status == 0)
        return "Verification of Soundbank successful!";

    // The cast keeps the 16-bit pattern, so status -3 is shown as 0xfffd, and padding makes status
    // 1 into 0x0001.
    auto message = "Error 0x" + juce::String::toHexString (static_cast<uint16_t> (status)).paddedLeft ('0', 4)
                   + " during Soundbank Verification!\n" + statusText (status);

    if (status == -3 && payloadWords > 0)
    {
        // The word is read back as signed: 0xFFFE becomes -2, which selects "Not a Soundbank!".
        const auto detail = static_cast<int16_t> (payload[0]);
        message << "\n Error " << juce::String (detail) << ": " << detailText (detail);
    }

    return message;
}

juce::String infoMessage (int16_t status, const uint16_t* payload, uint32_t payloadWords)
{
    // The name starts at word 8, so fewer than nine words cannot hold any of it.
    if (status != 0 || payloadWords <= 8)
        return "Unable to retrieve Soundbank Information";

    return "Name: " + textFrom (payload, payloadWords, 8) + "\n" + "Version: " + textFrom (payload, payloadWords, 0) + "\n";
}

bool ask (ZenorRpc::UsbDevice& device, uint16_t command, uint32_t rangeStartAddress)
{
    // The address goes out low word first: 0x00120000 becomes 0x0000, 0x0012.
    const uint16_t parameters[3] = { static_cast<uint16_t> (rangeStartAddress & 0xFFFF),
                                     static_cast<uint16_t> (rangeStartAddress >> 16), 0 };
    return device.call (command, parameters, sizeof (parameters), nullptr, 0, 0);
}
} // namespace Soundbank
