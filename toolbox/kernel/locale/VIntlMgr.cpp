/*
 * Implements the international manager: a static dialect table keyed by numeric code links ISO
 * 639, ISO 3166 and RFC 3066bis tags, and the look-ups run in both directions over it. Each
 * manager pairs a platform locale object, which formats dates, times and names, with a
 * reference-counted collator through which its comparisons go, and with number and date settings
 * read lazily and shared with its clones. Create first resolves the requested dialects: codes 0,
 * -1 and -2 stand for the system dialect, and unknown codes fall back to their primary language's
 * default dialect, then to 1033. It then clones the current task's manager when that one has the
 * same settings, and otherwise builds a new one with a system collator. Case mapping and character
 * classes go through ICU.
 */
#include "toolbox/kernel/locale/VIntlMgr.h"

#include "platform/PreferredLanguages.h"
#include "toolbox/kernel/locale/VCollator_system.h"
#include "toolbox/kernel/tasks/VTask.h"
#include "toolbox/kernel/values/VCompareOptions.h"
#include "toolbox/kernel/values/VDuration.h"
#include "toolbox/kernel/values/VTime.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <strings.h>

namespace zorn
{

namespace
{

// One row of the dialect table: code, ISO 639-1, ISO 639-2, English name in lower case, ISO 3166
// region, RFC 3066bis sub-tag (a region in lower case, a script, or empty). A code may stand in
// several rows: every look-up by code takes the first.
struct DialectRow
{
    // Its low ten bits (code & 1023) are the primary language that DefaultSubLanguage,
    // IsRightToLeftDialect and DialectCodeToScriptCode compare: 3084 & 1023 = 12 = 1036 & 1023,
    // both French rows.
    uint32_t fCode;
    const char* fISO6391;
    const char* fISO6392;
    const char* fName;
    const char* fRegion;
    // Empty marks a row through which a bare language code may resolve; a non-empty one is matched
    // case-insensitively against the part after '-' or '_'.
    const char* fSubTag;
};

// Row order matters: a code look-up takes its first row (1044 gives "no", not "nb"), and a bare
// language takes its first row without a sub-tag.
constexpr DialectRow kDialects[] = {
    {1078, "af", "afr", "afrikaans", "ZA", ""},
    {1052, "sq", "alb", "albanian", "AL", ""},
    {94, "am", "amh", "amharic", "", ""},
    {1, "ar", "ara", "arabic", "", ""},
    {1025, "ar", "ara", "arabic", "SA", "sa"},
    {2049, "ar", "ara", "arabic", "IQ", "iq"},
    {3073, "ar", "ara", "arabic", "EG", "eg"},
    {4097, "ar", "ara", "arabic", "LY", "ly"},
    {5121, "ar", "ara", "arabic", "DZ", "dz"},
    {6145, "ar", "ara", "arabic", "MA", "ma"},
    {7169, "ar", "ara", "arabic", "TN", "tn"},
    {8193, "ar", "ara", "arabic", "OM", "om"},
    {9217, "ar", "ara", "arabic", "YE", "ye"},
    {10241, "ar", "ara", "arabic", "SY", "sy"},
    {11265, "ar", "ara", "arabic", "JO", "jo"},
    {12289, "ar", "ara", "arabic", "LB", "lb"},
    {13313, "ar", "ara", "arabic", "KW", "kw"},
    {14337, "ar", "ara", "arabic", "AE", "ae"},
    {15361, "ar", "ara", "arabic", "BH", "bh"},
    {16385, "ar", "ara", "arabic", "QA", "qa"},
    {1067, "hy", "hye", "armenian", "AM", ""},
    {44, "az", "aze", "azerbaijani", "", ""},
    {1069, "eu", "baq", "spanish", "ES", "es"},
    {1059, "be", "bel", "belarusian", "BY", ""},
    {1093, "bn", "ben", "bangladesh", "BD", "bd"},
    {1026, "bg", "bul", "bulgarian", "BG", ""},
    {1027, "ca", "cat", "catalan", "ES", ""},
    {1028, "zh", "chi", "chinese", "TW", "Hant"},
    {2052, "zh", "chi", "chinese", "CN", "Hans"},
    {3076, "zh", "chi", "chinese", "HK", "hk"},
    {4100, "zh", "chi", "chinese", "SG", "sg"},
    {1050, "hr", "scr", "croatian", "HR", ""},
    {1029, "cs", "cze", "czech", "CZ", ""},
    {1030, "da", "dan", "danish", "DK", ""},
    {1043, "nl", "dut", "dutch", "NL", ""},
    {2067, "nl", "dut", "dutch", "BE", "be"},
    {1122, "fy", "dut", "dutch", "NL", "nl"},
    {1033, "en", "eng", "english", "US", ""},
    {2057, "en", "eng", "english", "GB", "gb"},
    {3081, "en", "eng", "english", "AU", "au"},
    {4105, "en", "eng", "english", "CA", "ca"},
    {5129, "en", "eng", "english", "NZ", "nz"},
    {6153, "en", "eng", "english", "IE", "ie"},
    {7177, "en", "eng", "english", "ZA", "za"},
    {8201, "en", "eng", "english", "JM", "jm"},
    {9225, "en", "eng", "english", "CB", "cb"},
    {10249, "en", "eng", "english", "BZ", "bz"},
    {11273, "en", "eng", "english", "TT", "tt"},
    {18441, "en", "eng", "english", "SG", "sg"},
    {1061, "et", "est", "estonian", "EE", ""},
    {1080, "fo", "fao", "faorese", "FO", ""},
    {1065, "fa", "per", "persian", "IR", ""},
    {1035, "fi", "fin", "finnish", "FI", ""},
    {1036, "fr", "fre", "french", "FR", ""},
    {2060, "fr", "fre", "french", "BE", "be"},
    {3084, "fr", "fre", "french", "CA", "ca"},
    {4108, "fr", "fre", "french", "CH", "ch"},
    {5132, "fr", "fre", "french", "LU", "lu"},
    {8192, "fr", "fre", "french", "NC", ""},
    {11264, "fr", "fre", "french", "NC", ""},
    {1169, "gd", "eng", "english", "GB", ""},
    {1110, "gl", "spa", "spanish", "ES", ""},
    {1031, "de", "ger", "german", "DE", ""},
    {2055, "de", "ger", "german", "CH", "ch"},
    {3079, "de", "ger", "german", "AT", "at"},
    {4103, "de", "ger", "german", "LU", "lu"},
    {5127, "de", "ger", "german", "LI", "li"},
    {1032, "el", "gre", "greek", "GR", ""},
    {1095, "gu", "guj", "india", "IN", ""},
    {1037, "he", "heb", "hebrew", "IL", ""},
    {1081, "hi", "hin", "india", "IN", ""},
    {1038, "hu", "hun", "hungarian", "HU", ""},
    {1039, "is", "ice", "iceland", "IS", ""},
    {1057, "id", "ind", "indonesian", "ID", ""},
    {2108, "ga", "gle", "ireland", "IE", ""},
    {1040, "it", "ita", "italian", "IT", ""},
    {2064, "it", "ita", "italian", "CH", "ch"},
    {1041, "ja", "jpn", "japanese", "JP", ""},
    {83, "kh", "khm", "khmer", "", ""},
    {1159, "rw", "kin", "kinyarwanda", "RW", ""},
    {1089, "sw", "swk", "kiswahili", "KE", ""},
    {1042, "ko", "kor", "korean", "", ""},
    {2066, "ko", "kor", "korean", "", ""},
    {1062, "lv", "lav", "latvian", "LV", ""},
    {1063, "lt", "lit", "lithuanian", "LT", ""},
    {1134, "lb", "ltz", "luxembourg", "LU", "lu"},
    {1071, "mk", "mkd", "macedonian", "MK", ""},
    {1086, "ms", "may", "malaysian", "MY", "my"},
    {58, "mt", "mlt", "malte", "", ""},
    {129, "mi", "mao", "new zealand", "", ""},
    {1102, "mr", "mar", "india", "IN", ""},
    {1100, "ml", "mal", "india", "IN", ""},
    {1104, "mn", "mon", "mongolian", "MN", ""},
    {1121, "ne", "nep", "nepali", "NP", ""},
    {1044, "no", "nor", "norwegian", "NO", ""},
    {1044, "nb", "nob", "bokmal", "NO", "no"},
    {2068, "nn", "nno", "nynorsk", "NO", "no"},
    {1154, "oc", "oci", "french", "FR", "fr"},
    {72, "or", "ori", "oriya", "", ""},
    {1065, "fa", "peo", "persian", "IR", "ir"},
    {1045, "pl", "pol", "polish", "PL", ""},
    {2070, "pt", "por", "portuguese", "PT", ""},
    {1046, "pt", "por", "portuguese", "BR", "br"},
    {70, "pa", "pan", "punjabi", "", ""},
    {1131, "qu", "que", "bolivia", "BO", ""},
    {1048, "ro", "rum", "romanian", "RO", ""},
    {1049, "ru", "rus", "russian", "RU", ""},
    {1083, "se", "sme", "Sami", "", ""},
    {2107, "se", "sme", "Sami", "", ""},
    {3131, "se", "sme", "Sami", "", ""},
    {4155, "smj", "smj", "Sami", "", ""},
    {5179, "smj", "smj", "Sami", "", ""},
    {6203, "sma", "sma", "Sami", "", ""},
    {7227, "sma", "sma", "Sami", "", ""},
    {8251, "sms", "sms", "Sami", "", ""},
    {9275, "smn", "smn", "Sami", "", ""},
    {1050, "sr", "scc", "serbian", "", ""},
    {2074, "sr", "scc", "serbian", "RS", "Latn"},
    {3098, "sr", "scc", "serbian", "RS", "Cyrl"},
    {1074, "tn", "afr", "afrikaans", "ZA", ""},
    {1115, "si", "sin", "sri lanka", "LK", ""},
    {1051, "sk", "slo", "slovak", "SK", ""},
    {1060, "sl", "slv", "slovenian", "SI", ""},
    {1034, "es", "spa", "spanish", "ES", "es"},
    {2058, "es", "spa", "spanish", "MX", "mx"},
    {3082, "es", "spa", "spanish", "", ""},
    {4106, "es", "spa", "spanish", "GT", "gt"},
    {5130, "es", "spa", "spanish", "CR", "cr"},
    {6154, "es", "spa", "spanish", "PA", "pa"},
    {7178, "es", "spa", "spanish", "DO", "do"},
    {8202, "es", "spa", "spanish", "VE", "ve"},
    {9226, "es", "spa", "spanish", "CO", "co"},
    {10250, "es", "spa", "spanish", "PE", "pe"},
    {11274, "es", "spa", "spanish", "AR", "ar"},
    {12298, "es", "spa", "spanish", "EC", "ec"},
    {13322, "es", "spa", "spanish", "CL", "cl"},
    {14346, "es", "spa", "spanish", "UY", "uy"},
    {15370, "es", "spa", "spanish", "PY", "py"},
    {16394, "es", "spa", "spanish", "BO", "bo"},
    {17418, "es", "spa", "spanish", "SV", "sv"},
    {18442, "es", "spa", "spanish", "HN", "hn"},
    {19466, "es", "spa", "spanish", "NI", "ni"},
    {20490, "es", "spa", "spanish", "PR", "pr"},
    {1053, "sv", "swe", "swedish", "SE", ""},
    {2077, "sv", "swe", "swedish", "FI", "fi"},
    {73, "ta", "tam", "indian", "", ""},
    {1054, "th", "tha", "thai", "TH", ""},
    {1055, "tr", "tur", "turkish", "TR", ""},
    {1058, "uk", "ukr", "ukrainian", "UA", ""},
    {1056, "ur", "urd", "pakistan", "PK", "pk"},
    {1066, "vi", "vie", "vietnamese", "VN", ""},
    {1106, "cy", "wel", "english", "GB", "gb"},
    {1076, "xh", "xho", "afrikaans", "ZA", ""},
    {1077, "zu", "zul", "afrikaans", "ZA", ""},
};
// Adding or removing a row must update this count.
static_assert(std::size(kDialects) == 154);

// The table's English, US row; the dialect used when no other can be found.
constexpr uint32_t kFallbackDialect = 1033;
// Written to every output code before a look-up; ResolveDialectCode reads this value, like 0 and
// -1, as the system dialect.
constexpr uint32_t kUnresolved = 0xFFFFFFFE; // -2

// A linear scan; the first row with the code wins, so duplicate codes never reach their later
// rows.
const DialectRow* FindRow(uint32_t inCode)
{
    for (const DialectRow& row : kDialects)
    {
        if (row.fCode == inCode)
        {
            return &row;
        }
    }
    return nullptr;
}

// Keeps the primary language and sets the first sub-language: 3084 gives 12 | 1024 = 1036, 2108
// gives 1084.
uint32_t DefaultSubLanguage(uint32_t inCode)
{
    return (inCode & 1023) | 1024;
}

// Whether the first row of the code is of the language (an unknown code is of none).
bool IsOfLanguage(uint32_t inCode, const char* inLanguage)
{
    const DialectRow* row = FindRow(inCode);
    return row != nullptr && strcasecmp(row->fISO6391, inLanguage) == 0;
}

// The dialect that a language row without sub-tag stands for: its primary language's default
// dialect when inDefaultSubLanguage, else the row's own code; but never a code that the table
// does not know, nor one whose first row is of another language, since every later look-up by
// that code would then name no language (Irish 2108 would give 1084, Azerbaijani 44 1068) or the
// wrong one (Lule Sami 4155 would give Northern Sami's 1083). The row's own code serves then.
// Serbian's own code is Croatian's too (1050 gives "hr"): Serbian stands for its Cyrillic
// dialect (3098), the script that a plain "sr" names (glibc's sr_RS, CLDR's sr).
uint32_t DialectOfLanguageRow(const DialectRow& inRow, bool inDefaultSubLanguage)
{
    // Traced for "pt": the first row without a sub-tag is 2070, its default is 22 | 1024 = 1046,
    // and 1046's first row is "pt", so 1046 is given.
    const uint32_t code = inDefaultSubLanguage ? DefaultSubLanguage(inRow.fCode) : inRow.fCode;
    if (IsOfLanguage(code, inRow.fISO6391))
    {
        return code;
    }
    if (IsOfLanguage(inRow.fCode, inRow.fISO6391))
    {
        return inRow.fCode;
    }
    constexpr uint32_t kSerbianCyrillic = 3098;
    return strcasecmp(inRow.fISO6391, "sr") == 0 ? kSerbianCyrillic : code;
}

// An unknown code falls back to its primary language's default dialect, then to 1033.
uint32_t KnownDialect(uint32_t inCode, bool* outFound = nullptr)
{
    // System placeholders (0, -1, -2) become the system dialect before the table is searched.
    uint32_t code = VIntlMgr::ResolveDialectCode(inCode);
    bool found = true;
    if (FindRow(code) == nullptr)
    {
        // An unknown regional code keeps its language: 6156 is not in the table, 6156 & 1023 = 12,
        // giving 1036.
        code = DefaultSubLanguage(code);
        if (FindRow(code) == nullptr)
        {
            code = kFallbackDialect;
            // Only when both look-ups fail is the result reported as not found; Create relies on
            // this for the Hungarian and Thai rule.
            found = false;
        }
    }
    if (outFound != nullptr)
    {
        *outFound = found;
    }
    return code;
}

// A column of the code's first row into a string; whether it is not empty.
bool ColumnText(uint32_t inCode, const char* DialectRow::*inColumn, VString& outText)
{
    // The output is cleared first, so an unknown code or an empty column (the region of 1, Arabic)
    // both give false with an empty text.
    outText.Clear();
    if (const DialectRow* row = FindRow(inCode))
    {
        outText.FromCString(row->*inColumn);
    }
    return !outText.IsEmpty();
}

// The text as ASCII, at most 255 bytes; false for any other unit.
bool ToASCII(const VString& inText, std::string& outText)
{
    outText.clear();
    // A text longer than 255 units is cut there and still reported as ASCII.
    for (int32_t i = 0; i < inText.GetLength() && i < 255; ++i)
    {
        UniChar unit = inText.GetCPointer()[i];
        // NUL or any non-ASCII unit rejects the whole text, leaving outText partly filled.
        if (unit == 0 || unit > 127)
        {
            return false;
        }
        outText.push_back(static_cast<char>(unit));
    }
    return true;
}

std::vector<std::string> SplitAt(const std::string& inText, char inSeparator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        size_t cut = inText.find(inSeparator, start);
        // Every separator cuts, so "a-" gives {"a", ""} and an empty text gives one empty part;
        // the result is never empty.
        parts.push_back(inText.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos)
        {
            return parts;
        }
        start = cut + 1;
    }
}

// ICU maps case into a buffer; the result replaces the text only when the mapping succeeded.
void MapCase(VString& ioText, const char* inLocale, bool inUpper)
{
    int32_t length = ioText.GetLength();
    if (length == 0)
    {
        return;
    }
    VString result;
    // Room for growth on the first try: 10 units get 512, 300 units get 600, capped near the int32
    // limit.
    int64_t capacity = length < 256 ? 512 : std::min<int64_t>(2 * static_cast<int64_t>(length), 0x7FFFFFF0);
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        UniChar* buffer = result.GetCPointerForWrite(static_cast<int32_t>(capacity));
        if (buffer == nullptr)
        {
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        UChar* dest = reinterpret_cast<UChar*>(buffer);
        const UChar* source = reinterpret_cast<const UChar*>(ioText.GetCPointer());
        int32_t mapped =
            inUpper ? u_strToUpper(dest, static_cast<int32_t>(capacity), source, length, inLocale, &status)
                    : u_strToLower(dest, static_cast<int32_t>(capacity), source, length, inLocale, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR)
        {
            // On overflow ICU reports the full needed length; if the second attempt still
            // overflows, the loop ends and the text is left as it was.
            capacity = mapped; // the whole result, however long, on the second attempt
            continue;
        }
        // A failed mapping or an invalid length leaves ioText untouched rather than half-mapped.
        if (U_FAILURE(status) || !result.Validate(mapped))
        {
            return;
        }
        ioText.FromString(result);
        return;
    }
}

// What a short pattern tells, its quoted text skipped: whether it shows "a", the first unit that
// is not an ASCII letter, and the order in which "M", "d" and "y" first appear.
struct PatternScan
{
    bool fHasAMPM = false;
    UniChar fSeparator = 0;
    std::string fDateLetters;
};

PatternScan ScanPattern(const VString& inPattern)
{
    PatternScan scan;
    const UniChar* units = inPattern.GetCPointer();
    for (int32_t i = 0; i < inPattern.GetLength(); ++i)
    {
        UniChar unit = units[i];
        // A quote skips up to its matching quote of the same kind; an unclosed quote swallows the
        // rest of the pattern.
        if (unit == u'\'' || unit == u'"')
        {
            while (++i < inPattern.GetLength() && units[i] != unit)
            {
            }
            continue;
        }
        bool letter = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
        // Tested before the letter check, so 'a' never becomes the separator; other letters such
        // as 'h' or 'm' are simply ignored.
        if (unit == u'a')
        {
            scan.fHasAMPM = true;
        }
        else if ((unit == u'M' || unit == u'd' || unit == u'y') &&
                 scan.fDateLetters.find(static_cast<char>(unit)) == std::string::npos)
        {
            scan.fDateLetters.push_back(static_cast<char>(unit));
        }
        else if (!letter && scan.fSeparator == 0)
        {
            // The first non-letter outside quotes, space included: "HH:mm" gives ':', "HH 'h' mm"
            // gives ' '.
            scan.fSeparator = unit;
        }
    }
    return scan;
}

} // namespace

