// Linux back end: the date or the time of one style of a locale, formatted without an ICU date
// format where the locale's pattern is plain.
//
// Making an ICU date format reads the locale's whole set of date symbols (month and day names of
// every width, eras, quarters, day periods) and makes its number formats: about a millisecond, the
// largest part of a process's first formatted date, whose short date and short time need none of
// it. A pattern is plain when ICU would format it from the calendar's numeric fields with ASCII
// digits and, for "a", the locale's AM and PM markers ("AmPmMarkers"); Create then reads only the
// pattern, the markers and the numbering system from ICU's data, and Format writes the text that
// the ICU date format of the same locale, style and calendar writes.
//
// Choices and limits (any other case makes Create answer null, and the caller makes the ICU date
// format):
// - the date alone or the time alone, of any of ICU's four styles;
// - a locale without keywords (no "@calendar=", "@hours=", "@rg=", "@numbers=" ...), whose default
//   calendar is the Gregorian one and whose default numbering system is "latn";
// - a pattern entry without digit overrides, and letters among y (any count), M, d, h, H, m, s
//   (one or two) and a (one to three); quoted text and other characters are literal;
// - the calendar is the caller's (its zone and its Gregorian change are the caller's choice; see
//   NewCalendar), so its fields are ICU's own.
#pragma once

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <vector>

namespace zorn
{

class XLinuxPlainDateFormat
{
public:
    // The format of the locale's date style alone (time style kNone) or time style alone (date
    // style kNone), for the calendar that the caller will format (made by NewCalendar, whose type
    // must be the Gregorian one); null where the pattern is not plain or ICU lacks the data.
    static std::unique_ptr<XLinuxPlainDateFormat> Create(const std::string& inLocaleName,
                                                         icu::DateFormat::EStyle inDateStyle,
                                                         icu::DateFormat::EStyle inTimeStyle,
                                                         const icu::Calendar& inCalendar);
    // A new calendar of the locale, as an ICU date format of it makes its own: the locale's
    // calendar in ICU's default zone; null when ICU makes none.
    static icu::Calendar* NewCalendar(const std::string& inLocaleName);

    // Appends the text of the calendar's time (set by the caller).
    void Format(const icu::Calendar& inCalendar, icu::UnicodeString& ioText) const;

private:
    struct Piece
    {
        char16_t fLetter = 0; // 0 for literal text
        int32_t fCount = 0;
        icu::UnicodeString fText; // the literal text
    };

    XLinuxPlainDateFormat() = default;
    // Reads the pattern into pieces; false for a pattern that is not plain.
    bool _Parse(const icu::UnicodeString& inPattern);

    std::vector<Piece> fPieces;
    icu::UnicodeString fMarkers[2]; // AM, PM
};

} // namespace zorn
