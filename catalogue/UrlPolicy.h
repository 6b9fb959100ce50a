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

/// An image URL named by the answer of this catalogue, or a redirect target: https; plain
/// http on loopback only for a catalogue on loopback http or a local one; files only for a
/// local catalogue.
bool isAllowedImage (const juce::URL& url, const juce::URL& catalogue);

/// Where a redirect's Location leads from the URL that answered with it (RFC 3986, 5.2).
juce::URL resolveReference (const juce::URL& base, const juce::String& reference);

/// A redirect must not leave HTTPS (nor, from loopback http, reach another host over http).
bool isAllowedRedirect (const juce::URL& from, const juce::URL& to);
} // namespace UrlPolicy