// Creation

VIntlMgr::VIntlMgr(uint32_t inDialectCode, uint32_t inCollationDialectCode, uint8_t inOptions)
    : fPlatform(inDialectCode), fDialectCode(inDialectCode), fCollationDialectCode(inCollationDialectCode),
      fOptions(inOptions), fLocaleSettings(std::make_shared<LazyLocaleSettings>())
{
}

// The clone shares the lazily read settings with inOther, so they are read once for all clones,
// and owns the one collator reference it is given.
VIntlMgr::VIntlMgr(const VIntlMgr& inOther, VCollator* inCollator)
    : VObject(), IRefCountable(), fPlatform(inOther.fPlatform), fWordOptions(inOther.fWordOptions),
      fDialectCode(inOther.fDialectCode), fCollationDialectCode(inOther.fCollationDialectCode),
      fOptions(inOther.fOptions), fCollator(inCollator), fLocaleSettings(inOther.fLocaleSettings)
{
}

VIntlMgr::~VIntlMgr()
{
    // Drops the reference taken in Create or Clone.
    ReleaseRefCountable(&fCollator);
}

VIntlMgr* VIntlMgr::Create(uint32_t inDialectCode, uint32_t inCollationDialectCode, uint8_t inOptions)
{
    // The display dialect and the collation dialect are resolved separately, and either may fall
    // back to 1033.
    uint32_t dialect = KnownDialect(inDialectCode);
    bool collationFound = false;
    uint32_t collationDialect = KnownDialect(inCollationDialectCode, &collationFound);
    // Hungarian and Thai collate as English.
    if (collationFound && (collationDialect == 1038 || collationDialect == 1054))
    {
        collationDialect = kFallbackDialect;
    }

    // Reusing the current task's manager by cloning it saves building a new ICU collator; a failed
    // clone falls through to a new manager.
    if (VIntlMgr* current = GetCurrent())
    {
        if (current->fDialectCode == dialect && current->fCollationDialectCode == collationDialect &&
            current->fOptions == inOptions)
        {
            if (VIntlMgr* clone = current->Clone())
            {
                // The clone's collator gets the default wild character back, so a wild character
                // set on the current manager is not carried over.
                clone->Reset();
                return clone;
            }
        }
    }

    VIntlMgr* manager = new VIntlMgr(dialect, collationDialect, inOptions);
    manager->fCollator =
        VCollator_system::Create(collationDialect, dialect == collationDialect ? manager : nullptr);
    if (manager->fCollator == nullptr)
    {
        // The half-built manager is released before the error is reported, and null is given.
        manager->Release();
        _ThrowError(VE_INTL_MGR_CREATE_FAILED);
        return nullptr;
    }
    return manager;
}

