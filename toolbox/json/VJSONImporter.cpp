/*
 * Turns JSON text, held as UTF-16 units, into a VJSONValue tree, with lenient and strict reading
 * and several optional features. The cursor moves over the text's units: _NextToken skips blanks,
 * counts lines and makes tokens. Numbers are converted during the scan; strings are borrowed in
 * place, or built in fScratch when they hold escapes; bare words are everything else. Parse drives
 * a recursive descent: _ParseObject and _ParseArray gather members on fMembers and elements on
 * fElements, then build each container through fBuilder at its final size once it closes, and pass
 * it up through _Emit. Options add path records in fPathTable, date reading, binary object
 * decoding and one shared storage locker. A failure pushes a report whose malformed error gives
 * the source, line and position.
 */
#include "toolbox/json/VJSONImporter.h"

#include "toolbox/json/StJSONNestingGuard.h"
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONBinaryObject.h"
#include "toolbox/json/VStorageLocker.h"
#include "toolbox/kernel/charsets/VUTF8Decoder.h"
#include "toolbox/kernel/errors/VErrorBase.h"
#include "toolbox/kernel/strings/DecimalToDouble.h"
#include "toolbox/kernel/strings/HexDigit.h"
#include "toolbox/kernel/values/VTime.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorn
{

namespace
{

// The units that end a bare word without being part of it: below 33 (consumed with the word) and
// the delimiters " , : [ ] { } (left for the next token).
constexpr bool IsWordStop(UniChar inUnit)
{
    return inUnit < 33 || inUnit == u'"' || inUnit == u',' || inUnit == u':' || inUnit == u'[' ||
           inUnit == u']' || inUnit == u'{' || inUnit == u'}';
}

// The IsWordStop answer for each ASCII unit, built at compile time so a scanner tests a unit with
// one lookup; callers check for units from 128 up before the lookup, and those never stop a word.
struct WordStops
{
    bool fStop[128];
    constexpr WordStops() : fStop()
    {
        for (UniChar unit = 0; unit < 128; ++unit)
        {
            fStop[unit] = IsWordStop(unit);
        }
    }
};
constexpr WordStops kWordStops;

// The white space of the strict grammar.
constexpr bool IsStrictBlank(UniChar inUnit)
{
    return inUnit == u' ' || inUnit == u'\t' || inUnit == u'\n' || inUnit == u'\r';
}

// ASCII digits only: any other Unicode digit makes a word, not a number.
bool IsDigit(UniChar inUnit)
{
    return inUnit >= u'0' && inUnit <= u'9';
}

// U+2212 MINUS SIGN: _ReadNumber takes it as an exponent sign in lenient reading, and ReadRealText
// turns it into '-' for the conversion.
constexpr UniChar kMinusSign = 0x2212;
constexpr UniChar kByteOrderMark = 0xFEFF;
constexpr UniChar kReplacementCharacter = 0xFFFD;

// An object that has a property with this name gets a binary decoding attempt in _ParseObject.
constexpr std::u16string_view kBinaryObjectName(VJSONBinaryObject::sPropertyName);

// A number's text, checked already, as the double VString::GetReal gives for it. The text is made
// ASCII (U+2212 becomes '-'); from_chars rounds correctly, as strtod does.
double ReadRealText(const UniChar* inUnits, size_t inLength)
{
    // Texts of up to 127 units are converted in the stack buffer and longer ones in a heap string;
    // the one extra byte holds the terminating zero for the out-of-range path.
    char stackUnits[128];
    std::string heapUnits;
    char* bytes = stackUnits;
    if (inLength >= sizeof(stackUnits))
    {
        heapUnits.resize(inLength + 1);
        bytes = heapUnits.data();
    }
    size_t i = 0;
#if defined(__SSE2__)
    // Eight units at a time while they are ASCII (a U+2212 saturates and is taken below).
    for (; inLength - i >= 8; i += 8)
    {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inUnits + i));
        // Unsigned saturation maps every unit above 0xFF to 0xFF, so any unit from 0x80 up sets a
        // top bit that movemask sees; the vector loop then stops and the scalar loop below takes
        // that unit.
        const __m128i narrow = _mm_packus_epi16(units, units);
        if (_mm_movemask_epi8(narrow) != 0)
        {
            break;
        }
        // Only the low eight bytes hold the packed units of this window.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + i), narrow);
    }
#endif
    for (; i < inLength; ++i)
    {
        // U+2212 is the only non-ASCII unit a checked number can hold, so a plain narrowing works
        // for every other unit.
        bytes[i] = inUnits[i] == kMinusSign ? '-' : static_cast<char>(inUnits[i]);
    }
    // The terminator is there for the VString built from these bytes in the out-of-range path.
    bytes[inLength] = '\0';
    double number = 0;
    auto [end, status] = std::from_chars(bytes, bytes + inLength, number);
    if (status != std::errc())
    {
        // Out of range: the C library gives the same zero, subnormal or infinity as GetReal.
        number = VString(bytes).GetReal();
    }
    return number;
}

#if defined(__SSE2__)
// Lanes of eight digit values, the first inCount kept and the others cleared.
struct DigitLaneMasks
{
    // fKeep[n] has all bits set in its first n lanes; an AND with it keeps the first n digits and
    // zeroes the rest. It is aligned to 16 bytes for _mm_load_si128.
    alignas(16) uint16_t fKeep[9][8];
    constexpr DigitLaneMasks() : fKeep()
    {
        for (int count = 0; count <= 8; ++count)
        {
            for (int lane = 0; lane < count; ++lane)
            {
                fKeep[count][lane] = 0xFFFF;
            }
        }
    }
};
constexpr DigitLaneMasks kDigitLaneMasks;

// floor(2^32 / 10^k) + 1: for a multiple V of 10^k below 10^8, (V * this) >> 32 is V / 10^k (the
// error stays below 10^8 / 2^32, and the product below 2^64).
constexpr uint64_t kDivideByPowerOfTen[] = {
    (uint64_t{1} << 32) / 1 + 1,       (uint64_t{1} << 32) / 10 + 1,       (uint64_t{1} << 32) / 100 + 1,
    (uint64_t{1} << 32) / 1000 + 1,    (uint64_t{1} << 32) / 10000 + 1,    (uint64_t{1} << 32) / 100000 + 1,
    (uint64_t{1} << 32) / 1000000 + 1, (uint64_t{1} << 32) / 10000000 + 1,
};
// 10^count for count 0 to 8, which shifts the value read so far left by the number of digits
// appended.
constexpr uint32_t kPowersOfTen32[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The value of eight digit lanes (0-9 each), combined in pairs, then fours, by multiply-adds.
inline uint32_t EightLanesValue(__m128i inDigits)
{
    // _mm_set_epi16 lists lanes from high to low, so lane 0 gets 10 and lane 1 gets 1: each pair
    // of units, first unit first, becomes 10*d0+d1 in a 32-bit lane.
    const __m128i pairs = _mm_madd_epi16(inDigits, _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10));
    // Packing to 16 bits keeps the pair values (at most 99); the second multiply-add weights the
    // pairs 100 and 1, giving the first four digits in the low 32 bits and the last four in the
    // next.
    const __m128i fours =
        _mm_madd_epi16(_mm_packs_epi32(pairs, pairs), _mm_set_epi16(0, 0, 0, 0, 1, 100, 1, 100));
    const auto both = static_cast<uint64_t>(_mm_cvtsi128_si64(fours));
    // Example: "12345678" gives pairs 12, 34, 56 and 78, then fours 1234 and 5678, then
    // 1234*10000+5678 = 12345678.
    return static_cast<uint32_t>(both) * 10000 + static_cast<uint32_t>(both >> 32);
}
#endif

