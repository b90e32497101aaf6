/*
 * Tests of VIntlMgr: the static lookups over its dialect table (language codes, language names,
 * scripts, text direction, character kinds), and the behaviour of managers built through Make. The
 * manager tests cover fallback on creation, locale settings, character classes, case mapping, date
 * and time formatting, cloning and the process's current manager. Most tests walk a table of rows
 * and stream each row's key into the failure message, so a failing case names itself. The last
 * tests share one manager and its clone across threads and compare the results with those of a
 * manager used alone. Zone-dependent checks use the TimeZoneTest fixture, whose UseZone switches
 * the local zone between calls.
 */
#include "tests/toolbox/kernel/IntlTestProcess.h"
#include "tests/toolbox/kernel/TimeZoneTestSupport.h"

#include "toolbox/kernel/base/VRefPtr.h"
#include "toolbox/kernel/locale/VCollator.h"
#include "toolbox/kernel/locale/VIntlMgr.h"
#include "toolbox/kernel/strings/VString.h"
#include "toolbox/kernel/values/VTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace zorn;
using zorn::test::StIntlTestProcess;
using zorn::test::U;
using zorn::test::Utf8;

namespace
{

// A collation dialect of 0 means "collate as the dialect", so Make(1036) gives a manager that both
// formats and collates for 1036; rows that want them to differ pass both codes.
VRefPtr<VIntlMgr> Make(uint32_t inDialect, uint32_t inCollationDialect = 0)
{
    return VRefPtr<VIntlMgr>(
        VIntlMgr::Create(inDialect, inCollationDialect == 0 ? inDialect : inCollationDialect), true);
}

} // namespace

TEST(IntlMgr, DialectTableLookups)
{
    struct Row
    {
        uint32_t fCode;
        const char* fBCP47; // null: unknown code
    };
    // A null fBCP47 marks a code with no row, here 5000: the lookup must return false and leave
    // the freshly made string empty.
    const Row rows[] = {
        {1033, "en-US"}, {1028, "zh-TW"}, {1, "ar"}, {1050, "hr-HR"}, {1044, "no-NO"}, {5000, nullptr},
    };
    for (const Row& row : rows)
    {
        VString code;
        EXPECT_EQ(VIntlMgr::GetBCP47LanguageCode(row.fCode, code), row.fBCP47 != nullptr) << row.fCode;
        EXPECT_TRUE(code.EqualToStringRaw(VString(row.fBCP47 == nullptr ? "" : row.fBCP47))) << row.fCode;
    }
}

TEST(IntlMgr, DialectOfLanguageCode)
{
    struct Row
    {
        const char* fCode;
        bool fFound;
        uint32_t fDialect;
    };
    // Fallback to the language and its default sub-language, as the process reads the system
    // language.
    const Row rows[] = {
        {"en", true, 1033},
        {"en-GB", true, 2057},
        {"en_gb", true, 2057},
        {"en-US", true, 1033},
        {"pt-PT", true, 1046},
        {"zh-Hant", true, 1028},
        {"zh-TW", false, 0xFFFFFFFE},
        {"zh-Hans-CN", false, 0xFFFFFFFE},
        {"a-b_c", false, 0xFFFFFFFE},
        {"xx", false, 0xFFFFFFFE},
        // A language's dialect is always one of that language: Serbian shares its primary language
        // with Croatian (1050), Lule Sami with Northern Sami (1083); Irish has no row at its
        // primary language's default code.
        {"sr", true, 3098},
        {"sr-RS", true, 3098},
        {"sr_ME", true, 3098},
        {"sr-Latn", true, 2074},
        {"sr_Cyrl", true, 3098},
        {"hr-HR", true, 1050},
        {"smj", true, 4155},
        {"se", true, 1083},
        {"ga-IE", true, 2108},
    };
    // Every failing row expects the out value to become 0xFFFFFFFE rather than stay at 0, so the
    // lookup writes that value on failure. "zh-Hant" resolves but "zh-TW" does not: the match is
    // made against the RFC sub-tag column, which holds the script for 1028, not against its BCP 47
    // region.
    for (const Row& row : rows)
    {
        uint32_t dialect = 0;
        // The two trues turn on the fallbacks named above; the calls at the end of this test pass
        // false for both.
        EXPECT_EQ(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(VString(row.fCode), dialect, true, true),
                  row.fFound)
            << row.fCode;
        EXPECT_EQ(dialect, row.fDialect) << row.fCode;
    }
    // Without the fallbacks: a language alone gives its own row, a missing sub-tag nothing.
    uint32_t dialect = 0;
    // This form takes the language and sub-tag apart, and a null sub-tag means the language alone.
    // "pt" alone finds its own row 2070, while "pt-PT" has no row (next call), which is why the
    // fallback above maps it to 1046 instead.
    EXPECT_TRUE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode("pt", nullptr, dialect, false, false));
    EXPECT_EQ(dialect, 2070u);
    EXPECT_FALSE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode("pt", "PT", dialect, false, false));
    EXPECT_EQ(dialect, 0xFFFFFFFEu);
    EXPECT_TRUE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode("sr", nullptr, dialect, false, false));
    EXPECT_EQ(dialect, 3098u) << "Serbian's own row has Croatian's code";
}