VIntlMgr* VIntlMgr::Clone() const
{
    // Null when the collator cannot be cloned; no manager is built without one.
    VCollator* collator = fCollator->Clone();
    return collator != nullptr ? new VIntlMgr(*this, collator) : nullptr;
}

void VIntlMgr::Reset()
{
    // Only the collator holds state that Reset restores.
    fCollator->Reset();
}

const VIntlMgr::LocaleSettings& VIntlMgr::_GetNumberSettings() const
{
    LazyLocaleSettings& lazy = *fLocaleSettings;
    // Each group is loaded once per shared settings object, on the first call from any clone;
    // numbers and dates have separate once flags and fill different fields.
    std::call_once(lazy.fNumbersRead, [&] { _LoadNumberSettings(fPlatform, lazy.fSettings); });
    return lazy.fSettings;
}

const VIntlMgr::LocaleSettings& VIntlMgr::_GetDateSettings() const
{
    LazyLocaleSettings& lazy = *fLocaleSettings;
    std::call_once(lazy.fDatesRead, [&] { _LoadDateSettings(fPlatform, lazy.fSettings); });
    return lazy.fSettings;
}

void VIntlMgr::_LoadNumberSettings(const XLinuxIntlMgr& inPlatform, LocaleSettings& outSettings)
{
    XLinuxIntlMgr::LocaleData data;
    inPlatform.LoadNumberData(data);
    // Separators and currency come from the platform's locale data; only the generic currency sign
    // is altered.
    outSettings.fDecimalSeparator = data.fDecimalSeparator;
    outSettings.fThousandsSeparator = data.fGroupingSeparator;
    outSettings.fCurrencySymbol = data.fCurrencySymbol;
    // The generic currency sign stands where a locale has no currency of its own.
    if (outSettings.fCurrencySymbol.GetLength() == 1 &&
        outSettings.fCurrencySymbol.GetCPointer()[0] == 0x00A4)
    {
        // A lone U+00A4 becomes the euro sign U+20AC.
        outSettings.fCurrencySymbol.FromUniChar(0x20AC);
    }
}

