/*
 * Implements the base of a command-line option: it keeps the names, description and value flag
 * given at construction, and builds the option's display name and its one-line invalid-value
 * error. AppendFullName feeds PrintInvalidValue, which formats the line and hands it to the
 * parser's PrintArgumentError, returning what that call returns.
 */
#include "toolbox/process/VOptionBase.h"

#include "toolbox/process/VCommandLineParser.h"

namespace zorn
{

namespace
{

// Longer values are cut to this many characters in error lines.
constexpr int32_t kShownValueLength = 80;

} // namespace

VOptionBase::VOptionBase(UniChar inShortName, const VString& inLongName, const VString& inDescription,
                         bool inTakesValue)
    : fShortName(inShortName), fLongName(inLongName), fDescription(inDescription), fTakesValue(inTakesValue)
{
}

VOptionBase::~VOptionBase() = default;

int32_t VOptionBase::AppendArgument(VCommandLineParser& /*inParser*/, const VString& /*inValue*/)
{
    // Not 0, so a value handed to an option that does not override this counts as not taken, and
    // the parse stops.
    return 1;
}

void VOptionBase::SetFlag() {}

bool VOptionBase::AppendFullName(VString& ioText) const
{
    if (HasShortName())
    {
        ioText.AppendUniChar(u'-');
        ioText.AppendUniChar(fShortName);
        if (!fLongName.IsEmpty())
        {
            ioText.AppendCString(", ");
        }
    }
    if (!fLongName.IsEmpty())
    {
        ioText.AppendCString("--");
        ioText.AppendString(fLongName);
    }
    return HasShortName() || !fLongName.IsEmpty();
}

int32_t VOptionBase::PrintInvalidValue(VCommandLineParser& inParser, const VString& inValue,
                                       const char* inExpected) const
{
    VString line("invalid value for argument '");
    // Nothing appended means neither a short nor a long name, as with paragraph markers.
    if (!AppendFullName(line))
    {
        line.AppendCString("<anonymous>");
    }
    line.AppendCString("' got ");
    if (inValue.IsEmpty())
    {
        line.AppendCString("empty value");
    }
    else
    {
        line.AppendUniChar(u'"');
        // For example, a 100-character value shows its first 80 characters, then "...", inside the
        // quotes.
        if (inValue.GetLength() > kShownValueLength)
        {
            VString shown(inValue);
            shown.Truncate(kShownValueLength, true);
            line.AppendString(VCommandLineParser::ShownText(shown));
            line.AppendCString("...");
        }
        else
        {
            line.AppendString(VCommandLineParser::ShownText(inValue));
        }
        line.AppendUniChar(u'"');
    }
    line.AppendUniChar(u' ');
    line.AppendCString(inExpected);
    return inParser.PrintArgumentError(line);
}

} // namespace zorn
