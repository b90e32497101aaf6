// References ("$ref") resolved throughout JSON text on arbitrary input (valid UTF-8 as text,
// anything else two bytes a UTF-16 unit), with patch off and on, without a file layer (a document
// part names no file). Oracles:
// - nothing breaks and nothing stalls at any size or depth (the sanitizers and the fuzzer's time
//   limit watch): each reference is followed once in a run, patch merges are capped, and the
//   nesting of references through pointers holds the depth bound;
// - every failure is one of the resolver's records, of component "zorn" and with a code of its
//   own: 906 to 910, 913 (a document part), 100 (past the merge allowance), 108 (too deep);
// - a text without a "$ref" token is left as it was.
#include "fuzz/FuzzTasks.h"
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONErrors.h"
#include "toolbox/json/VJSONImporter.h"
#include "toolbox/json/VJSONPointerResolver.h"
#include "toolbox/json/VJSONValue.h"
#include "toolbox/kernel/errors/VErrorContext.h"

#include <cstdint>

using namespace zorn;
using zorn::fuzz::Check;
using zorn::fuzz::StartTasks;

namespace
{

bool HasReferenceToken(const VString& inText)
{
    StErrorContextInstaller errors(false);
    VJSONImporter tokens(inText, 0);
    const VString name(reinterpret_cast<const UniChar*>(VJSONPointerResolver::sRefPropertyName));
    VString token;
    bool isString = false;
    VError error = VE_OK;
    while (tokens.GetNextJSONToken(token, &isString, &error) != jsonEnd)
    {
        if (token.EqualToStringRaw(name))
        {
            return true;
        }
    }
    return false;
}

bool IsResolverCode(int inCode)
{
    return (inCode >= 906 && inCode <= 910) || inCode == 913 || inCode == 100 || inCode == 108;
}

// The value's compact text (an error, such as a cycle the resolution made, writes nothing).
VString TextOf(const VJSONValue& inValue)
{
    StErrorContextInstaller errors(false);
    VString text;
    inValue.Stringify(text, 1);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartTasks();
    const VString text = zorn::fuzz::TextOfInput(data, size);
    const bool hasReference = HasReferenceToken(text);
    for (bool patch : {false, true})
    {
        VJSONValue document;
        {
            StErrorContextInstaller errors(false);
            if (VJSONImporter::ParseString(text, document, 0) != VE_OK)
            {
                return 0;
            }
        }
        const VString before = TextOf(document);
        VJSONPointerResolver resolver(document, nullptr, nullptr, nullptr);
        resolver.ResolveRecursively(document, patch, nullptr);
        if (VJSONArray* errors = resolver.GetErrors())
        {
            Check(hasReference);
            for (const VJSONValue& record : errors->GetElements())
            {
                Check(IsResolverCode(static_cast<int>(record.GetProperty(VString("code")).GetNumber())));
                VString component;
                record.GetProperty(VString("component")).GetString(component);
                Check(component.EqualToUSASCIICString("zorn"));
            }
        }
        if (!hasReference)
        {
            Check(TextOf(document).EqualToStringRaw(before));
        }
    }
    return 0;
}