void VIntlMgr::_LoadDateSettings(const XLinuxIntlMgr& inPlatform, LocaleSettings& outSettings)
{
    XLinuxIntlMgr::LocaleData data;
    inPlatform.LoadDateData(data);
    outSettings.fAMSymbol = data.fAMSymbol;
    outSettings.fPMSymbol = data.fPMSymbol;
    // The arrays are copied element by element; both sides are indexed by the same styles 0 to 3.
    std::copy(std::begin(data.fDatePatterns), std::end(data.fDatePatterns),
              std::begin(outSettings.fDatePatterns));
    std::copy(std::begin(data.fTimePatterns), std::end(data.fTimePatterns),
              std::begin(outSettings.fTimePatterns));

    // Only style 0 patterns decide the clock, separators and date order: "h:mm a" gives a
    // twelve-hour clock with ':'.
    PatternScan time = ScanPattern(outSettings.fTimePatterns[0]);
    outSettings.fTwelveHourClock = time.fHasAMPM;
    outSettings.fTimeSeparator.Clear();
    if (time.fSeparator != 0)
    {
        outSettings.fTimeSeparator.FromUniChar(time.fSeparator);
    }
    PatternScan date = ScanPattern(outSettings.fDatePatterns[0]);
    outSettings.fDateSeparator.Clear();
    if (date.fSeparator != 0)
    {
        outSettings.fDateSeparator.FromUniChar(date.fSeparator);
    }
    // The order's index is the stored value: "dd/MM/yyyy" yields "dMy", giving 1.
    static constexpr const char* kOrders[] = {"Mdy", "dMy", "yMd", "Myd", "dyM", "ydM"};
    outSettings.fDateOrder = 0;
    // A pattern lacking one of M, d, y matches no entry, and the order stays 0, "Mdy".
    for (uint32_t order = 0; order < std::size(kOrders); ++order)
    {
        if (date.fDateLetters == kOrders[order])
        {
            outSettings.fDateOrder = order;
        }
    }
}