TEST(IntlMgr, LanguageCodesOfDialects)
{
    struct Row
    {
        const char* fWhat;
        uint32_t fCode;
        char fSeparator;
        const char* fRFC; // null: false
        const char* fBCP47;
    };
    const Row rows[] = {
        {"script sub-tag against region", 1028, '-', "zh-Hant", "zh-TW"},
        {"region sub-tag with a dash", 2057, '-', "en-gb", "en-GB"},
        {"region sub-tag with an underscore", 2057, '_', "en_gb", "en-GB"},
        {"no sub-tag", 1033, '-', "en", "en-US"},
        {"no region", 1, '-', "ar", "ar"},
        {"duplicate code: the first row wins", 1050, '-', "hr", "hr-HR"},
        {"unknown code", 5000, '-', nullptr, nullptr},
    };
    // The "stale" start value checks that the out string is overwritten on success and emptied on
    // failure. The separator only changes the joining character, and the RFC form keeps the region
    // lowercase ("en-gb") where BCP 47 gives "en-GB".
    for (const Row& row : rows)
    {
        VString rfc("stale");
        EXPECT_EQ(VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(row.fCode, rfc, row.fSeparator),
                  row.fRFC != nullptr)
            << row.fWhat;
        EXPECT_EQ(Utf8(rfc), row.fRFC == nullptr ? "" : row.fRFC) << row.fWhat;
        VString bcp;
        VIntlMgr::GetBCP47LanguageCode(row.fCode, bcp);
        EXPECT_EQ(Utf8(bcp), row.fBCP47 == nullptr ? "" : row.fBCP47) << row.fWhat;
    }

    // The other columns, first row of a duplicated code; an empty column is false.
    VString text;
    // Each getter reads one column of the first row carrying the code and returns false when that
    // column is empty, as for the region of 94.
    EXPECT_TRUE(VIntlMgr::GetISO6392LanguageCode(1065, text));
    EXPECT_EQ(Utf8(text), "per");
    EXPECT_TRUE(VIntlMgr::GetISOLanguageName(1081, text));
    EXPECT_EQ(Utf8(text), "india");
    EXPECT_TRUE(VIntlMgr::GetISO6391LanguageCode(1044, text));
    EXPECT_EQ(Utf8(text), "no");
    EXPECT_FALSE(VIntlMgr::GetISO3166RegionCode(94, text));
    EXPECT_TRUE(VIntlMgr::GetRFC3066BisSubTagRegionCode(2074, text));
    EXPECT_EQ(Utf8(text), "Latn");
    // The pointer form of the region getter returns null for a code with no row, in place of a
    // false result.
    EXPECT_STREQ(VIntlMgr::GetISO3166RegionCode(4108), "CH");
    EXPECT_EQ(VIntlMgr::GetISO3166RegionCode(5000), nullptr);

    // Every row, duplicates included, and the language of each code's first row.
    std::vector<uint32_t> all;
    // The list holds one entry per table row, so 1050, which has two rows, appears twice among the
    // 154.
    VIntlMgr::GetAllDialects(all);
    ASSERT_EQ(all.size(), 154u);
    EXPECT_EQ(std::count(all.begin(), all.end(), 1050u), 2);
    std::vector<std::pair<VString, uint32_t>> collators;
    // The collator list has one pair per row too, but a duplicated code takes its language from
    // its first row, so every 1050 pair names "hr".
    VIntlMgr::GetDialectsHavingCollator(collators);
    ASSERT_EQ(collators.size(), 154u);
    for (const auto& [language, code] : collators)
    {
        if (code == 1050)
        {
            EXPECT_EQ(Utf8(language), "hr");
        }
    }
}

