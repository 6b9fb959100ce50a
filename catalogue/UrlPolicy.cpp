#include "UrlPolicy.h"

namespace UrlPolicy
{
namespace
{
    juce::String schemeOf (const juce::URL& url)
    {
        return url.getScheme().toLowerCase();
    }

    juce::String hostOf (const juce::URL& url)
    {
        // Read from the text itself: the authority may hold user information, a port and
        // the brackets of an IPv6 literal.
        auto authority = url.toString (false).fromFirstOccurrenceOf ("://", false, false);
        authority = authority.substring (0, authority.indexOfAnyOf ("/?#") >= 0 ? authority.indexOfAnyOf ("/?#")
                                                                               : authority.length());
        authority = authority.fromLastOccurrenceOf ("@", false, false);

        if (authority.startsWith ("["))
            return authority.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);

        return authority.upToFirstOccurrenceOf (":", false, false);
    }

    bool isHttpFromLoopback (const juce::URL& url)
    {
        return schemeOf (url) == "http" && isLoopbackHost (hostOf (url));
    }
} // namespace

bool isLoopbackHost (const juce::String& host)
{
    const auto name = host.toLowerCase();

    if (name == "localhost" || name == "::1")
        return true;

    juce::StringArray parts;
    parts.addTokens (name, ".", {});

    if (parts.size() != 4 || parts[0] != "127")
        return false;

    for (const auto& part : parts)
        if (part.isEmpty() || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
            return false;

    return true;
}

bool isAllowedCatalogue (const juce::URL& url)
{
    const auto scheme = schemeOf (url);
    return (scheme == "https" && hostOf (url).isNotEmpty()) || isHttpFromLoopback (url) || scheme == "file";
}

bool isAllowedImage (const juce::URL& url, bool catalogueIsLocalFile)
{
    const auto scheme = schemeOf (url);

    if (scheme == "file")
        return catalogueIsLocalFile;

    return (scheme == "https" && hostOf (url).isNotEmpty()) || isHttpFromLoopback (url);
}

bool isAllowedRedirect (const juce::URL& from, const juce::URL& to)
{
    if (schemeOf (to) == "https" && hostOf (to).isNotEmpty())
        return true;

    return schemeOf (from) == "http" && isHttpFromLoopback (from) && isHttpFromLoopback (to);
}
} // namespace UrlPolicy