// The digits from inUnit on, appended to ioValue (which wraps past 19 digits); returns the first
// unit that is no digit. Eight units are classified at once: a full run of eight adds them in one
// step, a shorter run is valued as eight lanes with the tail cleared and scaled back down.
inline const UniChar* ReadDigits(const UniChar* inUnit, const UniChar* inEnd, uint64_t& ioValue)
{
#if defined(__SSE2__)
    // Each pass needs eight readable units; the last few units go through the scalar loop.
    while (inEnd - inUnit >= 8)
    {
        const __m128i digits =
            _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inUnit)), _mm_set1_epi16(u'0'));
        // A digit is at most 9 as an unsigned unit; any other unit wrapped or is larger.
        const __m128i excess = _mm_subs_epu16(digits, _mm_set1_epi16(9));
        // An epi16 compare sets both bytes of a lane, so the movemask has two bits per unit, and
        // 0xFFFF means all eight units are digits.
        const auto isDigit =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(excess, _mm_setzero_si128())));
        if (isDigit == 0xFFFF)
        {
            ioValue = ioValue * 100000000 + EightLanesValue(digits);
            inUnit += 8;
            continue;
        }
        // countr_one counts the bits of the leading digit run, two per unit, so half of it is the
        // number of digits before the first non-digit.
        const int count = std::countr_one(isDigit) / 2;
        if (count == 0)
        {
            // The first unit is no digit, so nothing is appended.
            return inUnit;
        }
        const __m128i kept = _mm_and_si128(
            digits, _mm_load_si128(reinterpret_cast<const __m128i*>(kDigitLaneMasks.fKeep[count])));
        const uint64_t scaled = EightLanesValue(kept);
        // Example with three digits "123" then a stop: the kept lanes 1,2,3,0,0,0,0,0 are worth
        // 12300000; times kDivideByPowerOfTen[5] shifted right by 32 this is 123, appended after
        // ioValue is multiplied by kPowersOfTen32[3] = 1000.
        ioValue = ioValue * kPowersOfTen32[count] + ((scaled * kDivideByPowerOfTen[8 - count]) >> 32);
        // The run ended inside the window, so it has no more digits.
        return inUnit + count;
    }
#endif
    // The scalar tail when fewer than eight units are left, and the whole loop without SSE2.
    for (; inUnit != inEnd && *inUnit >= u'0' && *inUnit <= u'9'; ++inUnit)
    {
        ioValue = ioValue * 10 + static_cast<uint64_t>(*inUnit - u'0');
    }
    return inUnit;
}

// The first unit from inUnit on that a string cannot take as it is (a quote, a backslash or a unit
// below 0x20), or inEnd; eight units at a time.
inline const UniChar* SkipPlainUnits(const UniChar* inUnit, const UniChar* inEnd)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    const __m128i control = _mm_set1_epi16(0x1F);
    const __m128i zero = _mm_setzero_si128();
    while (inEnd - inUnit >= 8)
    {
        __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inUnit));
        __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)),
                         _mm_cmpeq_epi16(_mm_subs_epu16(units, control), zero));
        auto mask = static_cast<uint32_t>(_mm_movemask_epi8(hits));
        if (mask != 0)
        {
            // Half the count of trailing zeros in the two-bits-per-unit mask is the index of the
            // first unit that stops the run.
            return inUnit + std::countr_zero(mask) / 2;
        }
        inUnit += 8;
    }
#endif
    for (; inUnit != inEnd; ++inUnit)
    {
        if (*inUnit == u'"' || *inUnit == u'\\' || *inUnit < 0x20)
        {
            break;
        }
    }
    return inUnit;
}

// "U+XXXX" for a control unit, so that a report never carries invisible text.
void AppendVisible(std::u16string& ioText, std::u16string_view inUnits)
{
    // Only units below 0x20 are rewritten: a tab (0x09) becomes "U+0009".
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    for (char16_t unit : inUnits)
    {
        if (unit < 0x20)
        {
            ioText += u"U+00";
            ioText += kHex[unit >> 4];
            ioText += kHex[unit & 0xF];
        }
        else
        {
            ioText += unit;
        }
    }
}

// One more open container for a scope.
class StLevel
{
public:
    // fLevel counts open containers so that _ParseObject and _ParseArray can spot the outermost
    // one (level 1) after a failure; the destructor undoes the increment on every return path.
    explicit StLevel(int32_t& ioLevel) : fLevel(ioLevel) { ++fLevel; }
    ~StLevel() { --fLevel; }
    StLevel(const StLevel&) = delete;
    StLevel& operator=(const StLevel&) = delete;

private:
    int32_t& fLevel;
};

// A borrowed VString over units that the caller keeps alive.
VString Borrowed(std::u16string_view inUnits)
{
    // Callers here pass token units, fScratch or a member's string units, and use the result only
    // while those stay unchanged.
    return VString(const_cast<UniChar*>(reinterpret_cast<const UniChar*>(inUnits.data())),
                   static_cast<int32_t>(inUnits.size()), SIZE_MAX);
}

} // namespace

// Each pointer points into fText's units; fTextEnd is one past the last, and every scanner stops
// there.
VJSONImporter::VJSONImporter(const VString& inText, uint32_t inOptions)
    : fText(inText), fOptions(inOptions), fTextLength(fText.GetLength()), fCursor(fText.GetCPointer()),
      fTextStart(fCursor), fTokenStart(fCursor), fLineStart(fCursor),
      fMarkedDatesOnly((inOptions & kMarkedDatesOnly) != 0), fTextEnd(fCursor + fTextLength)
{
    // A byte-order mark opens the text; it is no part of the value, nor of the first line. Lenient
    // reading skips a run of them (a file saved with a mark over text that had one), which would
    // otherwise begin a bare word that became the whole value; strict reading takes a second one
    // for the character it is, which JSON does not allow there.
    const bool strict = (fOptions & kStrict) != 0;
    while (fCursor != fTextEnd && *fCursor == kByteOrderMark && (fCursor == fTextStart || !strict))
    {
        ++fCursor;
    }
    // Positions restart after the marks, so the first line's columns count from its first real
    // unit.
    fTextStart = fTokenStart = fLineStart = fCursor;
    if ((fOptions & kPathsAndLines) != 0)
    {
        // The path table is a plain object keyed by path, to which _RecordPath appends one record
        // per name, element and closing brace.
        fPathTable = new VJSONObject();
    }
}