TEST(IntlMgr, DialectOfLanguageName)
{
    struct Row
    {
        const char* fName;
        bool fFound;
        uint32_t fDialect;
    };
    const Row rows[] = {
        {"spanish", true, 1110}, // the first row without sub-tag is Galician's
        {"English", true, 1033}, {"sami", true, 1083},
        {"india", true, 1095}, // the first row so named: Gujarati
        {"klingon", false, 7},   {"", false, 7},
    };
    // The out value starts at 7 and failing rows expect it unchanged, unlike the RFC lookup, which
    // writes 0xFFFFFFFE. "English" matching 1033 shows the name is compared without regard to
    // case.
    for (const Row& row : rows)
    {
        uint32_t dialect = 7;
        EXPECT_EQ(VIntlMgr::GetDialectCodeWithISOLanguageName(VString(row.fName), dialect), row.fFound)
            << row.fName;
        EXPECT_EQ(dialect, row.fDialect) << row.fName;
    }
}

TEST(IntlMgr, CompareLanguageCodes)
{
    struct Row
    {
        const char* fWhat;
        const char* fCode1;
        const char* fCode2;
        int32_t fResult;
    };
    // The result grades how two codes relate: 4 same text ignoring case, 3 the first is a region
    // of the second's bare language, 2 the reverse, 1 two regions of one language, 0 anything
    // else. This includes a code naming no dialect and the underscore form.
    const Row rows[] = {
        {"same text", "en", "en", 4},
        {"same text but for case", "EN-gb", "en-GB", 4},
        {"region of the second's language", "fr-CH", "fr", 3},
        {"language of the second's region", "fr", "fr-CH", 2},
        {"two regions of one language", "fr-CH", "fr-BE", 1},
        {"two languages", "fr-CH", "de-CH", 0},
        {"a language alone against another", "fr", "de", 0},
        {"a code naming no dialect", "xx", "en", 0},
        {"underscore form is another shape", "en_GB", "en", 0},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(VIntlMgr::Compare2RFC3066LanguageCodes(VString(row.fCode1), VString(row.fCode2)),
                  row.fResult)
            << row.fWhat;
    }
}

TEST(IntlMgr, DialectClasses)
{
    struct Row
    {
        uint32_t fCode;
        uint32_t fScript;
        bool fRightToLeft;
    };
    // 0xFFFFFFFF is the script of a code with no script class, known or not. Direction is kept
    // apart from it, so 1056 is right-to-left with no script.
    const Row rows[] = {
        {1033, 0, false},          {2057, 0, false},
        {2070, 0, false},          {1041, 1, false},
        {1028, 2, false},          {4100, 2, false},
        {2052, 3, false},          {1042, 4, false},
        {14337, 5, true},          {1, 5, true},
        {1037, 6, true},           {1049, 8, false},
        {3098, 8, false},          {2074, 9, false},
        {1050, 10, false},         {1065, 12, true},
        {1055, 16, false},         {1056, 0xFFFFFFFF, true},
        {1110, 0xFFFFFFFF, false}, {5000, 0xFFFFFFFF, false},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(row.fCode), row.fScript) << row.fCode;
        EXPECT_EQ(VIntlMgr::IsRightToLeftDialect(row.fCode), row.fRightToLeft) << row.fCode;
    }
}