const VString& VIntlMgr::GetDatePattern(int32_t inStyle) const
{
    static const VString sEmpty;
    // Styles outside 0 to 3 get a shared empty string; others refer into the shared settings,
    // which live as long as any manager sharing them.
    return inStyle >= 0 && inStyle < 4 ? _GetDateSettings().fDatePatterns[inStyle] : sEmpty;
}

const VString& VIntlMgr::GetTimePattern(int32_t inStyle) const
{
    static const VString sEmpty;
    return inStyle >= 0 && inStyle < 4 ? _GetDateSettings().fTimePatterns[inStyle] : sEmpty;
}

VIntlMgr* VIntlMgr::GetCurrent()
{
    // May be null when the task has no manager.
    return VTask::GetCurrentIntlManager();
}

VCollator* VIntlMgr::GetCurrentCollator()
{
    VIntlMgr* manager = GetCurrent();
    // Without a manager, collated operations fall back to the process-wide binary collator.
    return manager != nullptr ? manager->fCollator : VCollator::GetBinaryCollator();
}

// System dialect

uint32_t VIntlMgr::ResolveDialectCode(uint32_t inDialectCode)
{
    // As int32, only -2, -1 and 0 reach the system dialect; 0xFFFFFFFD is -3 and passes through
    // unchanged.
    if (static_cast<int32_t>(inDialectCode) < -2 || static_cast<int32_t>(inDialectCode) > 0)
    {
        return inDialectCode;
    }
    // Filled once, by the first caller; concurrent first callers wait for it.
    static const uint32_t sSystemDialect = GetSystemUIDialectCode();
    // Read once per process, so later changes to the preferred languages do not reach this value.
    return sSystemDialect;
}

uint32_t VIntlMgr::GetDialectCodeWithSystemLanguage(const std::string& inLanguage)
{
    // The platform reduces the locale name to its language part before look-up.
    std::string language = platform::LanguageOfLocaleName(inLanguage);
    uint32_t dialect = kUnresolved;
    // Language and sub-tag fallback are both on; a language whose rows all carry a sub-tag, such
    // as "zh", resolves to nothing and gets 1033.
    if (language.empty() ||
        !GetDialectCodeWithRFC3066BisLanguageCode(VString(language.c_str()), dialect, true, true))
    {
        dialect = kFallbackDialect;
    }
    return dialect;
}

void VIntlMgr::GetSystemUIDialectCodes(std::vector<uint32_t>& outDialectCodes)
{
    outDialectCodes.clear();
    // One code per preferred language, in the platform's order; unresolved ones appear as 1033.
    for (const std::string& language : platform::GetPreferredLanguages())
    {
        outDialectCodes.push_back(GetDialectCodeWithSystemLanguage(language));
    }
    if (outDialectCodes.empty())
    {
        outDialectCodes.push_back(kFallbackDialect);
    }
}

uint32_t VIntlMgr::GetSystemUIDialectCode()
{
    std::vector<std::string> languages = platform::GetPreferredLanguages();
    // Unlike ResolveDialectCode, this reads the preferred languages anew on each call.
    return languages.empty() ? kFallbackDialect : GetDialectCodeWithSystemLanguage(languages.front());
}

bool VIntlMgr::IsSystemUIDialectIdeographic()
{
    static constexpr uint32_t kIdeographic[] = {1028, 1041, 1042, 2052, 2066, 3076, 4100};
    // A plain code match; regional variants not listed here are not ideographic.
    return std::ranges::find(kIdeographic, GetSystemUIDialectCode()) != std::end(kIdeographic);
}

// Dialect table

bool VIntlMgr::IsDialectCode(uint32_t inDialectCode)
{
    // An exact table match: no system placeholder or fallback applies.
    return FindRow(inDialectCode) != nullptr;
}

bool VIntlMgr::IsRightToLeftDialect(uint32_t inDialectCode)
{
    // Only the primary language counts: 2049 & 1023 = 1 and 1056 & 1023 = 32, both right to left.
    uint32_t primary = ResolveDialectCode(inDialectCode) & 1023;
    return primary == 1 || primary == 13 || primary == 32 || primary == 41;
}

void VIntlMgr::GetAllDialects(std::vector<uint32_t>& outDialectCodes)
{
    // Appends without clearing; codes in several rows (1044, 1065) appear once per row.
    outDialectCodes.reserve(outDialectCodes.size() + std::size(kDialects));
    for (const DialectRow& row : kDialects)
    {
        outDialectCodes.push_back(row.fCode);
    }
}

void VIntlMgr::GetDialectsHavingCollator(std::vector<std::pair<VString, uint32_t>>& outDialects)
{
    for (const DialectRow& row : kDialects)
    {
        // Each row's code is paired with its first row's language, so the Serbian row 1050 is
        // listed as "hr"; entries are appended without clearing.
        outDialects.emplace_back(VString(FindRow(row.fCode)->fISO6391), row.fCode);
    }
}

