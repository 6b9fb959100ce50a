/*
 * Maps the selected family and target to the values of a catalogue request, puts them into its URL
 * and names the image, with kind 0 marking a selection that has none of these.
 */
#include "CatalogueQuery.h"

CatalogueQuery catalogueQueryFor (const juce::String& deviceFamily, int selectedIndex)
{
    // Any other index, -1 included, gives kind 0, and fetch then returns before it sends anything.
    if (selectedIndex != 0 && selectedIndex != 1)
        return {};

    const bool firmware = selectedIndex == 0;

    if (deviceFamily == "Brio")
        return { firmware ? CatalogueKind::brioFirmware : CatalogueKind::brioSoundbank, firmware ? "TK7M" : "TK7M_Sound", "0x4F62", "0x7B3D" };

    if (deviceFamily == "Reed Max")
        return { firmware ? CatalogueKind::reedMaxFirmware : CatalogueKind::reedMaxSoundbank, firmware ? "PX05" : "PX05_Sound", "0x4F75", "0x7B3D" };

    return {};
}

juce::URL catalogueRequestUrl (const juce::String& baseUrl, const CatalogueQuery& query)
{
    return juce::URL (baseUrl + cataloguePath)
        .withParameter ("model", query.model)
        .withParameter ("pid", query.pid)
        .withParameter ("vid", query.vid);
}

juce::String catalogueDisplayName (int kind, const juce::String& version)
{
    switch (kind)
    {
        case CatalogueKind::brioFirmware: return " TK7M_" + version + ".bin";
        // The soundbank names are fixed, so the version has no effect on them.
        case CatalogueKind::brioSoundbank: return " TK7M_V3Sound_Reed.bin";
        case CatalogueKind::reedMaxFirmware: return " PX05_" + version + ".bin";
        case CatalogueKind::reedMaxSoundbank: return " PX05_V22_withSoundband.bin";
        default: return {};
    }
}
