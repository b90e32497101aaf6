/*
 * Implements the collator operations that need no locale data: a fallback collator that orders
 * UTF-16 code units as numbers, begins-with and ends-with built on FindString and
 * ReversedFindString, and "like" matching against a pattern with a wild character. When
 * fAsciiFastPath is set, inputs made only of plain ASCII are decided by the local helpers, which
 * fold a–z to A–Z unless inDiacritical is set, instead of by the virtual collation calls.
 * CompareString_Like chooses between two matchers by kOptionWildCharOnlyAtEnds: one honours a wild
 * character only as the first or last unit, the other matches piece by piece. EqualString_Like
 * tries the ASCII matcher first. Callers read FindString and ReversedFindString results as 1-based
 * positions, with 0 meaning not found.
 */
#include "toolbox/kernel/locale/VCollator.h"

#include "toolbox/kernel/strings/VString.h"

#include <algorithm>
#include <cstring>

namespace zorn
{

namespace
{

// Units that the ASCII path of "like" equality handles itself: TAB, LF, VT, FF and the printable
// range. Other controls are ignorable in collation, CR followed by LF is one character to the
// search (a match may not start or end between them), and DEL and everything above 127 need the
// collation rules: texts holding them take the general path.
bool IsPlainAscii(UniChar inUnit)
{
    return (inUnit >= 9 && inUnit <= 12) || (inUnit >= 32 && inUnit <= 126);
}

UniChar FoldAscii(UniChar inUnit, bool inDiacritical)
{
    // Only the lowercase letters a–z fold, and only without inDiacritical: then 'q' equals 'Q'.
    // With inDiacritical set, units compare exactly.
    return !inDiacritical && inUnit >= 'a' && inUnit <= 'z' ? static_cast<UniChar>(inUnit - 'a' + 'A')
                                                            : inUnit;
}

bool SameAscii(UniChar inA, UniChar inB, bool inDiacritical)
{
    return FoldAscii(inA, inDiacritical) == FoldAscii(inB, inDiacritical);
}

bool AsciiEqual(const UniChar* inA, int32_t inLengthA, const UniChar* inB, int32_t inLengthB,
                bool inDiacritical)
{
    // Texts of different lengths never match, since each unit is compared only with the unit at
    // the same position.
    if (inLengthA != inLengthB)
    {
        return false;
    }
    for (int32_t i = 0; i < inLengthA; ++i)
    {
        if (!SameAscii(inA[i], inB[i], inDiacritical))
        {
            return false;
        }
    }
    return true;
}

// 0-based position of the first occurrence of the pattern, or -1.
int32_t AsciiFind(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern,
                  int32_t inPatternLength, bool inDiacritical)
{
    // Tries every start in turn. An empty pattern matches at 0, because comparing zero units gives
    // true; a pattern longer than the text gives -1.
    for (int32_t at = 0; at + inPatternLength <= inTextLength; ++at)
    {
        if (AsciiEqual(inText + at, inPatternLength, inPattern, inPatternLength, inDiacritical))
        {
            return at;
        }
    }
    return -1;
}

// "Like" equality of plain ASCII texts, the same answers as the collated rules give for them
// under a collation that orders ASCII by its units.
bool AsciiLike(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern, int32_t inPatternLength,
               UniChar inWild, bool inDiacritical, bool inOnlyAtEnds)
{
    if (inOnlyAtEnds)
    {
        bool first = inPatternLength > 0 && inPattern[0] == inWild;
        bool last = inPatternLength > 0 && inPattern[inPatternLength - 1] == inWild;
        // A pattern of only "%" or "%%" (where % is the wild character) matches any text. A single
        // wild unit is both first and last, so it counts here too.
        if (first && last && inPatternLength <= 2)
        {
            return true;
        }
        const UniChar* core = inPattern + (first ? 1 : 0);
        // Example: "%ab%" gives the core "ab" with coreLength 2.
        int32_t coreLength = inPatternLength - (first ? 1 : 0) - (last ? 1 : 0);
        if (first && last)
        {
            return AsciiFind(inText, inTextLength, core, coreLength, inDiacritical) >= 0;
        }
        if (last)
        {
            // A trailing wild character only: the core must begin the text, so "ab%" matches
            // "abc".
            return coreLength <= inTextLength &&
                   AsciiEqual(inText, coreLength, core, coreLength, inDiacritical);
        }
        if (first)
        {
            // A leading wild character only: the core must end the text.
            return coreLength <= inTextLength && AsciiEqual(inText + inTextLength - coreLength, coreLength,
                                                            core, coreLength, inDiacritical);
        }
        // No wild character at either end: the whole text must equal the pattern, and a wild
        // character in the middle is compared as an ordinary unit.
        return AsciiEqual(inText, inTextLength, core, coreLength, inDiacritical);
    }

    // Wild characters anywhere: the usual backtracking match, where only the latest wild
    // character needs to be retried.
    int32_t t = 0;
    int32_t p = 0;
    // starP is the pattern position of the latest wild character (-1 before any); starT is the
    // text position where that wild character's share of the text currently ends.
    int32_t starP = -1;
    int32_t starT = 0;
    while (t < inTextLength)
    {
        if (p < inPatternLength && inPattern[p] == inWild)
        {
            starP = p++;
            starT = t;
        }
        else if (p < inPatternLength && SameAscii(inPattern[p], inText[t], inDiacritical))
        {
            ++p;
            ++t;
        }
        else if (starP >= 0)
        {
            // A mismatch after a wild character lets it take one more text unit and retries the
            // pattern from just after it. Trace of "a%c" against "abc": 'a' matches; the wild is
            // recorded at t=1; 'c' fails against 'b'; retry at t=2; 'c' matches; p reaches 3, so
            // the match succeeds.
            p = starP + 1;
            t = ++starT;
        }
        else
        {
            return false;
        }
    }
    // Wild characters left at the pattern's end match the empty rest of the text.
    while (p < inPatternLength && inPattern[p] == inWild)
    {
        ++p;
    }
    return p == inPatternLength;
}

// Collation by code units, for the time when no international manager is reachable.
class VCollator_binary final : public VCollator
{
public:
    // The ASCII fast path stays off: it would fold a–z when inDiacritical is false, while this
    // collator's own methods ignore inDiacritical and compare units exactly.
    VCollator_binary() : VCollator(0, false) {}