// Decodes into outText at one unit per byte, enough because UTF-8 never gives more UTF-16 units
// than bytes, then sets the length actually written.
VError VJSONImporter::DecodeUTF8(const void* inBytes, size_t inSize, uint32_t inOptions,
                                 const VString& inSourceName, VString& outText)
{
    // A leading byte-order mark stays: the importer skips it whatever the text came from.
    const auto* bytes = static_cast<const char*>(inBytes);
    // A string holds at most 0x7FFFFFFC units, and UTF-8 has at least one byte a unit.
    if (inSize > 0x7FFFFFFC)
    {
        return _ThrowError(VE_STRING_ALLOC_FAILED);
    }
    const auto size = static_cast<int32_t>(inSize);
    // Room for inSize units, the worst case of an all-ASCII text.
    UniChar* units = outText.GetCPointerForWrite(size);
    if (units == nullptr)
    {
        return VE_STRING_ALLOC_FAILED; // raised by the string
    }
    // The kernel's decoder (vectors for ASCII, and for blocks of one- to three-byte characters
    // where the processor has AVX2), each maximal ill-formed piece becoming one U+FFFD, as ICU
    // gives it; a sequence cut by the end is one more such piece.
    const auto* source = reinterpret_cast<const uint8_t*>(bytes);
    const uint8_t* const sourceEnd = source + size;
    UniChar* target = units;
    bool wellFormed = VUTF8Decoder::Decode(source, sourceEnd, target, units + size, kReplacementCharacter);
    // The decoder stopped short at a sequence cut by the end; that sequence becomes one U+FFFD,
    // which fits because it took at least one byte.
    if (source != sourceEnd)
    {
        *target++ = kReplacementCharacter;
        wellFormed = false;
    }
    outText.Validate(static_cast<int32_t>(target - units));
    // Lenient reading keeps the U+FFFD characters where the bad sequences stood.
    if (wellFormed || (inOptions & kStrict) == 0)
    {
        return VE_OK;
    }
    // Strict: the first ill-formed sequence is reported where it stands in the decoded text, its
    // bytes as found. Each U+FFFD before it decoded a U+FFFD of the input, not a bad sequence.
    int32_t offset = 0;
    int32_t position = 0;
    // Walks the bytes again with ICU's U8_NEXT, adding up the UTF-16 units decoded so far, until
    // the first sequence it rejects (c < 0).
    while (offset < size)
    {
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(bytes), offset, size, c);
        if (c < 0)
        {
            std::u16string found;
            for (int32_t i = start; i < offset; ++i)
            {
                // Each byte of the bad sequence is written as 0x%02X, separated by spaces: a lone
                // 0xFF byte gives "0xFF".
                char hex[8];
                std::snprintf(hex, sizeof(hex), "%s0x%02X", i == start ? "" : " ",
                              static_cast<unsigned>(static_cast<uint8_t>(bytes[i])));
                found.append(hex, hex + std::strlen(hex));
            }
            // A throwaway importer over the text decoded before the bad sequence, its token start
            // set to that text's end, so the report's line and position are those of the bad
            // sequence; kQuiet is cleared so the report is always pushed.
            VJSONImporter importer(VString(units, position), inOptions & ~kQuiet);
            importer.SetSourceName(inSourceName);
            importer.fTokenStart = importer.fTextEnd;
            importer._ThrowErrorInvalidToken(found, kExpectedUTF8);
            // A strict failure leaves no text behind.
            outText.Clear();
            return VE_JSON_MALFORMED;
        }
        // A supplementary character counts two units, as the decoder wrote it.
        position += U16_LENGTH(c);
    }
    return VE_OK;
}

VJSONImporter::~VJSONImporter()
{
    // Releases the path table made by the constructor for the kPathsAndLines option.
    if (fPathTable != nullptr)
    {
        fPathTable->Release();
    }
}

const char16_t* VJSONImporter::GetTokenText(JsonToken inToken)
{
    static constexpr const char16_t* kTexts[] = {u"", u"{", u"}", u"[", u"]", u",", u":", u"\"", u"!"};
    // Each entry is the text shown for the token of that value; a value outside the range gets an
    // empty text.
    return inToken >= jsonEnd && inToken <= jsonNotProduced ? kTexts[inToken] : u"";
}

// ---- Tokens ----

void VJSONImporter::_CountLineBreak(const UniChar* inUnit)
{
    // A line feed always ends a line; a carriage return ends one only when no line feed follows,
    // so "a\r\nb" counts its break once, at the \n, and the next line starts after it.
    if (*inUnit == u'\n' || (inUnit + 1 == fTextEnd || inUnit[1] != u'\n'))
    {
        ++fLine;
        fLineStart = inUnit + 1;
    }
}

JsonToken VJSONImporter::_NextToken(VError* outError)
{
    // The token fields are cleared first, so a token never keeps the last one's text or kind.
    fTokenUnits = nullptr;
    fTokenLength = 0;
    fTokenIsString = false;
    fTokenIsNumber = false;
    fTokenStart = fCursor;
    const bool strict = (fOptions & kStrict) != 0;
    const UniChar* unit = fCursor;
    for (;; ++unit)
    {
        // End of text: jsonEnd, with the cursor left at the end.
        if (unit == fTextEnd)
        {
            fCursor = unit;
            return jsonEnd;
        }
        // Units from 33 up begin a token; everything below is a blank or a control unit.
        if (*unit >= 33)
        {
            break;
        }
#if defined(__SSE2__)
        // Indentation: runs of spaces and tabs, eight units at a time; a lone blank (after a
        // colon) at once.
        if (*unit == u' ' || *unit == u'\t')
        {
            // The next unit starts a token, so the for loop's increment steps over this lone
            // blank.
            if (unit + 1 != fTextEnd && unit[1] >= 33)
            {
                continue;
            }
            const __m128i space = _mm_set1_epi16(u' ');
            const __m128i tab = _mm_set1_epi16(u'\t');
            // Nine units: this blank plus the eight loaded from unit + 1.
            while (fTextEnd - unit >= 9)
            {
                __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(unit + 1));
                auto blanks = static_cast<uint32_t>(_mm_movemask_epi8(
                    _mm_or_si128(_mm_cmpeq_epi16(units, space), _mm_cmpeq_epi16(units, tab))));
                if (blanks != 0xFFFF)
                {
                    // Moves to the last blank of the run; the loop's increment then steps past it
                    // onto the token.
                    unit += std::countr_one(blanks) / 2;
                    break;
                }
                unit += 8;
            }
            // Either the run stopped or fewer than nine units were left; the scalar loop takes the
            // rest.
            continue;
        }
#endif
        // Line breaks are counted for the reports and path records; lenient reading skips every
        // other unit below 33 as a blank.
        if (*unit == u'\n' || *unit == u'\r')
        {
            _CountLineBreak(unit);
        }
        else if (strict && *unit != u' ' && *unit != u'\t')
        {
            break; // strict: a control unit is no blank and starts a word that cannot be valid
        }
    }
    // The cursor goes past a one-unit token; the default case puts it back for numbers and words.
    fCursor = unit + 1;
    switch (*unit)
    {
    case u'{':
        return jsonBeginObject;
    case u'}':
        return jsonEndObject;
    case u'[':
        return jsonBeginArray;
    case u']':
        return jsonEndArray;
    case u',':
        return jsonComma;
    case u':':
        return jsonColon;
    case u'"':
        return _ScanString(outError);
    default:
        // Numbers and bare words are scanned from this unit, so the cursor is rewound to it.
        fCursor = unit;
        // A text the fast scan refuses, such as "1." or an exponent signed with U+2212, is taken
        // again as a word, which _ReadNumber then checks by its own grammar.
        if ((*unit == u'-' || IsDigit(*unit)) && _ScanNumber(unit))
        {
            return jsonString;
        }
        // Bare words (true, false, null, refused numbers, anything lenient) are jsonString tokens
        // too, with fTokenIsString false.
        _ScanWord();
        return jsonString;
    }
}