TEST(IntlMgr, MacCharacterKindsAndDigitValues)
{
    struct Row
    {
        uint8_t fChar;
        bool fKinds[6]; // kinds 0 to 5
    };
    // Each row lists the answer for kinds 0 to 5; kind 6, one past the last, must be false for
    // every character tested.
    const Row rows[] = {
        {'a', {true, true, true, true, true, false}},      {'7', {true, true, false, true, false, true}},
        {'_', {true, true, true, true, true, false}},      {'-', {true, false, false, false, false, false}},
        {9, {true, false, false, false, false, false}},    {10, {false, false, false, false, false, false}},
        {127, {false, false, false, false, false, false}}, {135, {true, true, true, false, false, false}},
        {174, {true, true, true, false, false, false}},    {175, {true, false, false, false, false, false}},
    };
    for (const Row& row : rows)
    {
        for (uint8_t kind = 0; kind < 6; ++kind)
        {
            EXPECT_EQ(VIntlMgr::IsAMacCharacter(row.fChar, kind), row.fKinds[kind])
                << int{row.fChar} << " kind " << int{kind};
        }
        EXPECT_FALSE(VIntlMgr::IsAMacCharacter(row.fChar, 6));
    }
    // Only "0" to "9" have a digit value; any other unit, including digits of other scripts, gives
    // 0xFFFFFFFF.
    EXPECT_EQ(VIntlMgr::CharDigitValue(u'0'), 0u);
    EXPECT_EQ(VIntlMgr::CharDigitValue(u'9'), 9u);
    EXPECT_EQ(VIntlMgr::CharDigitValue(0x0661), 0xFFFFFFFFu); // Arabic-Indic one: not "0".."9"
    EXPECT_EQ(VIntlMgr::CharDigitValue(u'a'), 0xFFFFFFFFu);
}

TEST(IntlMgr, CreateFallsBackToKnownDialects)
{
    struct Row
    {
        const char* fWhat;
        uint32_t fDialect;
        uint32_t fCollation;
        uint32_t fExpectedDialect;
        uint32_t fExpectedCollation;
    };
    // The dialect and collation codes are resolved on their own: an unknown sub-language takes its
    // language's default, an unknown language becomes 1033, and 1038 and 1054 keep their dialect
    // while collating as 1033.
    const Row rows[] = {
        {"known dialect", 1036, 1036, 1036, 1036},
        {"unknown sub-language takes the language's default", 0x8407, 0x8407, 1031, 1031},
        {"unknown language falls back to English", 5000, 5000, 1033, 1033},
        {"Hungarian collates as English", 1038, 1038, 1038, 1033},
        {"Thai collates as English", 1054, 1054, 1054, 1033},
    };
    for (const Row& row : rows)
    {
        VRefPtr<VIntlMgr> manager = Make(row.fDialect, row.fCollation);
        ASSERT_TRUE(manager) << row.fWhat;
        EXPECT_EQ(manager->GetDialectCode(), row.fExpectedDialect) << row.fWhat;
        EXPECT_EQ(manager->GetCollationDialectCode(), row.fExpectedCollation) << row.fWhat;
        // The collator the manager holds is built for the resolved collation code, not the one
        // asked for.
        EXPECT_EQ(manager->GetCollator()->GetDialectCode(), row.fExpectedCollation) << row.fWhat;
    }
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(1036), 1036u);
}

TEST(IntlMgr, LocaleVariablesAndSignature)
{
    // The separators come from the dialect's locale: "." for 1033, "," for 1036.
    EXPECT_TRUE(Make(1033)->GetDecimalSeparator().EqualToStringRaw(VString(".")));
    EXPECT_TRUE(Make(1036)->GetDecimalSeparator().EqualToStringRaw(VString(",")));
    EXPECT_EQ(Make(1036)->GetICULocaleName(), "fr_FR");
    VString signature;
    Make(1033)->GetStringComparisonAlgorithmSignature(signature);
    // The signature must carry more than the "system:" prefix, whose length is 7.
    EXPECT_TRUE(signature.BeginsWithRawString(VString("system:"))) << Utf8(signature);
    EXPECT_GT(signature.GetLength(), 7);
}

