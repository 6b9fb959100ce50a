/*
 * Decides which addresses the updater fetches from and turns a redirect's reference into a full
 * URL. The checks work on the URL's text alone, through its scheme and host, and keep no state.
 * CatalogueClient::fetch tests the catalogue's base first and then the image's address against
 * that base. For a redirect, download resolves the reference before testing it, since the checks
 * need an absolute URL.
 */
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
        // Cut at the path first, so that an @ or a colon further on is not taken for part of the
        // authority. user:pw@[::1]:8080/x becomes user:pw@[::1]:8080, then [::1]:8080 on the next
        // line, and the bracket branch returns ::1.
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

    // Only the exact dotted-decimal literal: anything else that merely looks like one
    // (leading zeros, a number past 255) is a name that the resolver would be asked about.
    juce::StringArray parts;
    parts.addTokens (name, ".", {});

    if (parts.size() != 4 || parts[0] != "127")
        return false;

    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || (part.length() > 1 && part[0] == '0')
            || part.getIntValue() > 255)
            return false;

    return true;
}

bool isAllowedCatalogue (const juce::URL& url)
{
    const auto scheme = schemeOf (url);
    return (scheme == "https" && hostOf (url).isNotEmpty()) || isHttpFromLoopback (url) || scheme == "file";
}

bool isAllowedImage (const juce::URL& url, const juce::URL& catalogue)
{
    const auto scheme = schemeOf (url);
    const bool catalogueIsLocalFile = schemeOf (catalogue) == "file";

    // Only a catalogue that is itself on disk may name files on this computer.
    if (scheme == "file")
        return catalogueIsLocalFile;

    // A remote catalogue never sends the updater to plain http, not even to this machine.
    if (isHttpFromLoopback (url))
        return catalogueIsLocalFile || isHttpFromLoopback (catalogue);

    return scheme == "https" && hostOf (url).isNotEmpty();
}

juce::URL resolveReference (const juce::URL& base, const juce::String& reference)
{
    const auto text = reference.trim();
    const auto baseText = base.toString (true);
    const auto scheme = baseText.upToFirstOccurrenceOf (":", false, false);
    const auto afterScheme = baseText.fromFirstOccurrenceOf ("://", false, false);
    const int pathAt = afterScheme.indexOfAnyOf ("/?#");
    const auto authority = pathAt >= 0 ? afterScheme.substring (0, pathAt) : afterScheme;
    const auto rest = pathAt >= 0 ? afterScheme.substring (pathAt) : juce::String();
    const auto basePath = rest.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    const auto baseQuery = rest.contains ("?") ? rest.fromFirstOccurrenceOf ("?", true, false).upToFirstOccurrenceOf ("#", false, false)
                                               : juce::String();

    // A reference with a scheme stands on its own.
    const int colon = text.indexOfChar (':');
    const int firstDelimiter = text.indexOfAnyOf ("/?#");
    // A colon counts only ahead of the first delimiter: img?t=1:2 is relative.
    if (colon > 0 && (firstDelimiter < 0 || colon < firstDelimiter)
        && text.substring (0, colon).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
        return juce::URL (text);

    if (text.startsWith ("//"))
        return juce::URL (scheme + ":" + text);

    const auto prefix = scheme + "://" + authority;
    const auto refPath = text.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    // Either empty or starting with ? or #; the fragment is dropped when the query is cut out
    // below.
    const auto refRest = text.substring (refPath.length());

    juce::String path;
    auto query = refRest.upToFirstOccurrenceOf ("#", false, false);

    if (refPath.isEmpty())
    {
        // An empty reference gives the base path and query again, so a redirect without a Location
        // leads back to the same address until download runs out of hops. ?x=1 keeps the path and
        // replaces the query.
        path = basePath;
        if (query.isEmpty())
            query = baseQuery;
    }
    else if (refPath.startsWith ("/"))
    {
        path = refPath;
    }
    else
    {
        // Merge with the base's folder (5.2.3).
        path = (authority.isNotEmpty() && basePath.isEmpty() ? juce::String ("/") : basePath.upToLastOccurrenceOf ("/", true, false)) + refPath;
    }

    // Remove dot segments (5.2.4).
    juce::StringArray input, output;
    input.addTokens (path, "/", {});
    const bool absolute = path.startsWith ("/");
    // An absolute path splits into an empty first token, which is skipped; /a/b/../d leaves a and
    // d, joined below as /a/d.
    for (int i = absolute ? 1 : 0; i < input.size(); ++i)
    {
        const auto& segment = input[i];
        const bool last = i == input.size() - 1;

        if (segment == ".")
        {
            if (last)
                output.add ({});
        }
        else if (segment == "..")
        {
            // A .. at the root has nothing to remove and is dropped.
            if (! output.isEmpty())
                output.remove (output.size() - 1);
            // The empty last segment keeps the trailing slash: /a/b/.. becomes /a/, not /a.
            if (last)
                output.add ({});
        }
        else
        {
            output.add (segment);
        }
    }

    return juce::URL (prefix + (absolute || authority.isNotEmpty() ? "/" : "") + output.joinIntoString ("/") + query);
}

bool isAllowedRedirect (const juce::URL& from, const juce::URL& to)
{
    if (schemeOf (to) == "https" && hostOf (to).isNotEmpty())
        return true;

    // Plain http is followed only from loopback to loopback; a step down from https, or to a file,
    // is refused.
    return schemeOf (from) == "http" && isHttpFromLoopback (from) && isHttpFromLoopback (to);
}
} // namespace UrlPolicy