bool VJSONImporter::_ScanNumber(const UniChar* inStart)
{
    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, the digits gathered on the way.
    const UniChar* const end = fTextEnd;
    const UniChar* unit = inStart;
    const bool negative = *unit == u'-';
    if (negative)
    {
        ++unit;
    }
    if (unit == end || !IsDigit(*unit))
    {
        return false;
    }
    uint64_t mantissa = 0; // exact while there are at most 19 digits
    const UniChar* digitsStart = unit;
    // A leading zero takes no more integer digits: "012" stops after the zero, fails the word-end
    // test below and goes to the word path, where _ReadNumber rejects it.
    if (*unit == u'0')
    {
        ++unit;
    }
    else
    {
        unit = ReadDigits(unit, end, mantissa);
    }
    // Integer and fraction digits both go into mantissa: "12.5" gives mantissa 125 and, below,
    // power -1.
    ptrdiff_t digits = unit - digitsStart;
    ptrdiff_t fractionDigits = 0;
    if (unit != end && *unit == u'.')
    {
        const UniChar* fractionStart = ++unit;
        unit = ReadDigits(unit, end, mantissa);
        fractionDigits = unit - fractionStart;
        if (fractionDigits == 0)
        {
            return false;
        }
        digits += fractionDigits;
    }
    int32_t exponent = 0;
    if (unit != end && (*unit == u'e' || *unit == u'E'))
    {
        ++unit;
        bool negativeExponent = false;
        if (unit != end && (*unit == u'+' || *unit == u'-'))
        {
            negativeExponent = *unit == u'-';
            ++unit;
        }
        const UniChar* exponentStart = unit;
        for (; unit != end && IsDigit(*unit); ++unit)
        {
            if (exponent < 100000) // far past any double; the slow path reads the rest
            {
                exponent = exponent * 10 + (*unit - u'0');
            }
        }
        if (unit == exponentStart)
        {
            return false;
        }
        if (negativeExponent)
        {
            exponent = -exponent;
        }
    }
    // The word must end here, as _ScanWord would end it.
    if (unit != end && (*unit >= 128 || !kWordStops.fStop[*unit] ||
                        (*unit < 33 && (fOptions & kStrict) != 0 && !IsStrictBlank(*unit))))
    {
        return false;
    }
    // The token's text is the number as written, a view into the source text.
    fTokenUnits = inStart;
    fTokenLength = static_cast<int32_t>(unit - inStart);
    fTokenIsNumber = true;
    // A blank stop is consumed with the number, and a line break is counted, as _ScanWord does; a
    // delimiter stays for the next token.
    if (unit != end && *unit < 33)
    {
        if (*unit == u'\n' || *unit == u'\r')
        {
            _CountLineBreak(unit);
        }
        fCursor = unit + 1;
    }
    else
    {
        fCursor = unit;
    }
    // Up to 19 digits the mantissa is exact; a case DecimalToDouble cannot settle takes the text.
    const int32_t power = exponent - static_cast<int32_t>(fractionDigits);
    // Past 19 digits the mantissa may have wrapped, so such numbers always take the text path.
    if (digits <= 19 && DecimalToDouble(mantissa, power, negative, fTokenNumber))
    {
        return true;
    }
    fTokenNumber = ReadRealText(inStart, static_cast<size_t>(unit - inStart));
    return true;
}

JsonToken VJSONImporter::_ScanString(VError* outError)
{
    // fCursor is just past the opening quote here.
    fTokenIsString = true;
    const UniChar* start = fCursor;
    // The fast path: a string with no escape and no control unit is a view into the source text,
    // not a copy.
    const UniChar* unit = SkipPlainUnits(start, fTextEnd);
    for (; unit != fTextEnd; ++unit)
    {
        UniChar c = *unit;
        if (c == u'"')
        {
            fTokenUnits = start;
            fTokenLength = static_cast<int32_t>(unit - start);
            fCursor = unit + 1;
            return jsonString;
        }
        // At the first escape or control unit the rest of the string is built in fScratch.
        if (c == u'\\' || c < 0x20)
        {
            return _ScanEscapedString(unit, outError);
        }
    }
    // No closing quote: the token is the rest of the text.
    fTokenUnits = start;
    fTokenLength = static_cast<int32_t>(fTextEnd - start);
    return _UnterminatedString(outError);
}