    CompareResult CompareString(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern,
                                int32_t inPatternLength, bool /*inDiacritical*/) const override
    {
        // Compares unit by unit; when one text is a prefix of the other, the shorter is smaller,
        // so "ab" < "abc".
        int32_t common = std::min(inTextLength, inPatternLength);
        for (int32_t i = 0; i < common; ++i)
        {
            if (inText[i] != inPattern[i])
            {
                return inText[i] < inPattern[i] ? CR_SMALLER : CR_BIGGER;
            }
        }
        return inTextLength == inPatternLength ? CR_EQUAL
                                               : (inTextLength < inPatternLength ? CR_SMALLER : CR_BIGGER);
    }

    bool EqualString(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern,
                     int32_t inPatternLength, bool inDiacritical) const override
    {
        return CompareString(inText, inTextLength, inPattern, inPatternLength, inDiacritical) == CR_EQUAL;
    }

    int32_t FindString(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern,
                       int32_t inPatternLength, bool /*inDiacritical*/,
                       int32_t* outFoundLength) const override
    {
        // An empty text finds nothing, not even an empty pattern. An empty pattern is found at
        // position 1 of any other text.
        int32_t found = 0;
        if (inTextLength > 0)
        {
            found = inPatternLength <= 0
                        ? 1
                        : VString::FindRawString(inText, inTextLength, inPattern, inPatternLength);
        }
        if (outFoundLength != nullptr)
        {
            *outFoundLength = found > 0 ? std::max(inPatternLength, 0) : 0;
        }
        return found;
    }