uint32_t VIntlMgr::DialectCodeToScriptCode(uint32_t inDialectCode)
{
    struct Script
    {
        uint32_t fScript;
        bool fRegionalVariants; // the table's other codes of the same primary language too
        std::initializer_list<uint32_t> fCodes;
    };
    // Searched in order; codes listed here need not be in the dialect table to match exactly.
    static const Script kScripts[] = {
        {1, false, {1041}},
        {2, false, {1028, 4100}},
        {3, false, {2052, 3076}},
        {4, false, {1042, 2066}},
        {6, false, {1037}},
        {7, false, {1032}},
        {8, false, {1026, 1049, 1058, 1059, 1064, 1071, 1092, 1104, 2092, 2115, 3098, 7194}},
        {9, false, {1029, 1038, 1045, 1051, 1061, 1062, 1063, 1091, 2074}},
        {10, false, {1050, 1060}},
        {11, false, {1039, 1080}},
        {12, false, {1065}},
        {13, false, {1048}},
        {14, false, {1054}},
        {15, false, {1066}},
        {16, false, {1055}},
        {5, true, {1025}},
        {0, true, {1027, 1030, 1031, 1033, 1034, 1035, 1036, 1040, 1043, 1044, 1046, 1052,
                   1053, 1057, 1068, 1069, 1070, 1078, 1083, 1086, 1106, 1122, 1134}},
    };
    // Codes named outright first: 2074 and 3098 share Croatian's primary language.
    for (const Script& script : kScripts)
    {
        // An exact match wins over any primary-language match.
        if (std::ranges::find(script.fCodes, inDialectCode) != script.fCodes.end())
        {
            return script.fScript;
        }
    }
    // Only known codes fall back to their primary language, and only through rows marked
    // fRegionalVariants.
    if (IsDialectCode(inDialectCode))
    {
        for (const Script& script : kScripts)
        {
            for (uint32_t code : script.fCodes)
            {
                // 2049 is not listed, but 2049 & 1023 = 1 = 1025 & 1023, giving 5; 3084 likewise
                // gives 0 through 1036.
                if (script.fRegionalVariants && (code & 1023) == (inDialectCode & 1023))
                {
                    return script.fScript;
                }
            }
        }
    }
    // Unknown code and no regional match.
    return 0xFFFFFFFF;
}

const char* VIntlMgr::GetISO6391LanguageCode(uint32_t inDialectCode)
{
    const DialectRow* row = FindRow(inDialectCode);
    // Null for unknown codes; known rows always give a non-null, possibly empty, string.
    return row != nullptr ? row->fISO6391 : nullptr;
}

const char* VIntlMgr::GetISO3166RegionCode(uint32_t inDialectCode)
{
    const DialectRow* row = FindRow(inDialectCode);
    return row != nullptr ? row->fRegion : nullptr;
}

bool VIntlMgr::GetISO6391LanguageCode(uint32_t inDialectCode, VString& outCode)
{
    return ColumnText(inDialectCode, &DialectRow::fISO6391, outCode);
}

bool VIntlMgr::GetISO6392LanguageCode(uint32_t inDialectCode, VString& outCode)
{
    return ColumnText(inDialectCode, &DialectRow::fISO6392, outCode);
}

bool VIntlMgr::GetISOLanguageName(uint32_t inDialectCode, VString& outName)
{
    return ColumnText(inDialectCode, &DialectRow::fName, outName);
}

bool VIntlMgr::GetISO3166RegionCode(uint32_t inDialectCode, VString& outCode)
{
    return ColumnText(inDialectCode, &DialectRow::fRegion, outCode);
}

bool VIntlMgr::GetRFC3066BisSubTagRegionCode(uint32_t inDialectCode, VString& outSubTag)
{
    return ColumnText(inDialectCode, &DialectRow::fSubTag, outSubTag);
}

bool VIntlMgr::GetBCP47LanguageCode(uint32_t inDialectCode, VString& outCode)
{
    outCode.Clear();
    const DialectRow* row = FindRow(inDialectCode);
    if (row == nullptr)
    {
        return false;
    }
    // Uses the region column, not the sub-tag: 3084 gives "fr-CA" and 1028 "zh-TW", while 1 (no
    // region) gives "ar".
    std::string code(row->fISO6391);
    if (*row->fRegion != 0)
    {
        code.append("-").append(row->fRegion);
    }
    outCode.FromCString(code.c_str());
    return !outCode.IsEmpty();
}

bool VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(uint32_t inDialectCode, VString& outCode,
                                                        char inSeparator)
{
    outCode.Clear();
    const DialectRow* row = FindRow(inDialectCode);
    if (row == nullptr || *row->fISO6391 == 0)
    {
        return false;
    }
    std::string code(row->fISO6391);
    // Uses the sub-tag column with the caller's separator: 3084 gives "fr-ca", 1028 "zh-Hant",
    // 1036 plain "fr".
    if (*row->fSubTag != 0)
    {
        code.append(1, inSeparator).append(row->fSubTag);
    }
    outCode.FromCString(code.c_str());
    return true;
}

bool VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(const char* inLanguage, const char* inSubTag,
                                                        uint32_t& outDialectCode, bool inFallBackToLanguage,
                                                        bool inDefaultSubLanguage)
{
    // The output always holds a value: kUnresolved on every failure.
    outDialectCode = kUnresolved;
    if (inLanguage == nullptr)
    {
        return false;
    }
    // A sub-tag search needs both columns to match case-insensitively: "fr" with "CA" gives 3084.
    if (inSubTag != nullptr && *inSubTag != 0)
    {
        for (const DialectRow& row : kDialects)
        {
            if (strcasecmp(row.fISO6391, inLanguage) == 0 && strcasecmp(row.fSubTag, inSubTag) == 0)
            {
                outDialectCode = row.fCode;
                return true;
            }
        }
        if (!inFallBackToLanguage)
        {
            return false;
        }
        // An unknown sub-tag such as "fr-XX" then resolves like a bare "fr" with its default
        // dialect, 1036.
        inDefaultSubLanguage = true; // the fallback always names the language's default dialect
    }
    // "en-US" lands here, since the US row has no sub-tag, and gives 1033 through the
    // default-dialect rule.
    for (const DialectRow& row : kDialects)
    {
        if (strcasecmp(row.fISO6391, inLanguage) == 0 && *row.fSubTag == 0)
        {
            // The chosen row's code may be changed to its language's default, as worked out in
            // DialectOfLanguageRow.
            outDialectCode = DialectOfLanguageRow(row, inDefaultSubLanguage);
            return true;
        }
    }
    return false;
}

