/*
 * Turns locale names from the environment into language identifiers. LanguageOfLocaleName cuts a
 * name down and maps it by script; GetPreferredLanguages applies it to each LANGUAGE entry, then
 * to the message locale. GetUserLocaleName only cuts the name, without mapping. Nothing is cached,
 * so each call sees the environment as it is then.
 */
#include "platform/PreferredLanguages.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

namespace zorn::platform
{

namespace
{

// Returns the first of inNames that is set and not empty, so "LC_ALL=" defers to LC_MESSAGES.
// Returns nullptr when none qualifies.
const char* FirstSetVariable(std::initializer_list<const char*> inNames)
{
    for (const char* name : inNames)
    {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0)
        {
            return value;
        }
    }
    return nullptr;
}

std::string_view WithoutCodesetAndModifier(std::string_view inName)
{
    // When neither '.' nor '@' occurs, find_first_of gives npos, and substr(0, npos) keeps the
    // whole name. For example, "de_DE.UTF-8@euro" gives "de_DE".
    return inName.substr(0, inName.find_first_of(".@"));
}

bool IsPortableLocale(std::string_view inName)
{
    return inName == "C" || inName == "POSIX";
}

} // namespace

std::string LanguageOfLocaleName(std::string_view inLocaleName)
{
    std::string_view name = WithoutCodesetAndModifier(inLocaleName);
    if (IsPortableLocale(name))
    {
        return "en";
    }
    // Language lists name Chinese by script: the region of a POSIX name only implies it.
    struct ChineseRegion
    {
        std::string_view fName;
        const char* fLanguage;
    };
    static constexpr ChineseRegion kChinese[] = {{"zh_TW", "zh-Hant"},
                                                 {"zh_HK", "zh-Hant"},
                                                 {"zh_MO", "zh-Hant"},
                                                 {"zh_CN", "zh-Hans"},
                                                 {"zh_SG", "zh-Hans"}};
    for (const ChineseRegion& region : kChinese)
    {
        if (name == region.fName)
        {
            return region.fLanguage;
        }
    }
    // Serbian is written in two scripts, and its locales name the script by their modifier: glibc's
    // sr_RS and sr_ME are Cyrillic, sr_RS@latin is Latin (gettext's catalogs likewise: sr, sr@latin).
    if (name == "sr" || name.starts_with("sr_"))
    {
        const size_t at = inLocaleName.find('@');
        const std::string_view modifier =
            at == std::string_view::npos ? std::string_view() : inLocaleName.substr(at + 1);
        return modifier.substr(0, modifier.find('.')) == "latin" ? "sr-Latn" : "sr-Cyrl";
    }
    return std::string(name);
}

std::vector<std::string> GetPreferredLanguages()
{
    std::vector<std::string> languages;
    if (const char* list = FirstSetVariable({"LANGUAGE"}))
    {
        std::string_view rest(list);
        while (!rest.empty())
        {
            // An empty piece, as between the colons of "fr::de", maps to an empty string and is
            // skipped below.
            size_t colon = rest.find(':');
            std::string language = LanguageOfLocaleName(rest.substr(0, colon));
            if (!language.empty())
            {
                languages.push_back(std::move(language));
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (const char* locale = FirstSetVariable({"LC_ALL", "LC_MESSAGES", "LANG"}))
    {
        std::string language = LanguageOfLocaleName(locale);
        // Only the locale is checked against the list: a language repeated within LANGUAGE itself
        // stays repeated.
        if (!language.empty() && std::find(languages.begin(), languages.end(), language) == languages.end())
        {
            languages.push_back(std::move(language));
        }
    }
    return languages;
}

std::string GetUserLocaleName()
{
    const char* locale = FirstSetVariable({"LC_ALL", "LC_MESSAGES", "LANG"});
    // An unset locale becomes an empty view, which is not C or POSIX, so the result is empty.
    std::string_view name = WithoutCodesetAndModifier(locale == nullptr ? "" : locale);
    return IsPortableLocale(name) ? std::string() : std::string(name);
}

} // namespace zorn::platform
