#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

/// The element of a catalogue answer whose image is used: the last one of the array.
struct CatalogueEntry
{
    juce::String version;
    juce::String url;
    std::optional<juce::int64> size;     ///< "size" of the "firmware" object, when present
    std::optional<juce::String> sha256;  ///< lower-case hex, when present
};

struct CatalogueAnswer
{
    enum class Outcome
    {
        entry,       ///< an array with at least one element
        empty,       ///< "[]": nothing to download
        notAnArray,  ///< anything else: an error object, an HTML page, broken JSON
        badChecks,   ///< "size" or "sha256" present but malformed
    };

    Outcome outcome = Outcome::notAnArray;
    CatalogueEntry entry;
};

/// Reads a catalogue answer: UTF-8 JSON as it arrived. Members other than "version",
/// "firmware", "url", "size" and "sha256" are ignored; a missing or mistyped "version" or
/// "url" reads as empty text. Anything that is not strict JSON, or nests deeper than any
/// catalogue does, is not a catalogue.
CatalogueAnswer parseCatalogueAnswer (std::string_view text);
