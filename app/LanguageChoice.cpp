/*
 * Settles on Chinese or English. `choose` ranks an explicit option over the stored setting and
 * that over the system's language, which `ofSystem` supplies. `ofSystem` only reads the real
 * environment or Windows language ID; the decisions are in functions that take these as parameters
 * and keep no state.
 */
#include "LanguageChoice.h"

#include <algorithm>
#include <cstdlib>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace LanguageChoice
{
namespace
{
    bool isSourceLocale (const std::string& locale)
    {
        // The "C." prefix takes in names such as C.UTF-8.
        return locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind ("C.", 0) == 0;
    }

    Language fromName (const std::string& name)
    {
        return name.rfind ("zh", 0) == 0 ? Language::chinese : Language::english;
    }
} // namespace

std::optional<Language> fromCode (const std::string& code)
{
    // Only the exact spelling counts: "ZH" or "zh_CN" gives nothing.
    if (code == "zh")
        return Language::chinese;
    if (code == "en")
        return Language::english;
    return std::nullopt;
}

Language fromLocale (const std::function<std::string (const char*)>& environment)
{
    std::string locale;

    for (const char* variable : { "LC_ALL", "LC_MESSAGES", "LANG" })
    {
        locale = environment (variable);
        if (! locale.empty())
            break;
    }

    // Decided before LANGUAGE is read: LANG=C with LANGUAGE=en is still Chinese.
    if (isSourceLocale (locale))
        return Language::chinese;

    // LANGUAGE is a list in order of preference: its first non-empty entry is the one to speak,
    // and an entry "C" asks for the texts as written, which are Chinese.
    const auto preferences = environment ("LANGUAGE");
    for (size_t start = 0; start <= preferences.size();)
    {
        // Without a further colon `end` is the size, so the next start ends the loop. ":de:zh"
        // skips the empty entry and answers English at "de"; "zh" is never reached.
        const auto end = std::min (preferences.find (':', start), preferences.size());
        const auto entry = preferences.substr (start, end - start);
        if (! entry.empty())
            return isSourceLocale (entry) ? Language::chinese : fromName (entry);
        start = end + 1;
    }

    return fromName (locale);
}

Language fromWindowsLanguageId (unsigned short languageId)
{
    constexpr unsigned short primaryLanguageMask = 0x3ff, chinesePrimaryLanguage = 0x04;
    // The low ten bits are the primary language: 0x0404 and 0x0804 both leave 0x04.
    return (languageId & primaryLanguageMask) == chinesePrimaryLanguage ? Language::chinese : Language::english;
}

Language choose (const std::optional<Language>& option, const std::string& setting, Language system)
{
    if (option)
        return *option;

    if (const auto chosen = fromCode (setting))
        return *chosen;

    return system;
}

Language ofSystem()
{
#if JUCE_WINDOWS
    return fromWindowsLanguageId (GetUserDefaultUILanguage());
#else
    return fromLocale ([] (const char* variable)
                       {
                           const char* value = std::getenv (variable);
                           // A std::string must not be built from null; unset becomes empty, which
                           // `fromLocale` treats alike.
                           return std::string (value != nullptr ? value : "");
                       });
#endif
}
} // namespace LanguageChoice