TEST(IntlMgr, CharacterClasses)
{
    VRefPtr<VIntlMgr> manager = Make(1033);
    struct Row
    {
        UniChar fUnit;
        bool fAlpha;
        bool fDigit;
        bool fSpace;
    };
    // The classes follow Unicode beyond ASCII: 0x00A0, 0x200B and 0x3000 count as space but tab
    // does not, and the lone surrogate 0xD800 is in none of them.
    const Row rows[] = {
        {u'a', true, false, false},   {0x00E9, true, false, false},  {0x4E00, true, false, false},
        {0xAC00, true, false, false}, {0xFF21, true, false, false},  {u'1', false, true, false},
        {0x0660, false, true, false}, {0xFF19, false, true, false},  {u' ', false, false, true},
        {0x00A0, false, false, true}, {0x200B, false, false, true},  {0x3000, false, false, true},
        {u'\t', false, false, false}, {0xD800, false, false, false}, {u'-', false, false, false},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(manager->IsAlpha(row.fUnit), row.fAlpha) << std::hex << row.fUnit;
        EXPECT_EQ(manager->IsDigit(row.fUnit), row.fDigit) << std::hex << row.fUnit;
        EXPECT_EQ(manager->IsSpace(row.fUnit), row.fSpace) << std::hex << row.fUnit;
    }
    EXPECT_TRUE(manager->IsPunctuation(u'-'));
    EXPECT_FALSE(manager->IsPunctuation(u'a'));
}

TEST(IntlMgr, CaseMappingFollowsTheDialect)
{
    struct Row
    {
        const char* fWhat;
        uint32_t fDialect;
        const char16_t* fText;
        bool fUpper;
        const char16_t* fExpected;
    };
    const Row rows[] = {
        {"Turkish dotted capital I", 1055, u"istanbul", true, u"\u0130STANBUL"},
        {"Turkish dotless small i", 1055, u"ISPARTA", false, u"\u0131sparta"},
        {"English i", 1033, u"istanbul", true, u"ISTANBUL"},
        {"longer result", 1031, u"stra\u00dfe", true, u"STRASSE"},
        {"Greek final sigma", 1032, u"\u039f\u0394\u039f\u03a3", false, u"\u03bf\u03b4\u03bf\u03c2"},
    };
    for (const Row& row : rows)
    {
        VString text = U(row.fText);
        Make(row.fDialect)->ToUpperLowerCase(text, false, row.fUpper);
        EXPECT_TRUE(text.EqualToStringRaw(U(row.fExpected))) << row.fWhat << ": " << Utf8(text);
    }

    // A long text whose result outgrows the first buffer is mapped whole.
    VString sharp;
    // 300 "ß" units map to 600, so the result outgrows its source; FindUniChar giving 0 means no
    // "ß" is left, as these finders count from 1 and 0 means not found.
    for (int i = 0; i < 300; ++i)
    {
        sharp.AppendUniChar(0x00DF);
    }
    Make(1031)->ToUpperLowerCase(sharp, false, true);
    ASSERT_EQ(sharp.GetLength(), 600);
    EXPECT_EQ(sharp.FindUniChar(0x00DF), 0);
}

