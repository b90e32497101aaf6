// Linux back end: plain date and time patterns formatted from the calendar's fields (see the
// header).
#include "toolbox/kernel/linux/XLinuxPlainDateFormat.h"

#include <unicode/numsys.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/ures.h>

#include <cstring>
#include <initializer_list>

namespace zorn
{

namespace
{

// The table at a path of keys below a locale's bundle. ICU's public look-up falls back to the
// parent locales for a bundle's top level only: where the most specific table that has the first
// key lacks a later one, the answer is null (and the caller leaves the format to ICU).
UResourceBundle* OpenPath(const UResourceBundle* inBundle, std::initializer_list<const char*> inKeys,
                          UErrorCode& ioStatus)
{
    // Each key is looked up in the table found for the previous key; the previous table is closed
    // only after the next has been taken from it, so at most one intermediate table is held and
    // none leaks.
    UResourceBundle* item = nullptr;
    const UResourceBundle* from = inBundle;
    for (const char* key : inKeys)
    {
        UResourceBundle* next = ures_getByKey(from, key, nullptr, &ioStatus);
        ures_close(item);
        item = next;
        from = item;
        // A failure at any key ends the walk with null, and the status stays failed for the
        // caller's checks.
        if (U_FAILURE(ioStatus))
        {
            ures_close(item);
            return nullptr;
        }
    }
    return item;
}

// A resource bundle closed with its holder.
struct Bundle
{
    UResourceBundle* fBundle = nullptr;
    explicit Bundle(UResourceBundle* inBundle) : fBundle(inBundle) {}
    ~Bundle() { ures_close(fBundle); }
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;
};

// Only ASCII letters are pattern letters; every other unit, digits and punctuation included, is
// literal text.
bool IsPatternLetter(char16_t inUnit)
{
    return (inUnit >= u'a' && inUnit <= u'z') || (inUnit >= u'A' && inUnit <= u'Z');
}

// The value in ASCII digits, zero-padded to inDigits.
void AppendNumber(icu::UnicodeString& ioText, int32_t inValue, int32_t inDigits)
{
    char16_t digits[16];
    int32_t length = 0;
    uint32_t value = inValue < 0 ? 0 : static_cast<uint32_t>(inValue);
    do
    {
        digits[length++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0 && length < 16);
    for (int32_t pad = inDigits - length; pad > 0; --pad)
    {
        ioText.append(u'0');
    }
    while (length > 0)
    {
        ioText.append(digits[--length]);
    }
}

} // namespace

icu::Calendar* XLinuxPlainDateFormat::NewCalendar(const std::string& inLocaleName)
{
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the default zone made here, as an ICU date format's calendar
    // does.
    icu::Calendar* calendar = icu::Calendar::createInstance(icu::TimeZone::createDefault(),
                                                            icu::Locale(inLocaleName.c_str()), status);
    if (U_FAILURE(status))
    {
        // The calendar may have been made even though the status failed, so it is deleted here.
        delete calendar;
        return nullptr;
    }
    return calendar;
}

std::unique_ptr<XLinuxPlainDateFormat> XLinuxPlainDateFormat::Create(const std::string& inLocaleName,
                                                                     icu::DateFormat::EStyle inDateStyle,
                                                                     icu::DateFormat::EStyle inTimeStyle,
                                                                     const icu::Calendar& inCalendar)
{
    // Exactly one of the two styles may be set; both set or both kNone ends in null below.
    const bool dateAlone = inDateStyle != icu::DateFormat::kNone && inTimeStyle == icu::DateFormat::kNone;
    const bool timeAlone = inTimeStyle != icu::DateFormat::kNone && inDateStyle == icu::DateFormat::kNone;
    const int32_t style = dateAlone ? inDateStyle : inTimeStyle;
    // The style must be one of kFull, kLong, kMedium or kShort (0 to 3), and the Gregorian
    // calendar type is required because only the "gregorian" patterns are read below.
    if ((!dateAlone && !timeAlone) || style < icu::DateFormat::kFull || style > icu::DateFormat::kShort ||
        std::strcmp(inCalendar.getType(), "gregorian") != 0)
    {
        return nullptr;
    }
    icu::Locale locale(inLocaleName.c_str());
    UErrorCode status = U_ZERO_ERROR;
    // Keywords choose calendars, numbering systems, hour cycles or regions: the ICU date format's.
    std::unique_ptr<icu::StringEnumeration> keywords(locale.createKeywords(status));
    // createKeywords answers null for a locale without keywords, so any enumeration means at least
    // one keyword is present.
    if (locale.isBogus() || U_FAILURE(status) || keywords != nullptr)
    {
        return nullptr;
    }
    std::unique_ptr<icu::NumberingSystem> numbers(icu::NumberingSystem::createInstance(locale, status));
    if (U_FAILURE(status) || numbers == nullptr || numbers->isAlgorithmic() ||
        std::strcmp(numbers->getName(), "latn") != 0)
    {
        return nullptr;
    }

    // The bundle is opened on the base name, which has no keywords, and its failure carries
    // through the status into OpenPath and the checks after it.
    Bundle bundle(ures_open(nullptr, locale.getBaseName(), &status));
    Bundle patterns(OpenPath(bundle.fBundle, {"calendar", "gregorian", "DateTimePatterns"}, status));
    // The time patterns come first, then the date patterns, then the patterns that join them.
    const int32_t index = dateAlone ? style + icu::DateFormat::kDateOffset : style;
    if (U_FAILURE(status) || ures_getSize(patterns.fBundle) < icu::DateFormat::kDateTime + 1)
    {
        return nullptr;
    }
    Bundle entry(ures_getByIndex(patterns.fBundle, index, nullptr, &status));
    if (U_FAILURE(status) || ures_getType(entry.fBundle) != URES_STRING)
    {
        return nullptr; // an entry with digit overrides is an array
    }
    int32_t length = 0;
    const UChar* pattern = ures_getString(entry.fBundle, &length, &status);
    std::unique_ptr<XLinuxPlainDateFormat> format(new XLinuxPlainDateFormat());
    if (U_FAILURE(status) || !format->_Parse(icu::UnicodeString(true, pattern, length)))
    {
        return nullptr;
    }
    // The markers are read only when a piece is "a", so a pattern without one never touches
    // "AmPmMarkers".
    for (const Piece& piece : format->fPieces)
    {
        if (piece.fLetter == u'a')
        {
            Bundle markers(OpenPath(bundle.fBundle, {"calendar", "gregorian", "AmPmMarkers"}, status));
            if (U_FAILURE(status) || ures_getSize(markers.fBundle) < 2)
            {
                return nullptr;
            }
            for (int32_t i = 0; i < 2; ++i)
            {
                int32_t markerLength = 0;
                const UChar* marker = ures_getStringByIndex(markers.fBundle, i, &markerLength, &status);
                if (U_FAILURE(status))
                {
                    return nullptr;
                }
                // Index 0 is the AM marker and index 1 the PM marker, the order that Format relies
                // on.
                format->fMarkers[i].setTo(marker, markerLength);
            }
            break;
        }
    }
    return format;
}

bool XLinuxPlainDateFormat::_Parse(const icu::UnicodeString& inPattern)
{
    const int32_t length = inPattern.length();
    icu::UnicodeString literal;
    // Flushes the gathered literal text as one piece with letter 0, so adjacent literal characters
    // and quoted text form one piece.
    auto endLiteral = [&]
    {
        if (!literal.isEmpty())
        {
            fPieces.push_back({0, 0, literal});
            literal.remove();
        }
    };
    // For "h:mm a" the pieces are h (1), ":", m (2), " " and a (1); quoted "'at'" adds the literal
    // at.
    for (int32_t i = 0; i < length;)
    {
        const char16_t unit = inPattern.charAt(i);
        if (unit == u'\'')
        {
            // '' is a quote; else the text up to the closing quote, where '' is a quote too.
            if (i + 1 < length && inPattern.charAt(i + 1) == u'\'')
            {
                literal.append(u'\'');
                i += 2;
                continue;
            }
            ++i;
            for (;;)
            {
                if (i >= length)
                {
                    return false; // unclosed: left to ICU
                }
                if (inPattern.charAt(i) == u'\'')
                {
                    if (i + 1 < length && inPattern.charAt(i + 1) == u'\'')
                    {
                        literal.append(u'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                // Letters inside quotes are copied as literal text, not read as fields.
                literal.append(inPattern.charAt(i++));
            }
            continue;
        }
        if (!IsPatternLetter(unit))
        {
            literal.append(unit);
            ++i;
            continue;
        }
        // A run of the same letter is one field: "yyyy" gives count 4.
        int32_t count = 1;
        while (i + count < length && inPattern.charAt(i + count) == unit)
        {
            ++count;
        }
        // Any other letter, or a count beyond the plain ones such as "MMM" or "E", makes the whole
        // pattern not plain, and Create then answers null.
        const bool plain =
            unit == u'y' || (unit == u'a' && count <= 3) ||
            ((unit == u'M' || unit == u'd' || unit == u'h' || unit == u'H' || unit == u'm' || unit == u's') &&
             count <= 2);
        if (!plain)
        {
            return false;
        }
        endLiteral();
        fPieces.push_back({unit, count, icu::UnicodeString()});
        i += count;
    }
    endLiteral();
    return true;
}

void XLinuxPlainDateFormat::Format(const icu::Calendar& inCalendar, icu::UnicodeString& ioText) const
{
    UErrorCode status = U_ZERO_ERROR;
    // Only letter 0 and the seven letters that _Parse admits reach this switch, so the default
    // case is always "a".
    for (const Piece& piece : fPieces)
    {
        switch (piece.fLetter)
        {
        case 0:
            ioText.append(piece.fText);
            break;
        case u'y':
        {
            const int32_t year = inCalendar.get(UCAL_YEAR, status);
            // Two letters: the last two digits; otherwise the whole year, padded to the count.
            AppendNumber(ioText, piece.fCount == 2 ? year % 100 : year, piece.fCount);
            break;
        }
        case u'M':
            // ICU's month is zero-based, so January (0) is written as 1.
            AppendNumber(ioText, inCalendar.get(UCAL_MONTH, status) + 1, piece.fCount);
            break;
        case u'd':
            AppendNumber(ioText, inCalendar.get(UCAL_DATE, status), piece.fCount);
            break;
        case u'h':
        {
            const int32_t hour = inCalendar.get(UCAL_HOUR, status);
            // The hour field runs from 0 to 11 on a twelve-hour clock, so 0 is written as 12: half
            // past midnight gives "12:30".
            AppendNumber(ioText, hour == 0 ? 12 : hour, piece.fCount);
            break;
        }
        case u'H':
            AppendNumber(ioText, inCalendar.get(UCAL_HOUR_OF_DAY, status), piece.fCount);
            break;
        case u'm':
            AppendNumber(ioText, inCalendar.get(UCAL_MINUTE, status), piece.fCount);
            break;
        case u's':
            AppendNumber(ioText, inCalendar.get(UCAL_SECOND, status), piece.fCount);
            break;
        default: // 'a'
            // A PM hour picks index 1, the PM marker; every other value picks the AM marker.
            ioText.append(fMarkers[inCalendar.get(UCAL_AM_PM, status) == UCAL_PM ? 1 : 0]);
            break;
        }
    }
}

} // namespace zorn
