#pragma once

#include <juce_core/juce_core.h>

/// A text of the user interface from a UTF-8 literal (the plain const char* constructor
/// would read it as Latin-1).
inline juce::String zh (const char* utf8)
{
    return juce::String (juce::CharPointer_UTF8 (utf8));
}
