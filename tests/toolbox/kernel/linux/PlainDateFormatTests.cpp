// The plain date and time formats against ICU's own date formats, on every locale ICU has.
#include "toolbox/kernel/linux/XLinuxPlainDateFormat.h"

#include <gtest/gtest.h>

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <iostream>
#include <memory>
#include <string>

namespace zorn
{
namespace
{

std::string Utf8(const icu::UnicodeString& inText)
{
    std::string text;
    return inText.toUTF8String(text);
}

// Every locale, the date alone and the time alone in each of ICU's four styles, in GMT and in
// three zones (one a quarter of an hour off), at instants with one- and two-digit fields, midnight,
// noon, and years of the last century and of this one: wherever the plain format applies, its text
// is the ICU date format's, character for character. Where it does not, the caller makes the ICU
// date format; English short dates and times must be plain, since every log's first line has both.
TEST(PlainDateFormat, WritesWhatICUDateFormatsWrite)
{
    const double instants[] = {
        1767621789000.0,  // 2026-01-05 14:03:09 UTC
        1246666025000.0,  // 2009-07-04 00:07:05 UTC
        946645199000.0,   // 1999-12-31 12:59:59 UTC
        -2045131200000.0, // 1905-03-09 12:00:00 UTC
        971221500000.0,   // 2000-10-10 23:45:00 UTC
    };
    const char* zones[] = {"GMT", "America/New_York", "Asia/Kolkata", "Pacific/Chatham"};
    int32_t localeCount = 0;
    const icu::Locale* locales = icu::Locale::getAvailableLocales(localeCount);
    ASSERT_GT(localeCount, 100);
    int32_t plainFormats = 0;
    int32_t compared = 0;
    for (int32_t l = 0; l < localeCount; ++l)
    {
        const std::string name = locales[l].getName();
        for (int32_t style = icu::DateFormat::kFull; style <= icu::DateFormat::kShort; ++style)
        {
            for (bool date : {true, false})
            {
                const auto dateStyle =
                    date ? static_cast<icu::DateFormat::EStyle>(style) : icu::DateFormat::kNone;
                const auto timeStyle =
                    date ? icu::DateFormat::kNone : static_cast<icu::DateFormat::EStyle>(style);
                std::unique_ptr<icu::Calendar> calendar(XLinuxPlainDateFormat::NewCalendar(name));
                ASSERT_NE(calendar, nullptr) << name;
                std::unique_ptr<XLinuxPlainDateFormat> plain =
                    XLinuxPlainDateFormat::Create(name, dateStyle, timeStyle, *calendar);
                if (plain == nullptr)
                {
                    continue;
                }
                ++plainFormats;
                std::unique_ptr<icu::DateFormat> format(
                    date ? icu::DateFormat::createDateInstance(dateStyle, locales[l])
                         : icu::DateFormat::createTimeInstance(timeStyle, locales[l]));
                ASSERT_NE(format, nullptr) << name;
                for (const char* zone : zones)
                {
                    calendar->adoptTimeZone(
                        icu::TimeZone::createTimeZone(icu::UnicodeString(zone, -1, US_INV)));
                    for (double instant : instants)
                    {
                        UErrorCode status = U_ZERO_ERROR;
                        calendar->setTime(instant, status);
                        ASSERT_TRUE(U_SUCCESS(status));
                        icu::UnicodeString expected;
                        icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
                        format->format(*calendar, expected, position);
                        icu::UnicodeString written;
                        plain->Format(*calendar, written);
                        ASSERT_EQ(Utf8(written), Utf8(expected))
                            << name << ", " << (date ? "date" : "time") << " style " << style << ", " << zone
                            << ", " << instant;
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(plainFormats, localeCount) << "fewer plain formats than one a locale";
    std::unique_ptr<icu::Calendar> english(XLinuxPlainDateFormat::NewCalendar("en_US"));
    ASSERT_NE(english, nullptr);
    EXPECT_NE(
        XLinuxPlainDateFormat::Create("en_US", icu::DateFormat::kShort, icu::DateFormat::kNone, *english),
        nullptr);
    EXPECT_NE(
        XLinuxPlainDateFormat::Create("en_US", icu::DateFormat::kNone, icu::DateFormat::kShort, *english),
        nullptr);
    std::cout << compared << " texts compared, " << plainFormats << " plain formats over " << localeCount
              << " locales\n";
}

// What stays with ICU's date format: both parts at once, names and zones, keywords, other
// calendars and other digits.
TEST(PlainDateFormat, LeavesToICUWhatItDoesNotWrite)
{
    struct Row
    {
        const char* fWhat;
        const char* fLocale;
        icu::DateFormat::EStyle fDate;
        icu::DateFormat::EStyle fTime;
    };
    const Row rows[] = {
        {"date and time together", "en_US", icu::DateFormat::kShort, icu::DateFormat::kShort},
        {"neither", "en_US", icu::DateFormat::kNone, icu::DateFormat::kNone},
        {"month names", "en_US", icu::DateFormat::kMedium, icu::DateFormat::kNone},
        {"a zone", "en_US", icu::DateFormat::kNone, icu::DateFormat::kFull},
        {"a keyword", "en_US@hours=h23", icu::DateFormat::kNone, icu::DateFormat::kShort},
        {"another calendar", "th_TH", icu::DateFormat::kShort, icu::DateFormat::kNone},
        {"another numbering system", "ar_EG", icu::DateFormat::kShort, icu::DateFormat::kNone},
    };
    for (const Row& row : rows)
    {
        std::unique_ptr<icu::Calendar> calendar(XLinuxPlainDateFormat::NewCalendar(row.fLocale));
        ASSERT_NE(calendar, nullptr) << row.fWhat;
        EXPECT_EQ(XLinuxPlainDateFormat::Create(row.fLocale, row.fDate, row.fTime, *calendar), nullptr)
            << row.fWhat;
    }
}

} // namespace
} // namespace zorn