JsonToken VJSONImporter::_ScanEscapedString(const UniChar* inRunEnd, VError* outError)
{
    const bool strict = (fOptions & kStrict) != 0;
    // The plain run already scanned goes first; the finished token then points into fScratch, and
    // stays valid only until the next escaped string rebuilds it.
    fScratch.assign(reinterpret_cast<const char16_t*>(fCursor), reinterpret_cast<const char16_t*>(inRunEnd));
    // Reports an invalid token and returns jsonEnd with no token text; outError carries the
    // failure to the caller.
    auto fail = [&](std::u16string_view inFound, const char16_t* inExpected)
    {
        VError error = _ThrowErrorInvalidToken(inFound, inExpected);
        if (outError != nullptr)
        {
            *outError = error;
        }
        fTokenUnits = nullptr;
        fTokenLength = 0;
        return jsonEnd;
    };
    const UniChar* unit = inRunEnd;
    while (unit != fTextEnd)
    {
        // The run up to the next quote, backslash or control unit goes in whole.
        if (const UniChar* stop = SkipPlainUnits(unit, fTextEnd); stop != unit)
        {
            fScratch.append(reinterpret_cast<const char16_t*>(unit), reinterpret_cast<const char16_t*>(stop));
            unit = stop;
            if (unit == fTextEnd)
            {
                break;
            }
        }
        UniChar c = *unit;
        if (c == u'"')
        {
            fTokenUnits = reinterpret_cast<const UniChar*>(fScratch.data());
            fTokenLength = static_cast<int32_t>(fScratch.size());
            fCursor = unit + 1;
            return jsonString;
        }
        if (c == u'\\')
        {
            // A backslash as the last unit leaves the loop, which ends as an unterminated string.
            if (fTextEnd - unit < 2)
            {
                break;
            }
            UniChar escaped = unit[1];
            switch (escaped)
            {
            case u'b':
                fScratch += u'\b';
                break;
            case u'f':
                fScratch += u'\f';
                break;
            case u'n':
                fScratch += u'\n';
                break;
            case u'r':
                fScratch += u'\r';
                break;
            case u't':
                fScratch += u'\t';
                break;
            case u'u':
            {
                // Fewer than six units from the backslash: an unterminated string, with the text
                // read so far as its token.
                if (fTextEnd - unit < 6)
                {
                    fCursor = fTextEnd;
                    fTokenUnits = reinterpret_cast<const UniChar*>(fScratch.data());
                    fTokenLength = static_cast<int32_t>(fScratch.size());
                    return _UnterminatedString(outError);
                }
                const UniChar* digits = unit + 2;
                // Strict reading requires four hex digits, and its report shows all six units.
                if (strict)
                {
                    for (int i = 0; i < 4; ++i)
                    {
                        if (HexDigitValue(digits[i]) < 0)
                        {
                            std::u16string found;
                            AppendVisible(found, {reinterpret_cast<const char16_t*>(unit), 6});
                            return fail(found, kExpectedHexDigit);
                        }
                    }
                }
                // A first unit that is no digit counts as 0; a later one is skipped.
                int first = HexDigitValue(digits[0]);
                uint32_t value = first < 0 ? 0 : static_cast<uint32_t>(first);
                for (int i = 1; i < 4; ++i)
                {
                    int digit = HexDigitValue(digits[i]);
                    if (digit >= 0)
                    {
                        value = value * 16 + static_cast<uint32_t>(digit);
                    }
                }
                // Each escape adds one unit, so a surrogate pair written as two escapes makes one
                // character.
                fScratch += static_cast<char16_t>(value);
                unit += 6;
                continue;
            }
            default:
                if (strict && escaped != u'"' && escaped != u'\\' && escaped != u'/')
                {
                    std::u16string found(u"\\");
                    AppendVisible(found, {reinterpret_cast<const char16_t*>(&escaped), 1});
                    return fail(found, kExpectedEscape);
                }
                // An escaped raw line break still ends a line for the counts.
                if (escaped == u'\n' || escaped == u'\r')
                {
                    _CountLineBreak(unit + 1);
                }
                fScratch += static_cast<char16_t>(escaped);
                break;
            }
            unit += 2;
            continue;
        }
        if (c < 0x20)
        {
            // Strict reading rejects any raw control unit; lenient reading keeps all of them but
            // NUL.
            if (strict)
            {
                std::u16string found;
                AppendVisible(found, {reinterpret_cast<const char16_t*>(unit), 1});
                return fail(found, kExpectedEscape);
            }
            if (c == 0)
            {
                ++unit; // a raw NUL is dropped
                continue;
            }
            if (c == u'\n' || c == u'\r')
            {
                _CountLineBreak(unit);
            }
        }
        fScratch += static_cast<char16_t>(c);
        ++unit;
    }
    // The text ended inside the string.
    fTokenUnits = reinterpret_cast<const UniChar*>(fScratch.data());
    fTokenLength = static_cast<int32_t>(fScratch.size());
    return _UnterminatedString(outError);
}

JsonToken VJSONImporter::_UnterminatedString(VError* outError)
{
    fCursor = fTextEnd;
    // Lenient reading keeps the string as read; strict reading reports it and produces no token.
    if ((fOptions & kStrict) == 0)
    {
        return jsonString; // the string as read
    }
    VError error = _ThrowErrorWithToken(VE_JSON_UNTERMINATED_STRING, u"\"");
    if (outError != nullptr)
    {
        *outError = error;
    }
    fTokenUnits = nullptr;
    fTokenLength = 0;
    return jsonEnd;
}

// A bare word runs to the first stop; a blank stop is consumed with it, a delimiter is not. In
// "true," the word is "true" and the comma is the next token.
void VJSONImporter::_ScanWord()
{
    const bool strict = (fOptions & kStrict) != 0;
    const UniChar* start = fCursor;
    const UniChar* unit = start;
    for (; unit != fTextEnd; ++unit)
    {
        UniChar c = *unit;
        if (c >= 128 || !kWordStops.fStop[c])
        {
            continue;
        }
        if (c >= 33)
        {
            break; // a delimiter, left for the next token
        }
        if (strict && !IsStrictBlank(c))
        {
            continue; // strict: part of a word that cannot be valid
        }
        fTokenUnits = start;
        fTokenLength = static_cast<int32_t>(unit - start);
        if (c == u'\n' || c == u'\r')
        {
            _CountLineBreak(unit);
        }
        fCursor = unit + 1;
        return;
    }
    // The word ran to the end of the text.
    fTokenUnits = start;
    fTokenLength = static_cast<int32_t>(unit - start);
    fCursor = unit;
}

// For callers that walk tokens themselves: a string token with text, numbers and bare words
// included, is copied into outToken, and outToken is cleared for every other token.
JsonToken VJSONImporter::GetNextJSONToken(VString& outToken, bool* outIsString, VError* outError)
{
    VError error = VE_OK;
    JsonToken token = _NextToken(&error);
    outToken.Clear();
    if (token == jsonString && fTokenLength > 0)
    {
        outToken.FromUniCString(fTokenUnits, fTokenLength);
    }
    if (outIsString != nullptr)
    {
        *outIsString = fTokenIsString;
    }
    if (outError != nullptr)
    {
        *outError = error;
    }
    return token;
}

// The same walk without the token's text, for callers that only need its kind.
JsonToken VJSONImporter::GetNextJSONToken(VError* outError)
{
    VError error = VE_OK;
    JsonToken token = _NextToken(&error);
    if (outError != nullptr)
    {
        *outError = error;
    }
    return token;
}

// ---- Values ----

VError VJSONImporter::ParseString(const VString& inText, VJSONValue& outValue, uint32_t inOptions)
{
    VJSONImporter importer(inText, inOptions);
    return importer.Parse(outValue);
}

VError VJSONImporter::Parse(VJSONValue& outValue)
{
    VError error = VE_OK;
    // The value goes on the element stack, as an array's elements do.
    const size_t first = fElements.size();
    JsonToken token = _NextToken(&error);
    if (error == VE_OK)
    {
        error = _ParseValue(token, kExpectedValue, nullptr);
    }
    // The value is the last one pushed; when parsing failed before any push it is a default value.
    VJSONValue value = fElements.size() > first ? std::move(fElements.back()) : VJSONValue();
    // Trims the stack back to its height on entry, so a failure leaves no stray elements.
    fElements.resize(first);
    // The outermost object gets a closing record with path "}" at the column of the unit before
    // the cursor, its closing brace when the object ended well.
    if (error == VE_OK && fPathTable != nullptr && value.IsObject())
    {
        VString path = fCurrentPath;
        fCurrentPath = CVSTR_struct(u"}");
        _RecordPath(static_cast<int32_t>(fCursor - fLineStart) - 1);
        fCurrentPath = path;
    }
    // Strict reading allows nothing but blanks after the value.
    if (error == VE_OK && (fOptions & kStrict) != 0)
    {
        token = _NextToken(&error);
        if (error == VE_OK && token != jsonEnd)
        {
            error = _ThrowErrorInvalidToken(_FoundAtTokenStart(), kExpectedEndOfText);
        }
    }
    // With kUndefinedOnError the caller gets undefined rather than the value read before the
    // failure.
    if (error != VE_OK && (fOptions & kUndefinedOnError) != 0)
    {
        value.SetUndefined();
    }
    outValue = std::move(value);
    return error;
}

VJSONKey VJSONImporter::_Key(std::u16string_view inName)
{
    return fBuilder.Key(inName);
}

