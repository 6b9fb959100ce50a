/*
 * Picks the catalogue's base address from three sources in order of rank, the command line's
 * choice being kept in a function-local static that counts only for calls to resolveBaseUrl made
 * after it is set.
 */
#include "CatalogueSettings.h"

#ifndef ZENOR_CATALOGUE_URL
 #define ZENOR_CATALOGUE_URL "https://catalogue.zenor.invalid"
#endif

namespace CatalogueSettings
{
namespace
{
    juce::String& commandLineChoice()
    {
        static juce::String url;
        return url;
    }

    juce::String withoutTrailingSlash (juce::String url)
    {
        while (url.endsWith ("/") && ! url.endsWith ("://"))
            url = url.dropLastCharacters (1);
        return url;
    }
} // namespace

juce::String builtInBaseUrl()
{
    return ZENOR_CATALOGUE_URL;
}

juce::String baseUrlFromCommandLine (const juce::StringArray& arguments)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        // A --catalogue that comes last has no value and is passed over.
        if (arguments[i] == "--catalogue" && i + 1 < arguments.size())
            return arguments[i + 1];

        if (arguments[i].startsWith ("--catalogue="))
            return arguments[i].fromFirstOccurrenceOf ("=", false, false);
    }

    return {};
}

void setCommandLineBaseUrl (const juce::String& url)
{
    commandLineChoice() = url;
}

juce::String resolveBaseUrl (const juce::String& settingValue)
{
    if (commandLineChoice().isNotEmpty())
        return withoutTrailingSlash (commandLineChoice());

    if (settingValue.trim().isNotEmpty())
        return withoutTrailingSlash (settingValue.trim());

    return withoutTrailingSlash (builtInBaseUrl());
}
} // namespace CatalogueSettings
