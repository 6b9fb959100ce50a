#pragma once

#include <components/Texts.h>

#include <functional>
#include <optional>
#include <string>

/// Which language the window speaks: --language, else the setting "Language", else the
/// system's. Chinese is the source language and the answer wherever the system names none.
namespace LanguageChoice
{
inline constexpr const char* settingKey = "Language";

/// "zh" or "en" as the option and the setting spell them; nothing for any other text.
std::optional<Language> fromCode (const std::string& code);

/// A Linux locale's language as GNU gettext finds it: the first of LC_ALL, LC_MESSAGES and
/// LANG that is set and not empty names the locale; in the C or POSIX locale (or with none
/// named) the texts are the source's, Chinese; otherwise LANGUAGE, when set, comes first.
/// Any language whose name starts with "zh" is Chinese, every other one English.
Language fromLocale (const std::function<std::string (const char* variable)>& environment);

/// The Windows user interface language (a LANGID): Chinese for every Chinese variant.
Language fromWindowsLanguageId (unsigned short languageId);

/// The option wins, then the setting; an unknown setting is passed over.
Language choose (const std::optional<Language>& option, const std::string& setting, Language system);

/// This system's language: the locale's variables, or the user's Windows UI language.
Language ofSystem();
} // namespace LanguageChoice