// Dispatches on a value's first token; ioKey goes to _Emit with the value: _ParseObject passes the
// member's key, while elements and the top value pass null.
VError VJSONImporter::_ParseValue(JsonToken inToken, const char16_t* inExpected, VJSONKey* ioKey)
{
    switch (inToken)
    {
    case jsonBeginObject:
        return _ParseObject(ioKey);
    case jsonBeginArray:
        return _ParseArray(ioKey);
    case jsonString:
        if (fTokenIsNumber)
        {
            // A number, converted by the scan already.
            _Emit(ioKey, fBuilder.Number(fTokenNumber));
            return VE_OK;
        }
        return _StringToValue(inExpected, ioKey);
    default:
        // Any other token (a close, comma, colon or the end) cannot start a value.
        return _ThrowErrorInvalidToken(_FoundToken(inToken), inExpected);
    }
}

VError VJSONImporter::_ParseObject(VJSONKey* ioKey)
{
    // When the nesting guard fails, the object is reported malformed without being read.
    StJSONNestingGuard guard;
    if (guard.Failed())
    {
        return _ThrowErrorMalformed();
    }
    StLevel level(fLevel);
    const bool strict = (fOptions & kStrict) != 0;
    const bool paths = fPathTable != nullptr;
    // This object's members are the entries of fMembers from this index on when it closes; nested
    // objects work above it.
    const size_t first = fMembers.size();
    const int32_t pathLength = fCurrentPath.GetLength();
    bool hasMember = false;
    bool hasBinaryName = false;
    VError error = VE_OK;
    for (;;)
    {
        JsonToken token = _NextToken(&error);
        if (error != VE_OK)
        {
            break;
        }
        // A close after a member can only follow a comma, since the loop comes back only after
        // one, so it is a trailing comma; "{}" ends well.
        if (token == jsonEndObject)
        {
            if (hasMember)
            {
                error = _ThrowErrorWithToken(VE_JSON_TRAILING_COMMA, u"}");
            }
            break;
        }
        if (token != jsonString)
        {
            error =
                _ThrowErrorInvalidToken(_FoundToken(token), hasMember ? kExpectedName : kExpectedNameOrEnd);
            break;
        }
        // Strict reading requires quoted names; lenient reading also takes bare words and numbers
        // as names.
        if (strict && !fTokenIsString)
        {
            error = _ThrowErrorInvalidToken(_FoundToken(token), kExpectedName);
            break;
        }
        std::u16string_view name(reinterpret_cast<const char16_t*>(fTokenUnits),
                                 static_cast<size_t>(fTokenLength));
        if (paths)
        {
            // Names are joined with dots, but a name that starts with '[' is appended as it is;
            // the record's column is the cursor less the name and its two quotes.
            if (!name.empty())
            {
                if (fCurrentPath.GetLength() > 0 && name.front() != u'[')
                {
                    fCurrentPath.AppendUniChar(u'.');
                }
                fCurrentPath.AppendUniChars(fTokenUnits, fTokenLength);
            }
            _RecordPath(static_cast<int32_t>(fCursor - fLineStart) - fTokenLength - 2);
        }
        VJSONKey key = _Key(name);
        // Only objects with a property of that name try binary decoding.
        hasBinaryName = hasBinaryName || name == kBinaryObjectName;
        // Mostly the colon stands right behind the name: taken as the tokenizer would.
        if (fCursor != fTextEnd && *fCursor == u':')
        {
            // The colon becomes the token start, as _NextToken would set it, so a later report
            // points at the right unit.
            fTokenStart = fCursor++;
        }
        else
        {
            token = _NextToken(&error);
            if (error != VE_OK)
            {
                break;
            }
            if (token != jsonColon)
            {
                error = _ThrowErrorInvalidToken(_FoundAtTokenStart(), kExpectedColon);
                break;
            }
        }
        token = _NextToken(&error);
        if (error != VE_OK)
        {
            break;
        }
        error = _ParseValue(token, kExpectedValue, &key);
        if (error != VE_OK)
        {
            break;
        }
        // Set only after a whole member, so a close after the comma that follows is a trailing
        // comma.
        hasMember = true;
        if (paths)
        {
            // The path goes back to the object's own before the next name.
            fCurrentPath.Truncate(pathLength);
        }
        // A comma goes on to the next member; the close or an error ends the loop.
        if (!_NextAfterItem(jsonEndObject, kExpectedObjectNext, error))
        {
            break;
        }
    }
    if (paths)
    {
        // The path is restored after a failure too, for the enclosing containers.
        fCurrentPath.Truncate(pathLength);
    }
    // The members are known now: the object is made with room for them in its own block.
    VJSONValue object = fBuilder.Object(fMembers.size() - first);
    // When the builder could not make the object, the members gathered are dropped and memory full
    // is reported, unless an error is already pending.
    if (!object.IsObject())
    {
        fMembers.resize(first);
        return error == VE_OK ? _ThrowError(VE_MEMORY_FULL) : error;
    }
    if (fMembers.size() > first)
    {
        object.GetObject()->TakeOwn(fMembers, first);
    }
    // With the storage-locker option, every container of this import shares the importer's one
    // locker.
    _GiveLocker(object.GetObject(), nullptr);
    // Binary decoding only for an object that was read without error and has the binary property
    // name.
    if (error == VE_OK && hasBinaryName)
    {
        error = _DecodeBinaryObject(object);
    }
    // A container that failed is dropped, unless it is the outermost: the caller then receives
    // it as read so far.
    if (error == VE_OK || fLevel == 1)
    {
        _Emit(ioKey, std::move(object));
    }
    return error;
}

// True when a comma follows the item; false at the close or on an error, which outError then
// carries.
bool VJSONImporter::_NextAfterItem(JsonToken inClose, const char16_t* inExpected, VError& outError)
{
    // Mostly the comma or the close stands right behind the item: taken as the tokenizer would.
    if (fCursor != fTextEnd)
    {
        const UniChar unit = *fCursor;
        // In [1,2] the comma stands right after the 1 and is taken here; in [1 ,2] the blank sends
        // it through _NextToken.
        if (unit == u',' || unit == (inClose == jsonEndObject ? u'}' : u']'))
        {
            fTokenStart = fCursor++;
            return unit == u',';
        }
    }
    JsonToken token = _NextToken(&outError);
    if (outError != VE_OK || token == inClose)
    {
        return false;
    }
    if (token != jsonComma)
    {
        outError = _ThrowErrorInvalidToken(_FoundAtTokenStart(), inExpected);
        return false;
    }
    return true;
}