bool VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(const VString& inCode, uint32_t& outDialectCode,
                                                        bool inFallBackToLanguage, bool inDefaultSubLanguage)
{
    outDialectCode = kUnresolved;
    std::string text;
    // Non-ASCII or NUL units name no dialect.
    if (!ToASCII(inCode, text))
    {
        return false; // names no dialect
    }
    std::vector<std::string> dashed = SplitAt(text, '-');
    std::vector<std::string> underscored = SplitAt(text, '_');
    if (dashed.size() == 1 && underscored.size() == 1)
    {
        return GetDialectCodeWithRFC3066BisLanguageCode(text.c_str(), nullptr, outDialectCode,
                                                        inFallBackToLanguage, inDefaultSubLanguage);
    }
    // A single separator of either kind splits language from sub-tag: "zh_Hans" gives 2052,
    // "fr-CA" 3084.
    const std::vector<std::string>* parts = dashed.size() == 2 ? &dashed : &underscored;
    if (parts->size() != 2 || (parts == &dashed ? underscored.size() : dashed.size()) != 1)
    {
        return false; // "zh-Hans-CN", "a-b_c"
    }
    return GetDialectCodeWithRFC3066BisLanguageCode((*parts)[0].c_str(), (*parts)[1].c_str(), outDialectCode,
                                                    inFallBackToLanguage, inDefaultSubLanguage);
}

bool VIntlMgr::GetDialectCodeWithISOLanguageName(const VString& inName, uint32_t& outDialectCode)
{
    std::string name;
    if (!ToASCII(inName, name))
    {
        return false;
    }
    for (const DialectRow& row : kDialects)
    {
        // Only rows without a sub-tag answer a name, compared case-insensitively.
        if (strcasecmp(row.fName, name.c_str()) == 0 && *row.fSubTag == 0)
        {
            // "french" matches 1036: 1036 & 255 = 12, | 1024 = 1036.
            outDialectCode = (row.fCode & 255) | 1024;
            return true;
        }
    }
    // On failure outDialectCode is not written, unlike the RFC look-ups.
    return false;
}