// The buffer form maps without a locale and reports the whole length, copying what fits.
TEST(IntlMgr, CaseMappingOfABuffer)
{
    // "straße i" is 8 units and maps to 9, "STRASSE I", which fills the 9-unit buffer exactly.
    const UniChar* source = reinterpret_cast<const UniChar*>(u"stra\u00dfe i");
    UniChar buffer[9] = {};
    int32_t length = 9;
    EXPECT_TRUE(VIntlMgr::ToUpperLowerCase(source, 8, buffer, length, true));
    EXPECT_EQ(length, 9);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer), 9), u"STRASSE I");
    // With room for 3 units only "STR" is copied and the fourth "x" is untouched, yet length still
    // reports the full 9, so a caller can size a second buffer from it.
    length = 3;
    UniChar small[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_TRUE(VIntlMgr::ToUpperLowerCase(source, 8, small, length, true));
    EXPECT_EQ(length, 9);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(small), 4), u"STRx");
    length = 5;
    // An empty source returns true with a length of 0.
    EXPECT_TRUE(VIntlMgr::ToUpperLowerCase(source, 0, small, length, false));
    EXPECT_EQ(length, 0);

    char bytes[4] = {};
    int32_t size = 4;
    // Only as many bytes as the buffer holds are copied, 4 of the 6, and size stays at the
    // buffer's 4.
    EXPECT_TRUE(
        VIntlMgr::DebugConvertString("abcdef", 6, CharSet::VTC_UTF_8, bytes, size, CharSet::VTC_UTF_8));
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::string(bytes, 4), "abcd");
    // A UTF-8 to UTF-16 conversion is refused and returns false.
    EXPECT_FALSE(
        VIntlMgr::DebugConvertString("abc", 3, CharSet::VTC_UTF_8, bytes, size, CharSet::VTC_UTF_16));
}

TEST(IntlMgr, DateAndTimeFormats)
{
    VRefPtr<VIntlMgr> manager = Make(1033);
    VIntlMgr::DateTimeParts date;
    date.fYear = 2026;
    date.fMonth = 1;
    date.fDay = 5;
    date.fHour = 14;
    date.fMinute = 3;
    date.fSecond = 9;
    struct Row
    {
        const char* fWhat;
        int fStyle;
        const char16_t* fDate;
    };
    // A style outside the known ones must clear the "stale" text rather than leave it.
    const Row rows[] = {
        {"short", eOS_SHORT_FORMAT, u"1/5/26"},
        {"medium", eOS_MEDIUM_FORMAT, u"Jan 5, 2026"},
        {"long is the full date", eOS_LONG_FORMAT, u"Monday, January 5, 2026"},
        {"other styles write nothing", 7, u""},
    };
    for (const Row& row : rows)
    {
        VString text("stale");
        manager->FormatDate(date, text, static_cast<EOSFormats>(row.fStyle), true);
        EXPECT_TRUE(text.EqualToStringRaw(U(row.fDate))) << row.fWhat << ": " << Utf8(text);
    }

    VString time;
    // Find counts from 1, so a result of 1 means the text begins with "2:03": hour 14 is shown on
    // a twelve-hour clock with "PM" after it.
    manager->FormatTime(date, time, eOS_SHORT_FORMAT, true);
    EXPECT_EQ(time.Find(VString("2:03")), 1) << Utf8(time);
    EXPECT_GT(time.Find(VString("PM")), 0) << Utf8(time);
    manager->FormatTime(date, time, eOS_MEDIUM_FORMAT, true);
    EXPECT_EQ(time.Find(VString("2:03:09")), 1) << Utf8(time);
    manager->FormatTime(date, time, eOS_LONG_FORMAT, true);
    EXPECT_TRUE(time.Find(VString("GMT")) > 0 || time.Find(VString("UTC")) > 0) << Utf8(time);
    // An unknown style empties the text, as it does for dates.
    manager->FormatTime(date, time, static_cast<EOSFormats>(-1), true);
    EXPECT_TRUE(time.IsEmpty());

    // The parts are proleptic Gregorian: a date before 1582 is shown as given.
    date.fYear = 1500;
    date.fMonth = 3;
    date.fDay = 1;
    VString old;
    manager->FormatDate(date, old, eOS_MEDIUM_FORMAT, true);
    EXPECT_TRUE(old.EqualToStringRaw(VString("Mar 1, 1500"))) << Utf8(old);

    VString french;
    // The French long date names the month in French, "mars", after the day.
    Make(1036)->FormatDate(date, french, eOS_LONG_FORMAT, true);
    EXPECT_GT(french.Find(VString("mars")), 0) << Utf8(french);
}