VError VJSONImporter::_ParseArray(VJSONKey* ioKey)
{
    StJSONNestingGuard guard;
    if (guard.Failed())
    {
        return _ThrowErrorMalformed();
    }
    StLevel level(fLevel);
    const bool paths = fPathTable != nullptr;
    const size_t first = fElements.size();
    const int32_t pathLength = fCurrentPath.GetLength();
    size_t index = 0;
    VError error = VE_OK;
    for (;;)
    {
        // The element's path is set before its token is read, so the record names it: the third
        // element of "items" records "items[2]".
        if (paths)
        {
            fCurrentPath.AppendUniChar(u'[');
            fCurrentPath.AppendLong8(static_cast<int64_t>(index));
            fCurrentPath.AppendUniChar(u']');
        }
        JsonToken token = _NextToken(&error);
        if (error != VE_OK)
        {
            break;
        }
        if (token == jsonEndArray)
        {
            // A close after an element follows a comma, so it is a trailing comma; "[]" has index
            // 0 and ends well.
            if (index > 0)
            {
                error = _ThrowErrorWithToken(VE_JSON_TRAILING_COMMA, u"]");
            }
            break;
        }
        // The element must be a token that can start a value.
        if (token != jsonBeginObject && token != jsonBeginArray && token != jsonString)
        {
            error =
                _ThrowErrorInvalidToken(_FoundToken(token), index == 0 ? kExpectedElement : kExpectedValue);
            break;
        }
        if (paths)
        {
            // The column of the element's first unit: a string or word steps back over its text,
            // plus two quotes when the last unit read was a quote, and a container steps back over
            // its opening bracket.
            int32_t column = static_cast<int32_t>(fCursor - fLineStart);
            if (token == jsonString)
            {
                column -= fTokenLength + (fCursor[-1] == u'"' ? 2 : 0);
            }
            else
            {
                column -= 1;
            }
            _RecordPath(column);
        }
        error = _ParseValue(token, kExpectedElement, nullptr);
        if (error != VE_OK)
        {
            break;
        }
        // index counts the elements read, for the paths and the trailing-comma test.
        ++index;
        if (paths)
        {
            fCurrentPath.Truncate(pathLength);
        }
        if (!_NextAfterItem(jsonEndArray, kExpectedArrayNext, error))
        {
            break;
        }
    }
    if (paths)
    {
        fCurrentPath.Truncate(pathLength);
    }
    // The elements are known now. An array whose elements fill the whole stack and would take the
    // heap anyway takes over the stack's room, without a copy; any other is made with room for its
    // elements in its own block.
    const size_t count = fElements.size() - first;
    // first == 0 means no element of an enclosing array lies below this one's on the stack.
    const bool takeStack = first == 0 && count * sizeof(VJSONValue) > VJSONSlabCursor::kMaxSlabBlock;
    VJSONValue array = fBuilder.Array(takeStack ? 0 : count);
    if (!array.IsArray())
    {
        fElements.resize(first);
        return error == VE_OK ? _ThrowError(VE_MEMORY_FULL) : error;
    }
    // A failure to take the elements becomes VE_MEMORY_FULL unless an error is already pending.
    if (count > 0 && !array.GetArray()->TakeValues(fElements, first) && error == VE_OK)
    {
        error = VE_MEMORY_FULL;
    }
    _GiveLocker(nullptr, array.GetArray());
    if (error == VE_OK || fLevel == 1)
    {
        _Emit(ioKey, std::move(array));
    }
    return error;
}

VError VJSONImporter::_StringToValue(const char16_t* inExpected, VJSONKey* ioKey)
{
    std::u16string_view units(reinterpret_cast<const char16_t*>(fTokenUnits),
                              static_cast<size_t>(fTokenLength));
    if (fTokenIsString)
    {
        // With a date option a quoted string may become a date; otherwise it stays a string.
        if ((fOptions & (kMarkedDates | kISODates)) == 0 || !_ReadDate(units, ioKey))
        {
            _Emit(ioKey, fBuilder.String(units));
        }
        return VE_OK;
    }
    if (fTokenIsNumber)
    {
        _Emit(ioKey, fBuilder.Number(fTokenNumber));
        return VE_OK;
    }
    // Bare words are case-sensitive: "True" is no boolean.
    if (units == u"null")
    {
        _Emit(ioKey, fBuilder.Null());
        return VE_OK;
    }
    if (units == u"true" || units == u"false")
    {
        // A length of 4 means "true".
        _Emit(ioKey, fBuilder.Bool(units.size() == 4));
        return VE_OK;
    }
    // A word always has at least its first unit; one that starts like a number goes to
    // _ReadNumber, which reports it when it is none.
    if (units.front() == u'-' || IsDigit(units.front()))
    {
        return _ReadNumber(units, ioKey);
    }
    // Strict reading rejects any other bare word; lenient reading keeps it as a string, so hello
    // becomes "hello".
    if ((fOptions & kStrict) != 0)
    {
        return _ThrowErrorInvalidToken(_FoundToken(jsonString), inExpected);
    }
    _Emit(ioKey, fBuilder.String(units));
    return VE_OK;
}

// The number reader for words the fast scan refused; it accepts U+2212 as exponent sign except in
// strict reading.
VError VJSONImporter::_ReadNumber(std::u16string_view inWord, VJSONKey* ioKey)
{
    // The syntax: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-U+2212]? [0-9]+)?
    const size_t length = inWord.size();
    size_t at = 0;
    bool negative = inWord[0] == u'-';
    if (negative)
    {
        ++at;
    }
    const size_t firstDigit = at;
    bool valid = at < length && IsDigit(inWord[at]);
    // A leading 0 takes no more integer digits, so "01" fails the end test below.
    if (valid && inWord[at++] != u'0')
    {
        while (at < length && IsDigit(inWord[at]))
        {
            ++at;
        }
    }
    const size_t integerDigits = at - firstDigit;
    bool simple = true;
    bool minusSign = false;
    if (valid && at < length && inWord[at] == u'.')
    {
        simple = false;
        valid = ++at < length && IsDigit(inWord[at]);
        while (at < length && IsDigit(inWord[at]))
        {
            ++at;
        }
    }
    if (valid && at < length && (inWord[at] == u'e' || inWord[at] == u'E'))
    {
        simple = false;
        ++at;
        if (at < length && (inWord[at] == u'+' || inWord[at] == u'-' || inWord[at] == kMinusSign))
        {
            minusSign = inWord[at] == kMinusSign;
            ++at;
        }
        valid = at < length && IsDigit(inWord[at]);
        while (at < length && IsDigit(inWord[at]))
        {
            ++at;
        }
    }
    if (!valid || at != length || (minusSign && (fOptions & kStrict) != 0))
    {
        return _ThrowErrorInvalidToken(_FoundToken(jsonString), kExpectedNumber);
    }
    double number;
    // Integers of at most 15 digits are summed exactly; fractions, exponents and longer integers
    // are converted from their text.
    if (simple && integerDigits <= 15)
    {
        // Exact: fifteen digits stay below 2^53.
        uint64_t magnitude = 0;
        for (size_t i = firstDigit; i < length; ++i)
        {
            magnitude = magnitude * 10 + static_cast<uint64_t>(inWord[i] - u'0');
        }
        number = static_cast<double>(magnitude);
        if (negative)
        {
            number = -number;
        }
    }
    else
    {
        number = ReadRealText(reinterpret_cast<const UniChar*>(inWord.data()), length);
    }
    _Emit(ioKey, fBuilder.Number(number));
    return VE_OK;
}

