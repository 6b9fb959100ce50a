/*
 * Feeds arbitrary bytes to the catalogue answer parser and, when they yield an entry, passes its
 * address and version on to the URL rules and the display name. An entry whose SHA-256 is not 64
 * characters long, or whose size is negative, traps.
 */
#include <CatalogueAnswer.h>
#include <CatalogueQuery.h>
#include <UrlPolicy.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The bytes as the server sent them, as the catalogue client reads them.
    const auto answer = parseCatalogueAnswer (std::string_view (reinterpret_cast<const char*> (data), size));

    if (answer.outcome == CatalogueAnswer::Outcome::entry)
    {
        const juce::URL url (answer.entry.url);
        UrlPolicy::isAllowedImage (url, juce::URL ("https://updates.example.com"));
        UrlPolicy::isAllowedImage (url, juce::URL ("file:///srv/catalogue"));
        UrlPolicy::resolveReference (juce::URL ("https://updates.example.com/api/v2/firmwares"), answer.entry.url);
        catalogueDisplayName (1, answer.entry.version);

        // Both fields are optional, and an absent one passes.
        if (answer.entry.sha256)
            if (answer.entry.sha256->length() != 64)
                __builtin_trap();

        if (answer.entry.size && *answer.entry.size < 0)
            __builtin_trap();
    }

    return 0;
}