TEST(IntlMgr, CloneIsIndependent)
{
    VRefPtr<VIntlMgr> manager = Make(1036);
    // The clone owns a collator of its own: a wild char set on it shows through the clone's
    // GetWildChar but not the original's, and Reset brings back the default.
    VRefPtr<VIntlMgr> clone(manager->Clone(), true);
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetDialectCode(), 1036u);
    EXPECT_TRUE(clone->GetDecimalSeparator().EqualToStringRaw(VString(",")));
    ASSERT_NE(clone->GetCollator(), manager->GetCollator());
    clone->GetCollator()->SetWildChar(u'*');
    EXPECT_EQ(clone->GetWildChar(), u'*');
    EXPECT_EQ(manager->GetWildChar(), VCollator::sDefaultWildChar);
    clone->Reset();
    EXPECT_EQ(clone->GetWildChar(), VCollator::sDefaultWildChar);
}

TEST(IntlMgr, CurrentManagerComesFromTheProcess)
{
    // With no test process there is no current manager, and the current collator is the binary
    // one.
    EXPECT_EQ(VIntlMgr::GetCurrent(), nullptr);
    EXPECT_EQ(VIntlMgr::GetCurrentCollator(), VCollator::GetBinaryCollator());
    {
        // The process object installs a current manager for 1055 for the length of this scope, and
        // its collator is the one GetCurrentCollator returns.
        StIntlTestProcess process(1055);
        ASSERT_NE(VIntlMgr::GetCurrent(), nullptr);
        EXPECT_EQ(VIntlMgr::GetCurrent()->GetDialectCode(), 1055u);
        EXPECT_EQ(VIntlMgr::GetCurrentCollator(), VIntlMgr::GetCurrent()->GetCollator());

        // A manager with the current one's settings is a clone of it.
        VRefPtr<VIntlMgr> same = Make(1055);
        EXPECT_NE(same.Get(), VIntlMgr::GetCurrent());
        EXPECT_EQ(same->GetDialectCode(), 1055u);
    }
    EXPECT_EQ(VIntlMgr::GetCurrent(), nullptr);
}

// Time values go through formatters the manager opens once and keeps.
class IntlMgrTimes : public zorn::test::TimeZoneTest
{
};

TEST_F(IntlMgrTimes, FormatsTimesWithKeptFormatters)
{
    VTime time;
    // 10:30:05.250 UTC on December 9: Paris is UTC+1 then, giving 11:30, and New York UTC−5,
    // giving 05:30.
    time.FromUTCTime(2026, 12, 9, 10, 30, 5, 250);
    VRefPtr<VIntlMgr> manager = Make(1036);
    VString text;
    manager->FormatDate(time, text, eOS_MEDIUM_FORMAT, true);
    EXPECT_EQ(Utf8(text), "9 déc. 2026");
    VTime null;
    null.SetNull(true);
    // A null time writes an empty text.
    manager->FormatDate(null, text, eOS_MEDIUM_FORMAT, true);
    EXPECT_TRUE(text.IsEmpty());

    // A local formatter is opened again when the zone changes, not kept in the old zone.
    UseZone("Europe/Paris");
    // With false the time is shown in the local zone, so the same manager gives 11:30 then 05:30
    // after the zone change; with true it is shown in UTC, 10:30, whatever the local zone.
    manager->FormatTime(time, text, eOS_SHORT_FORMAT, false);
    EXPECT_EQ(Utf8(text), "11:30");
    UseZone("America/New_York");
    manager->FormatTime(time, text, eOS_SHORT_FORMAT, false);
    EXPECT_EQ(Utf8(text), "05:30");
    manager->FormatTime(time, text, eOS_SHORT_FORMAT, true);
    EXPECT_EQ(Utf8(text), "10:30");

    // A clone has formatters of its own: it formats after the original is gone.
    VRefPtr<VIntlMgr> clone(manager->Clone(), true);
    ASSERT_TRUE(clone);
    // Dropping the original's last reference before the clone formats shows the clone's formatters
    // do not depend on it.
    manager = nullptr;
    clone->FormatDate(time, text, eOS_MEDIUM_FORMAT, true);
    EXPECT_EQ(Utf8(text), "9 déc. 2026");
    clone->FormatTime(time, text, eOS_SHORT_FORMAT, false);
    EXPECT_EQ(Utf8(text), "05:30");
}

