#pragma once

#include <juce_core/juce_core.h>

/// Where the updater may fetch from. Firmware is code the device will run, so it comes over
/// HTTPS; plain http only from this machine (loopback), and local files only for a catalogue
/// that is itself a local file.
namespace UrlPolicy
{
bool isLoopbackHost (const juce::String& host);

/// A catalogue base URL: https, http on loopback, or file.
bool isAllowedCatalogue (const juce::URL& url);

/// An image URL named by a catalogue answer, or a redirect target.
bool isAllowedImage (const juce::URL& url, bool catalogueIsLocalFile);

/// A redirect must not leave HTTPS (nor, from loopback http, reach another host over http).
bool isAllowedRedirect (const juce::URL& from, const juce::URL& to);
} // namespace UrlPolicy