// Tries the enabled date forms in turn and returns true only when a date was emitted; otherwise
// the caller emits the string.
bool VJSONImporter::_ReadDate(std::u16string_view inUnits, VJSONKey* ioKey)
{
    auto readAsDate = [this, ioKey](std::u16string_view inText)
    {
        VTime time;
        // A text the time reader refuses stays a string rather than becoming null.
        if (!time.FromXMLString(Borrowed(inText)))
        {
            return false;
        }
        _Emit(ioKey, VJSONValue(time));
        return true;
    };
    const size_t length = inUnits.size();
    if ((fOptions & kMarkedDates) != 0)
    {
        // Marked-only mode takes a 14-unit text that IsNonAmbigousDate accepts, with no markers.
        if (fMarkedDatesOnly)
        {
            if (length == 14 && Borrowed(inUnits).IsNonAmbigousDate() && readAsDate(inUnits))
            {
                return true;
            }
        }
        else if (length >= 4 && inUnits.starts_with(u"!!") && inUnits.ends_with(u"!!") &&
                 readAsDate(inUnits.substr(2, length - 4)))
        {
            return true;
        }
    }
    // ISO dates are exactly 10 units that IsISODate accepts.
    return (fOptions & kISODates) != 0 && length == 10 && Borrowed(inUnits).IsISODate() &&
           readAsDate(inUnits);
}

VError VJSONImporter::_DecodeBinaryObject(VJSONValue& ioValue)
{
    // Only a string held by the binary property is decoded; the object is replaced only when
    // DecodeText reports decoding, and its error is passed on either way.
    const VJSONValue* member =
        ioValue.GetObject()->FindOwnProperty(CVSTR_struct(VJSONBinaryObject::sPropertyName));
    if (member == nullptr || !member->IsString())
    {
        return VE_OK;
    }
    bool decoded = false;
    VString text = Borrowed(member->GetStringUnits());
    VJSONValue value;
    VError error = VJSONBinaryObject::DecodeText(text, value, &decoded);
    if (decoded)
    {
        ioValue = std::move(value);
    }
    return error;
}

void VJSONImporter::_GiveLocker(VJSONObject* inObject, VJSONArray* inArray)
{
    if ((fOptions & kStorageLocker) == 0)
    {
        return;
    }
    // One locker, made on first use, serves every container of this import.
    if (fStorageLocker == nullptr)
    {
        fStorageLocker = VRefPtr<VStorageLocker>(new VStorageLocker(), true);
    }
    if (inObject != nullptr)
    {
        inObject->SetStorageLocker(fStorageLocker.Get());
    }
    else
    {
        inArray->SetStorageLocker(fStorageLocker.Get());
    }
}

void VJSONImporter::_RecordPath(int32_t inOffset)
{
    // The table and its records are fresh plain objects: they are filled on the builder path.
    VJSONObject::OwnProperty fields[] = {
        {_Key(sLineKey), fBuilder.Number(fLine)},
        {_Key(sOffsetKey), fBuilder.Number(inOffset)},
    };
    VJSONValue record = fBuilder.Object();
    record.GetObject()->AssignOwn(fields);
    fPathTable->AppendOwn(VJSONKey(fCurrentPath), std::move(record));
}

// ---- Errors ----

VError VJSONImporter::_ThrowErrorMalformed()
{
    // The report points at the failing token's first unit that is not a blank.
    const bool strict = (fOptions & kStrict) != 0;
    const UniChar* at = fTokenStart;
    while (at != fTextEnd && *at < 33 && (!strict || IsStrictBlank(*at)))
    {
        ++at;
    }
    int32_t lineFeeds = 0;
    int32_t returns = 0;
    const UniChar* lastLineFeed = nullptr;
    const UniChar* lastReturn = nullptr;
    for (const UniChar* unit = fTextStart; unit != at; ++unit)
    {
        if (*unit == u'\n')
        {
            ++lineFeeds;
            lastLineFeed = unit;
        }
        else if (*unit == u'\r')
        {
            ++returns;
            lastReturn = unit;
        }
    }
    const UniChar* lastBreak = lineFeeds > returns ? lastLineFeed : lastReturn;
    const UniChar* lineFirst = lastBreak == nullptr ? fTextStart : lastBreak + 1;
    auto* error = new VErrorBase(VE_JSON_MALFORMED);
    VString source = fSourceName;
    // A set source name is followed by ", " in the report.
    if (!source.IsEmpty())
    {
        source.AppendCString(", ");
    }
    error->SetString(CVSTR_struct(kParamSource), source);
    error->SetLong(CVSTR_struct(kParamLine), 1 + std::max(lineFeeds, returns));
    error->SetLong(CVSTR_struct(kParamPosition), 1 + static_cast<int32_t>(at - lineFirst));
    _PushRetainedError(error);
    return VE_JSON_MALFORMED;
}

VError VJSONImporter::_ThrowErrorInvalidToken(std::u16string_view inFound, const char16_t* inExpected)
{
    // Unless quiet, two reports: the invalid token, or an unexpected end when nothing was found,
    // with what was expected, then the malformed error with the position.
    if ((fOptions & kQuiet) == 0)
    {
        auto* error = new VErrorBase(inFound.empty() ? VE_JSON_UNEXPECTED_END : VE_JSON_INVALID_TOKEN);
        error->SetString(CVSTR_struct(kParamFound), Borrowed(inFound));
        error->SetString(CVSTR_struct(kParamExpected), CVSTR_struct(inExpected));
        _PushRetainedError(error);
        _ThrowErrorMalformed();
    }
    return VE_JSON_MALFORMED;
}

VError VJSONImporter::_ThrowErrorWithToken(VError inError, const char16_t* inToken)
{
    // A report naming the token, then the malformed error with the position, whose code is
    // returned.
    auto* error = new VErrorBase(inError);
    error->SetString(CVSTR_struct(kParamToken), CVSTR_struct(inToken));
    _PushRetainedError(error);
    return _ThrowErrorMalformed();
}

// The token's first unit that is not a blank, made visible; at the end of the text it is empty,
// which makes the report an unexpected end.
std::u16string VJSONImporter::_FoundAtTokenStart() const
{
    const bool strict = (fOptions & kStrict) != 0;
    const UniChar* at = fTokenStart;
    while (at != fTextEnd && *at < 33 && (!strict || IsStrictBlank(*at)))
    {
        ++at;
    }
    std::u16string found;
    if (at != fTextEnd)
    {
        AppendVisible(found, {reinterpret_cast<const char16_t*>(at), 1});
    }
    return found;
}

std::u16string VJSONImporter::_FoundToken(JsonToken inToken) const
{
    std::u16string found;
    // Bare words and numbers show their own text; quoted strings and punctuation show the token's
    // fixed text, so a misplaced string shows a quote.
    if (inToken == jsonString && !fTokenIsString)
    {
        AppendVisible(found,
                      {reinterpret_cast<const char16_t*>(fTokenUnits), static_cast<size_t>(fTokenLength)});
    }
    else
    {
        found = GetTokenText(inToken);
    }
    return found;
}

// ---- The value's entry ----

VError VJSONValue::ParseFromString(const VString& inText, bool inDates, bool inMarkedDatesOnly)
{
    uint32_t options = 0;
    // inDates chooses date reading: marked-only dates, or "!!"-marked dates together with ISO
    // dates.
    if (inDates)
    {
        options = inMarkedDatesOnly ? VJSONImporter::kMarkedDates | VJSONImporter::kMarkedDatesOnly
                                    : VJSONImporter::kMarkedDates | VJSONImporter::kISODates;
    }
    return VJSONImporter::ParseString(inText, *this, options);
}

} // namespace zorn
