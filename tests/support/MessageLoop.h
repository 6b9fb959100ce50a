#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace TestSupport
{
/// Runs the message loop until the condition holds or the time is up; true if it held.
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

inline juce::String zh (const char* utf8)
{
    return juce::String (juce::CharPointer_UTF8 (utf8));
}
} // namespace TestSupport
