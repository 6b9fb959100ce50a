#pragma once

// The soundbank service commands and the messages their answers become.

#include <juce_core/juce_core.h>

#include <ZenorRpc.h>

namespace Soundbank
{
constexpr uint16_t verifyCommand = 0x23EA;
constexpr uint16_t infoCommand = 0x23E9;

/// The message for a verification answer: its status and, for status -3, the detail code
/// in payload word 0 when there is one.
juce::String verificationMessage (int16_t status, const uint16_t* payload, uint32_t payloadWords);

/// The message for an info answer: name and version, or that they could not be had.
juce::String infoMessage (int16_t status, const uint16_t* payload, uint32_t payloadWords);

/// Sends one of the two commands for the range that starts at this word address; the
/// third parameter word is 0. False when the exchange itself failed.
bool ask (ZenorRpc::UsbDevice& device, uint16_t command, uint32_t rangeStartAddress);
} // namespace Soundbank