    int32_t ReversedFindString(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern,
                               int32_t inPatternLength, bool /*inDiacritical*/,
                               int32_t* outFoundLength) const override
    {
        int32_t found = 0;
        if (inTextLength > 0 && inPatternLength <= 0)
        {
            found = 1;
        }
        else if (inTextLength > 0)
        {
            // Scans back from the last start where the pattern fits and stops at the first hit,
            // giving at + 1. For example, "ab" in "abab" gives 3. A pattern longer than the text
            // gives a negative start, so the loop never runs and the result is 0.
            for (int32_t at = inTextLength - inPatternLength; at >= 0 && found == 0; --at)
            {
                if (std::memcmp(inText + at, inPattern,
                                static_cast<size_t>(inPatternLength) * sizeof(UniChar)) == 0)
                {
                    found = at + 1;
                }
            }
        }
        if (outFoundLength != nullptr)
        {
            *outFoundLength = found > 0 ? std::max(inPatternLength, 0) : 0;
        }
        return found;
    }

    VCollator* Clone() const override { return new VCollator_binary(*this); }

    void GetStringComparisonAlgorithmSignature(VString& outSignature) const override
    {
        outSignature.FromCString("binary");
    }
};

} // namespace

VCollator::VCollator(uint32_t inDialectCode, bool inAsciiFastPath)
    : fDialectCode(inDialectCode), fAsciiFastPath(inAsciiFastPath)
{
}

VCollator* VCollator::GetBinaryCollator()
{
    // Never released: collated operations may run during static destruction.
    static VCollator* const sBinary = new VCollator_binary();
    return sBinary;
}

bool VCollator::_AsciiEdgeMatch(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern,
                                int32_t inPatternLength, bool inDiacritical, bool inAtEnd,
                                bool& outMatches) const
{
    // Returns false, leaving outMatches untouched, when the fast path is off, the pattern is empty
    // or the pattern is longer than the text. The caller then uses the collated search.
    if (!fAsciiFastPath || inPatternLength <= 0 || inTextLength < inPatternLength)
    {
        return false;
    }
    const UniChar* edge = inAtEnd ? inText + inTextLength - inPatternLength : inText;
    // The unit beside the edge must be plain too: it then cannot join the edge's last (first)
    // unit in one character or one match, and being one collation element of its own it cannot
    // be part of a match of the pattern's collation elements either.
    const bool besidePlain = inAtEnd ? edge == inText || IsPlainAscii(edge[-1])
                                     : inTextLength == inPatternLength || IsPlainAscii(edge[inPatternLength]);
    // Every unit of the pattern and of the text edge must be plain too. A combining accent just
    // after "ab" in "abé…", for instance, sends the case to the collated path.
    if (!besidePlain || !std::all_of(inPattern, inPattern + inPatternLength, IsPlainAscii) ||
        !std::all_of(edge, edge + inPatternLength, IsPlainAscii))
    {
        return false;
    }
    // Returning true means the case is decided here, and outMatches holds the answer.
    outMatches = AsciiEqual(edge, inPatternLength, inPattern, inPatternLength, inDiacritical);
    return true;
}

bool VCollator::BeginsWithString(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern,
                                 int32_t inPatternLength, bool inDiacritical, int32_t* outLength) const
{
    int32_t length = 0;
    // An empty pattern begins every text, with matched length 0.
    bool begins = inPatternLength <= 0;
    if (!begins &&
        _AsciiEdgeMatch(inText, inTextLength, inPattern, inPatternLength, inDiacritical, false, begins))
    {
        // On the fast path, the matched text length equals the pattern length, since plain units
        // match one for one.
        length = begins ? inPatternLength : 0;
    }
    else if (!begins)
    {
        // The text begins with the pattern only when its first occurrence is at position 1. The
        // length is whatever FindString reports for the matched text.
        begins = FindString(inText, inTextLength, inPattern, inPatternLength, inDiacritical, &length) == 1;
    }
    if (outLength != nullptr)
    {
        *outLength = begins ? length : 0;
    }
    return begins;
}

bool VCollator::EndsWithString(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern,
                               int32_t inPatternLength, bool inDiacritical, int32_t* outLength) const
{
    bool ends = inPatternLength <= 0;
    int32_t length = 0;
    if (!ends && _AsciiEdgeMatch(inText, inTextLength, inPattern, inPatternLength, inDiacritical, true, ends))
    {
        length = ends ? inPatternLength : 0;
    }
    else if (!ends)
    {
        // On the general path, the last occurrence alone does not prove the match reaches the
        // text's end, so EqualString checks the text from there to the end against the pattern.
        // The length is the number of units from that occurrence to the end.
        int32_t found =
            ReversedFindString(inText, inTextLength, inPattern, inPatternLength, inDiacritical, nullptr);
        if (found > 0)
        {
            int32_t at = found - 1;
            ends = EqualString(inText + at, inTextLength - at, inPattern, inPatternLength, inDiacritical);
            length = ends ? inTextLength - at : 0;
        }
    }
    if (outLength != nullptr)
    {
        *outLength = length;
    }
    return ends;
}

CompareResult VCollator::CompareString_Like(const UniChar* inText, int32_t inTextLength,
                                            const UniChar* inPattern, int32_t inPatternLength,
                                            bool inDiacritical) const
{
    if ((fOptions & kOptionWildCharOnlyAtEnds) != 0)
    {
        return _CompareString_Like_IgnoreWildCharInMiddle(inText, inTextLength, inPattern, inPatternLength,
                                                          inDiacritical);
    }
    return _CompareString_Like_SupportWildCharInMiddle(inText, inTextLength, inPattern, inPatternLength,
                                                       inDiacritical);
}

bool VCollator::EqualString_Like(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern,
                                 int32_t inPatternLength, bool inDiacritical) const
{
    if (fAsciiFastPath)
    {
        UniChar wild = fWildChar;
        // Every text unit must be plain, and every pattern unit plain or the wild character.
        // Negative lengths count as empty.
        bool plain = std::all_of(inText, inText + std::max(inTextLength, 0), IsPlainAscii) &&
                     std::all_of(inPattern, inPattern + std::max(inPatternLength, 0),
                                 [wild](UniChar inUnit) { return inUnit == wild || IsPlainAscii(inUnit); });
        if (plain)
        {
            return AsciiLike(inText, std::max(inTextLength, 0), inPattern, std::max(inPatternLength, 0), wild,
                             inDiacritical, (fOptions & kOptionWildCharOnlyAtEnds) != 0);
        }
    }
    // Otherwise the full collated comparison decides, and only equality counts.
    return CompareString_Like(inText, inTextLength, inPattern, inPatternLength, inDiacritical) == CR_EQUAL;
}

bool VCollator::IsPatternCompatibleWithDichotomyAndDiacritics(const UniChar* inPattern,
                                                              int32_t inPatternLength) const
{
    for (int32_t i = 0; i < inPatternLength; ++i)
    {
        UniChar unit = inPattern[i];
        // Units in the hiragana, katakana and halfwidth katakana ranges.
        bool kana = (unit >= 0x3040 && unit <= 0x3094) || (unit >= 0x309D && unit <= 0x309E) ||
                    (unit >= 0x30A1 && unit <= 0x30FE) || (unit >= 0xFF65 && unit <= 0xFF9F);
        // A wild character is allowed only as the last unit: "ab%" passes, while "a%b" and "%ab"
        // do not.
        if (kana || (unit == fWildChar && i != inPatternLength - 1))
        {
            return false;
        }
    }
    return true;
}

CompareResult VCollator::_CompareString_Like_IgnoreWildCharInMiddle(const UniChar* inText,
                                                                    int32_t inTextLength,
                                                                    const UniChar* inPattern,
                                                                    int32_t inPatternLength,
                                                                    bool inDiacritical) const
{
    bool first = inPatternLength > 0 && inPattern[0] == fWildChar;
    bool last = inPatternLength > 0 && inPattern[inPatternLength - 1] == fWildChar;
    // Ordered by length alone: text "xyz" against pattern "%q" gives CR_BIGGER.
    CompareResult notFound = inTextLength > inPatternLength ? CR_BIGGER : CR_SMALLER;
    if (!first && !last)
    {
        // No wild character at either end: a plain collated comparison, with any middle wild
        // character taken literally.
        return CompareString(inText, inTextLength, inPattern, inPatternLength, inDiacritical);
    }
    if (first && last)
    {
        if (inPatternLength <= 2)
        {
            return CR_EQUAL;
        }
        // With both ends wild, the core between them, found anywhere in the text, means equal.
        return FindString(inText, inTextLength, inPattern + 1, inPatternLength - 2, inDiacritical, nullptr) >
                       0
                   ? CR_EQUAL
                   : notFound;
    }
    if (last)
    {
        // A matching prefix means equal; otherwise the order comes from comparing the text with
        // the pattern minus its trailing wild character.
        if (BeginsWithString(inText, inTextLength, inPattern, inPatternLength - 1, inDiacritical, nullptr))
        {
            return CR_EQUAL;
        }
        return CompareString(inText, inTextLength, inPattern, inPatternLength - 1, inDiacritical);
    }
    return EndsWithString(inText, inTextLength, inPattern + 1, inPatternLength - 1, inDiacritical, nullptr)
               ? CR_EQUAL
               : notFound;
}

CompareResult VCollator::_CompareString_Like_SupportWildCharInMiddle(const UniChar* inText,
                                                                     int32_t inTextLength,
                                                                     const UniChar* inPattern,
                                                                     int32_t inPatternLength,
                                                                     bool inDiacritical) const
{
    const UniChar wild = fWildChar;
    const UniChar* patternEnd = inPattern + std::max(inPatternLength, 0);
    const UniChar* piece = std::find(inPattern, patternEnd, wild);
    // A pattern without any wild character is a plain collated comparison.
    if (piece == patternEnd)
    {
        return CompareString(inText, inTextLength, inPattern, inPatternLength, inDiacritical);
    }

    // The piece before the first wild character must begin the text.
    int32_t textPos = 0;
    if (piece != inPattern)
    {
        int32_t length = 0;
        if (!BeginsWithString(inText, inTextLength, inPattern, static_cast<int32_t>(piece - inPattern),
                              inDiacritical, &length))
        {
            return CR_SMALLER;
        }
        // Later pieces are searched only after the text units that the leading piece matched.
        textPos = length;
    }

    for (;;)
    {
        // Runs of wild characters act as one: "a%%b" matches as "a%b" does.
        piece = std::find_if(piece, patternEnd, [wild](UniChar inUnit) { return inUnit != wild; });
        if (piece == patternEnd)
        {
            return CR_EQUAL; // a trailing wild character takes whatever text is left
        }
        const UniChar* pieceEnd = std::find(piece, patternEnd, wild);
        int32_t pieceLength = static_cast<int32_t>(pieceEnd - piece);
        const UniChar* rest = inText + textPos;
        int32_t restLength = inTextLength - textPos;
        int32_t length = 0;
        if (pieceEnd == patternEnd)
        {
            // The last piece must end the text: its last occurrence in what is left decides.
            int32_t found = ReversedFindString(rest, restLength, piece, pieceLength, inDiacritical, nullptr);
            if (found == 0)
            {
                return CR_SMALLER;
            }
            int32_t at = found - 1;
            // Example: pattern "a%bc" against "abcxbc". The prefix "a" takes 1 unit, the rest is
            // "bcxbc", the last "bc" there is at position 4, and "bc" from that point to the end
            // equals the piece, so the result is CR_EQUAL.
            return CompareString(rest + at, restLength - at, piece, pieceLength, inDiacritical) == CR_EQUAL
                       ? CR_EQUAL
                       : CR_SMALLER;
        }
        // A piece between two wild characters: its first occurrence after the previous match.
        int32_t found = FindString(rest, restLength, piece, pieceLength, inDiacritical, &length);
        if (found == 0)
        {
            return CR_SMALLER;
        }
        // Moves past the match: a piece found at position 3 with matched length 2 advances textPos
        // by 4.
        textPos += found - 1 + length;
        piece = pieceEnd;
    }
}

} // namespace zorn