// Every locale setting of a manager, in one text; the date settings may be asked for first.
std::string LocaleSettingsOf(const VIntlMgr& inManager, bool inDatesFirst = false)
{
    // The number and date settings are gathered by two lambdas so the caller can choose which
    // group is read first.
    auto numbers = [&]
    {
        return Utf8(inManager.GetDecimalSeparator()) + "|" + Utf8(inManager.GetThousandsSeparator()) + "|" +
               Utf8(inManager.GetCurrencySymbol());
    };
    auto dates = [&]
    {
        std::string text = Utf8(inManager.GetAMSymbol()) + "|" + Utf8(inManager.GetPMSymbol()) + "|" +
                           Utf8(inManager.GetDateSeparator()) + "|" + Utf8(inManager.GetTimeSeparator()) +
                           "|" + std::to_string(inManager.UseTwelveHourClock()) + "|" +
                           std::to_string(inManager.GetDateOrder());
        // Styles 0 to 3 each add their date and time pattern.
        for (int32_t style = 0; style < 4; ++style)
        {
            text += "|" + Utf8(inManager.GetDatePattern(style)) + "|" + Utf8(inManager.GetTimePattern(style));
        }
        return text;
    };
    if (inDatesFirst)
    {
        // The dates are read into a local first because the two operands of + are evaluated in no
        // fixed order, and the read order is what inDatesFirst controls.
        std::string date = dates();
        return numbers() + "|" + date;
    }
    std::string number = numbers();
    return number + "|" + dates();
}

// The locale settings are read when first asked for, once for a manager and its clones: tasks that
// ask a new manager and a clone made before any reading, all at once, get what a manager read alone.
TEST(IntlMgr, LocaleSettingsReadOnFirstUseBySeveralTasks)
{
    // The expected text comes from a separate manager read by one thread alone, and the check that
    // follows confirms it holds the French short patterns.
    const std::string expected = LocaleSettingsOf(*Make(1036));
    EXPECT_NE(expected.find("|dd/MM/y|HH:mm|"), std::string::npos) << expected;
    VRefPtr<VIntlMgr> manager = Make(1036);
    // The clone is made before any setting is read, so the manager and its clone both start
    // unread.
    VRefPtr<VIntlMgr> clone(manager->Clone(), true);
    ASSERT_TRUE(clone);
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    // Bit 0 of t picks the clone or the manager and bit 1 picks the read order, so the four
    // threads cover every pairing: t=3 reads the clone's dates first.
    for (size_t t = 0; t < seen.size(); ++t)
    {
        threads.emplace_back([&, t]
                             { seen[t] = LocaleSettingsOf((t & 1) != 0 ? *clone : *manager, (t & 2) != 0); });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(seen, std::vector<std::string>(4, expected));
}

TEST(IntlMgr, OneManagerFormatsForSeveralTasks)
{
    VRefPtr<VIntlMgr> manager = Make(1033);
    std::vector<std::thread> threads;
    // Each thread counts into its own slot, so the threads never write the same element.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                VTime time;
                // Each thread formats a different year, 2020 + t, so a result leaking from another
                // thread's call through the shared formatter shows up as a mismatch.
                time.FromUTCTime(static_cast<int16_t>(2020 + t), 3, 5, 0, 0, 0, 0);
                const std::string expected = "Mar 5, " + std::to_string(2020 + t);
                for (int i = 0; i < 200; ++i)
                {
                    VString text;
                    manager->FormatDate(time, text, eOS_MEDIUM_FORMAT, true);
                    mismatches[t] += Utf8(text) == expected ? 0 : 1;
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
