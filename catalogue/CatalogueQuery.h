#pragma once

#include <juce_core/juce_core.h>

/// The kinds of image the catalogue is asked for.
namespace CatalogueKind
{
constexpr int none = 0;
constexpr int brioFirmware = 1;
constexpr int brioSoundbank = 2;
constexpr int reedMaxFirmware = 3;
constexpr int reedMaxSoundbank = 4;
} // namespace CatalogueKind

/// What a catalogue request asks for: the newest image of one kind for one family.
struct CatalogueQuery
{
    int kind = CatalogueKind::none;   ///< one of CatalogueKind
    juce::String model;    ///< "TK7M", "TK7M_Sound", "PX05" or "PX05_Sound"
    juce::String pid;      ///< the family's USB product ID as "0x" and four upper-case hex digits
    juce::String vid;
};

/// The query for a device family and the selected target index (0 firmware, 1 soundbank);
/// kind 0 for any other family or index.
CatalogueQuery catalogueQueryFor (const juce::String& deviceFamily, int selectedIndex);

/// The path under the catalogue's base URL that answers queries.
inline constexpr const char* cataloguePath = "/api/v2/firmwares";

/// base + "/api/v2/firmwares" with the parameters model, pid and vid, in this order.
juce::URL catalogueRequestUrl (const juce::String& baseUrl, const CatalogueQuery& query);

/// The display name of an image of this kind and version; every name begins with a space.
juce::String catalogueDisplayName (int kind, const juce::String& version);