int32_t VIntlMgr::Compare2RFC3066LanguageCodes(const VString& inCode1, const VString& inCode2)
{
    std::string code1;
    std::string code2;
    uint32_t dialect = 0;
    // The look-ups only check that both codes name a dialect; the resolved codes are discarded.
    if (!ToASCII(inCode1, code1) || !ToASCII(inCode2, code2) ||
        !GetDialectCodeWithRFC3066BisLanguageCode(inCode1, dialect, true, true) ||
        !GetDialectCodeWithRFC3066BisLanguageCode(inCode2, dialect, true, true))
    {
        return 0;
    }
    std::ranges::transform(code1, code1.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    std::ranges::transform(code2, code2.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    // Equal after lower-casing: "FR-ca" and "fr-CA" give 4.
    if (code1 == code2)
    {
        return 4;
    }
    std::vector<std::string> parts1 = SplitAt(code1, '-');
    std::vector<std::string> parts2 = SplitAt(code2, '-');
    // Only '-' splits here, so "fr_ca" against "fr" is two unequal single parts and gives 0.
    if (parts1.size() == 2 && parts2.size() == 1)
    {
        // A more specific first code: "fr-ca" with "fr" gives 3, and "fr" with "fr-ca" below gives
        // 2.
        return parts1[0] == parts2[0] ? 3 : 0;
    }
    if (parts1.size() == 1 && parts2.size() == 2)
    {
        return parts1[0] == parts2[0] ? 2 : 0;
    }
    if (parts1.size() == 2 && parts2.size() == 2)
    {
        // Two regional codes of one language: "fr-ca" with "fr-be" gives 1.
        return parts1[0] == parts2[0] ? 1 : 0;
    }
    return 0;
}

std::string VIntlMgr::GetICULocaleNameForDialect(uint32_t inDialectCode)
{
    // Delegates to the platform's locale naming for the dialect.
    return XLinuxIntlMgr::MakeLocaleName(inDialectCode);
}

// Characters and case

bool VIntlMgr::IsAlpha(UniChar inUnit) const
{
    // A lone surrogate unit is never a letter, digit or punctuation; supplementary characters are
    // not classified.
    return !U16_IS_SURROGATE(inUnit) && u_isalpha(inUnit);
}

bool VIntlMgr::IsDigit(UniChar inUnit) const
{
    return !U16_IS_SURROGATE(inUnit) && u_isdigit(inUnit);
}

bool VIntlMgr::IsPunctuation(UniChar inUnit) const
{
    return !U16_IS_SURROGATE(inUnit) && u_ispunct(inUnit);
}

bool VIntlMgr::IsSpace(UniChar inUnit, bool /*inFlag*/) const
{
    // A fixed set: space, no-break space, U+2000 to U+200B and the ideographic space; tab and line
    // breaks are not spaces, and the flag is ignored.
    return inUnit == 0x0020 || inUnit == 0x00A0 || (inUnit >= 0x2000 && inUnit <= 0x200B) || inUnit == 0x3000;
}

uint32_t VIntlMgr::CharDigitValue(UniChar inUnit)
{
    // Only ASCII digits have a value; everything else gives 0xFFFFFFFF.
    return inUnit >= u'0' && inUnit <= u'9' ? static_cast<uint32_t>(inUnit - u'0') : 0xFFFFFFFF;
}

bool VIntlMgr::IsAMacCharacter(uint8_t inChar, uint8_t inKind)
{
    bool letter = (inChar >= 'a' && inChar <= 'z') || (inChar >= 'A' && inChar <= 'Z');
    bool digit = inChar >= '0' && inChar <= '9';
    // Mac Roman accented letters (128..159) and the ligatures and letters 174, 190, 203..207.
    bool extended = (inChar >= 128 && inChar <= 159) || inChar == 174 || inChar == 190 ||
                    (inChar >= 203 && inChar <= 207);
    // Kind 0 accepts tab, CR and every byte from 32 up except 127; kinds 1 to 4 narrow from
    // letters, digits, extended letters and '_' down to letters and '_'; kind 5 is digits.
    switch (inKind)
    {
    case 0:
        return inChar == 9 || inChar == 13 || (inChar >= 32 && inChar != 127);
    case 1:
        return letter || digit || extended || inChar == '_';
    case 2:
        return letter || extended || inChar == '_';
    case 3:
        return letter || digit || inChar == '_';
    case 4:
        return letter || inChar == '_';
    case 5:
        return digit;
    default:
        return false;
    }
}

void VIntlMgr::ToUpperLowerCase(VString& ioText, bool /*inFlag*/, bool inUpper) const
{
    // The manager's ICU locale name selects ICU's locale-dependent case rules; the flag is
    // ignored.
    MapCase(ioText, GetICULocaleName().c_str(), inUpper);
}

void VIntlMgr::ToUpperLowerCaseNoDialect(VString& ioText, bool inUpper)
{
    // No locale name of a manager is passed.
    MapCase(ioText, "", inUpper);
}

bool VIntlMgr::DebugConvertString(const void* inSource, int32_t inSourceBytes, CharSet inSourceCharSet,
                                  void* outDestination, int32_t& ioDestinationBytes,
                                  CharSet inDestinationCharSet)
{
    // No conversion happens: differing charsets fail, and equal ones are copied as bytes.
    if (inSourceCharSet != inDestinationCharSet)
    {
        return false;
    }
    // Copies the smaller of the two sizes, never below 0, so a short destination silently
    // truncates; ioDestinationBytes reports what was copied.
    int32_t bytes = std::max(std::min(inSourceBytes, ioDestinationBytes), 0);
    if (bytes > 0)
    {
        std::memcpy(outDestination, inSource, static_cast<size_t>(bytes));
    }
    ioDestinationBytes = bytes;
    return true;
}

// Dates and times

double VIntlMgr::MillisecondsOfUTCParts(const DateTimeParts& inDate)
{
    int64_t year = inDate.fYear;
    int64_t month = inDate.fMonth;
    // January and February count as months of the previous year, so a leap day falls at the end of
    // the shifted year.
    year -= month <= 2 ? 1 : 0;
    // Floors toward minus infinity for negative years: year -1 gives -400 / 400 = -1.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    // Days before the month in a March-based year: month 4 gives (153 * 1 + 2) / 5 = 31.
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + inDate.fDay - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 146097 days make 400 Gregorian years; 719468 puts day 0 at 1970-01-01. Trace 1970-03-01: era
    // 4, yearOfEra 370, dayOfYear 0, dayOfEra 135139, days 584388 + 135139 - 719468 = 59.
    int64_t days = era * 146097 + dayOfEra - 719468;
    // Time of day is added to the second; no time-zone shift is applied to the parts.
    return static_cast<double>(days) * 86400000.0 +
           ((static_cast<double>(inDate.fHour) * 60 + inDate.fMinute) * 60 + inDate.fSecond) * 1000.0;
}

void VIntlMgr::FormatDate(const DateTimeParts& inDate, VString& outText, EOSFormats inStyle, bool inGMT) const
{
    // The style's enum value indexes these platform date styles, with a time style of 0; any other
    // style leaves the text empty.
    static constexpr int kDateStyles[] = {1, 2, 4};
    outText.Clear();
    if (inStyle >= eOS_SHORT_FORMAT && inStyle <= eOS_LONG_FORMAT)
    {
        fPlatform.FormatMilliseconds(MillisecondsOfUTCParts(inDate), outText, kDateStyles[inStyle], 0, inGMT);
    }
}

void VIntlMgr::FormatTime(const DateTimeParts& inDate, VString& outText, EOSFormats inStyle, bool inGMT) const
{
    // The same for time, with a date style of 0.
    static constexpr int kTimeStyles[] = {1, 2, 3};
    outText.Clear();
    if (inStyle >= eOS_SHORT_FORMAT && inStyle <= eOS_LONG_FORMAT)
    {
        fPlatform.FormatMilliseconds(MillisecondsOfUTCParts(inDate), outText, 0, kTimeStyles[inStyle], inGMT);
    }
}

void VIntlMgr::FormatDate(const VTime& inTime, VString& outText, EOSFormats inStyle, bool inGMT) const
{
    // VTime values go straight to the platform, without the parts conversion.
    fPlatform.FormatDate(inTime, outText, inStyle, inGMT);
}

void VIntlMgr::FormatTime(const VTime& inTime, VString& outText, EOSFormats inStyle, bool inGMT) const
{
    fPlatform.FormatTime(inTime, outText, inStyle, inGMT);
}

void VIntlMgr::FormatDuration(const VDuration& inDuration, VString& outText, EOSFormats inStyle) const
{
    fPlatform.FormatDuration(inDuration, outText, inStyle);
}

void VIntlMgr::GetMonthName(int32_t inMonth, bool inAbbreviated, VString& outName) const
{
    outName.Clear();
    // Cleared first, so the platform only adds to an empty name.
    fPlatform.GetMonthName(inMonth, inAbbreviated, outName);
}

void VIntlMgr::GetWeekDayName(int32_t inDay, bool inAbbreviated, VString& outName) const
{
    outName.Clear();
    fPlatform.GetWeekDayName(inDay, inAbbreviated, outName);
}

int32_t VIntlMgr::CustomFormatTime(const VTime& /*inTime*/, const VString& /*inPattern*/,
                                   VString& outText) const
{
    outText.Clear();
    return 0;
}

// Comparison

CompareResult VIntlMgr::CompareString(const UniChar* inText1, int32_t inLength1, const UniChar* inText2,
                                      int32_t inLength2, const VCompareOptions& inOptions) const
{
    // The options choose between the collator's "like" comparison, which reads the wild character,
    // and the plain one; both take the diacritical flag.
    return inOptions.IsLike()
               ? fCollator->CompareString_Like(inText1, inLength1, inText2, inLength2,
                                               inOptions.IsDiacritical())
               : fCollator->CompareString(inText1, inLength1, inText2, inLength2, inOptions.IsDiacritical());
}

UniChar VIntlMgr::GetWildChar() const
{
    // The wild character lives in the collator, so Reset on a clone restores it there.
    return fCollator->GetWildChar();
}

void VIntlMgr::GetStringComparisonAlgorithmSignature(VString& outSignature) const
{
    fCollator->GetStringComparisonAlgorithmSignature(outSignature);
}

} // namespace zorn
