#pragma once

#include <juce_core/juce_core.h>

/// Texts the updater shows about a connected device.
namespace DeviceText
{
/// bcdDevice as four upper-case hex digits with dots between them: 0x0102 gives "0.1.0.2".
juce::String dottedVersion (uint16_t bcdDevice);

/// "NAME:START..END" as the target items show a range (name up to 16 characters, addresses
/// as eight upper-case hex digits).
juce::String rangeLine (const char* name, uint32_t startAddress, uint32_t endAddress);

/// "PageSize: N WORDs".
juce::String pageSizeLine (uint32_t pageWords);
} // namespace DeviceText
