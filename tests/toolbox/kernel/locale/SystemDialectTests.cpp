// The system dialect is read from the environment once per process: each test sets the
// environment first and needs a process of its own (CTest runs every test alone).

#include "toolbox/kernel/base/VRefPtr.h"
#include "toolbox/kernel/locale/VIntlMgr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace zorn;

namespace
{

// Set by the first call to SetEnvironment and never cleared, so a second test in the same process
// skips rather than change an environment the system dialect was already read from.
bool sResolved = false;

// Sets the locale environment, or tells that the system dialect was already read.
bool SetEnvironment(const char* inLanguage, const char* inLocale)
{
    if (sResolved)
    {
        return false;
    }
    // Marked before the environment changes, so the first caller's settings are the only ones this
    // process ever applies.
    sResolved = true;
    // A null language unsets LANGUAGE instead of keeping an inherited value, so that LC_ALL alone
    // decides the dialect.
    if (inLanguage == nullptr)
    {
        unsetenv("LANGUAGE");
    }
    else
    {
        setenv("LANGUAGE", inLanguage, 1);
    }
    // LC_ALL is always overwritten; tests that want no usable locale pass "C".
    setenv("LC_ALL", inLocale, 1);
    return true;
}

} // namespace

TEST(SystemDialect, UserLocaleOfTheSameLanguageApplies)
{
    if (!SetEnvironment(nullptr, "en_IN.UTF-8"))
    {
        GTEST_SKIP() << "the system dialect was read before; run this test alone";
    }
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(0), 1033u);
    // The value of -2 converted to uint32_t resolves to the same system dialect as 0, here 1033.
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(static_cast<uint32_t>(-2)), 1033u);
    VRefPtr<VIntlMgr> system(VIntlMgr::Create(0, 0), true);
    ASSERT_TRUE(system);
    // The dialect code is plain English, 1033, while the ICU locale name keeps the region of the
    // user's locale, en_IN, because both are English; a French manager gets fr_FR instead.
    EXPECT_EQ(system->GetDialectCode(), 1033u);
    EXPECT_EQ(system->GetICULocaleName(), "en_IN");
    VRefPtr<VIntlMgr> french(VIntlMgr::Create(1036, 1036), true);
    EXPECT_EQ(french->GetICULocaleName(), "fr_FR");
}

TEST(SystemDialect, LanguageListComesFirst)
{
    if (!SetEnvironment("de_CH:en", "fr_FR.UTF-8"))
    {
        GTEST_SKIP() << "the system dialect was read before; run this test alone";
    }
    // The first entry of LANGUAGE, de_CH, wins over the French LC_ALL and gives 2055.
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(0), 2055u);
    VRefPtr<VIntlMgr> system(VIntlMgr::Create(0, 0), true);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->GetICULocaleName(), "de_CH"); // the user's French locale is another language
}

TEST(SystemDialect, ScriptNamesChineseDialects)
{
    if (!SetEnvironment("zh_TW", "C"))
    {
        GTEST_SKIP() << "the system dialect was read before; run this test alone";
    }
    // With LC_ALL set to "C", only LANGUAGE's zh_TW can name a dialect: traditional Chinese, 1028.
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(0), 1028u);
}

TEST(SystemDialect, CLocaleIsEnglish)
{
    if (!SetEnvironment(nullptr, "C"))
    {
        GTEST_SKIP() << "the system dialect was read before; run this test alone";
    }
    // Unset so that no inherited value can stand in for the C locale.
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(0), 1033u);
}

// The language list is read anew at each call: one test walks through the environments.
TEST(SystemDialect, EnvironmentTextsToDialects)
{
    // One environment and the dialect codes expected from it, in list order.
    struct Row
    {
        const char* fWhat;
        const char* fLanguage; // LANGUAGE, null: unset
        const char* fLocale;   // LC_ALL, null: unset
        std::vector<uint32_t> fDialects;
    };
    // Each row sets both variables anew, so no row depends on the environment left by the row
    // before.
    const Row rows[] = {
        {"codeset stripped, region kept", nullptr, "fr_CH.UTF-8", {4108}},
        {"modifier stripped, no row for the region", nullptr, "de_DE@euro", {1031}},
        {"C is English", nullptr, "C", {1033}},
        {"POSIX is English", nullptr, "POSIX", {1033}},
        {"mainland Chinese is simplified", nullptr, "zh_CN.GB18030", {2052}},
        {"Taiwanese Chinese is traditional", nullptr, "zh_TW", {1028}},
        {"Hong Kong Chinese is traditional", nullptr, "zh_HK.Big5", {1028}},
        {"region without a row: the language's default", nullptr, "pt_PT", {1046}},
        {"Serbian in Serbia is Cyrillic", nullptr, "sr_RS.UTF-8", {3098}},
        {"Serbian with the latin modifier is Latin", nullptr, "sr_RS.UTF-8@latin", {2074}},
        {"Serbian in Montenegro is Cyrillic", nullptr, "sr_ME.UTF-8", {3098}},
        {"gettext's Serbian catalogs", "sr@latin:sr", nullptr, {2074, 3098}},
        {"Croatian stays Croatian", nullptr, "hr_HR.UTF-8", {1050}},
        {"every entry of the list, then the locale", "en_GB:fr", "it_IT.UTF-8", {2057, 1036, 1040}},
        {"the locale already in the list is not repeated", "de:it_IT", "it_IT.UTF-8", {1031, 1040}},
        {"an entry naming no dialect is English", "xx_YY:fr", nullptr, {1033, 1036}},
        {"empty entries are skipped", "::es", nullptr, {1034}},
        {"nothing set", nullptr, nullptr, {1033}},
    };
    // Cleared once before the loop, since the rows set only LANGUAGE and LC_ALL.
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    for (const Row& row : rows)
    {
        for (auto [name, value] : {std::pair{"LANGUAGE", row.fLanguage}, std::pair{"LC_ALL", row.fLocale}})
        {
            if (value == nullptr)
            {
                unsetenv(name);
            }
            else
            {
                setenv(name, value, 1);
            }
        }
        std::vector<uint32_t> dialects;
        VIntlMgr::GetSystemUIDialectCodes(dialects);
        EXPECT_EQ(dialects, row.fDialects) << row.fWhat;
        // The single system dialect is the first entry of the list, e.g. 2057 for "en_GB:fr" with
        // it_IT.
        EXPECT_EQ(VIntlMgr::GetSystemUIDialectCode(), row.fDialects.front()) << row.fWhat;
    }
    // The last row left LANGUAGE unset, so LC_ALL alone decides: Japanese is ideographic and
    // French is not.
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_TRUE(VIntlMgr::IsSystemUIDialectIdeographic());
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    EXPECT_FALSE(VIntlMgr::IsSystemUIDialectIdeographic());
}
