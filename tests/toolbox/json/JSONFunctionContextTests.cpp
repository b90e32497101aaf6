// Function contexts: parameters numbered from 1, the typed accessors with their errors and
// fallbacks, and a child context forwarding parameters and results to its parent.
#include "tests/toolbox/json/JSONTestSupport.h"
#include "tests/toolbox/kernel/TaskTestSupport.h"
#include "toolbox/json/IJSONFunctionContext.h"
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/kernel/errors/VErrorContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace zorn;
using namespace zorn::test;

namespace
{

class JSONFunctionContext : public TaskManagerTest
{
};

std::vector<VJSONValue> Params()
{
    return {VJSONValue(Str("text")),      VJSONValue(-2.75),
            VJSONValue(JSON_true),        MakeObject({{"a", VJSONValue(1.0)}}),
            MakeArray({VJSONValue(1.0)}), VJSONValue(JSON_null)};
}

TEST_F(JSONFunctionContext, ParametersAreNumberedFromOne)
{
    std::vector<VJSONValue> params = Params();
    // Only the third constructor argument, a pointer to params, is set. The identity check below
    // shows that parameter objects are shared with that vector, so params must outlive the
    // context.
    VJSONFunctionContext context(nullptr, nullptr, &params, nullptr, nullptr);
    EXPECT_EQ(context.GetParamCount(), 6);
    // Numbering runs from 1 to GetParamCount(). Index 0, a negative index and 7 (one past the
    // sixth and last parameter) all give undefined rather than failing.
    EXPECT_TRUE(context.GetParam(0).IsUndefined());
    EXPECT_TRUE(context.GetParam(7).IsUndefined());
    EXPECT_TRUE(context.GetParam(-1).IsUndefined());
    EXPECT_EQ(TextOf(context.GetParam(1)), u"text");
    // Parameter 4 is params[3], the object {a:1}. The two object pointers are compared, not their
    // contents.
    EXPECT_EQ(context.GetParam(4).GetObject(), params[3].GetObject()) << "objects are shared, not copied";

    // With a null parameter vector the count is 0, so any index gives undefined.
    VJSONFunctionContext none(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(none.GetParamCount(), 0);
    EXPECT_TRUE(none.GetParam(1).IsUndefined());
    // list is first pointed at params so the next call visibly overwrites it: with no parameters
    // the call answers Done and sets the list to null.
    std::vector<VJSONValue>* list = &params;
    EXPECT_EQ(none.GetParametersAsJSONValues(&list), eJSONStatusDone);
    EXPECT_EQ(list, nullptr);
    // GetParameterList answers NotHandled on the same empty context where the call above answered
    // Done.
    EXPECT_EQ(none.GetParameterList(nullptr, nullptr, nullptr, nullptr), eJSONStatusNotHandled);
}

TEST_F(JSONFunctionContext, TypedAccessorsRaiseTheirErrorAndReturnTheFallback)
{
    // Each row makes one accessor call on a fresh context. fError is the last error the error
    // context must hold afterwards.
    struct Row
    {
        const char* fWhat;
        VError fError; // VE_OK: accepted
        std::function<void(IJSONFunctionContext&)> fCheck;
    };
    // Rows index into Params(): 1 the string "text", 2 the number -2.75, 3 true, 4 the object, 5
    // the array, 6 null. "long truncates toward zero" turns -2.75 into -2, where flooring would
    // give -3. The string row accepts NaN or 0, but must still raise the number-expected error.
    std::vector<Row> rows = {
        {"number", VE_OK, [](IJSONFunctionContext& c) { EXPECT_EQ(c.GetNumberParam(2), -2.75); }},
        {"long truncates toward zero", VE_OK,
         [](IJSONFunctionContext& c) { EXPECT_EQ(c.GetLongParam(2), -2); }},
        {"number from a string: its conversion", VE_JSON_NUMBER_PARAM_EXPECTED,
         [](IJSONFunctionContext& c)
         { EXPECT_TRUE(std::isnan(c.GetNumberParam(1)) || c.GetNumberParam(1) == 0); }},
        {"optional number present", VE_OK,
         [](IJSONFunctionContext& c)
         {
             double n = 0;
             EXPECT_TRUE(c.GetNumberOptParam(2, &n));
             EXPECT_EQ(n, -2.75);
         }},
        {"optional number missing: no error", VE_OK,
         [](IJSONFunctionContext& c)
         {
             // n starts at 5 so the row proves that a missing optional parameter leaves the output
             // alone. GetParametersValid still reads false afterwards, although no error is
             // raised.
             double n = 5;
             EXPECT_FALSE(c.GetNumberOptParam(9, &n));
             EXPECT_EQ(n, 5);
             EXPECT_FALSE(c.GetParametersValid());
         }},
        {"optional number of another type", VE_JSON_NUMBER_PARAM_EXPECTED,
         [](IJSONFunctionContext& c)
         {
             // Parameter 3 is a bool, so the optional accessor returns false, and unlike the
             // missing case above it raises the number-expected error.
             double n = 0;
             EXPECT_FALSE(c.GetNumberOptParam(3, &n));
         }},
        {"bool", VE_OK, [](IJSONFunctionContext& c) { EXPECT_TRUE(c.GetBoolParam(3)); }},
        {"bool from a string: whether it has a buffer", VE_JSON_BOOL_PARAM_EXPECTED,
         [](IJSONFunctionContext& c) { EXPECT_TRUE(c.GetBoolParam(1)); }},
        {"bool from null", VE_JSON_BOOL_PARAM_EXPECTED,
         [](IJSONFunctionContext& c) { EXPECT_FALSE(c.GetBoolParam(6)); }},
        {"string", VE_OK, [](IJSONFunctionContext& c) { EXPECT_EQ(Text(c.GetStringParam(1)), u"text"); }},
        {"string from a number: empty", VE_JSON_STRING_PARAM_EXPECTED,
         [](IJSONFunctionContext& c) { EXPECT_TRUE(c.GetStringParam(2).IsEmpty()); }},
        {"object", VE_OK, [](IJSONFunctionContext& c) { EXPECT_NE(c.GetObjectParam(4), nullptr); }},
        {"object from an array: null", VE_JSON_OBJECT_PARAM_EXPECTED,
         [](IJSONFunctionContext& c) { EXPECT_EQ(c.GetObjectParam(5), nullptr); }},
        {"array", VE_OK, [](IJSONFunctionContext& c) { EXPECT_NE(c.GetArrayParam(5), nullptr); }},
        {"array from an object: null", VE_JSON_OBJECT_PARAM_EXPECTED,
         [](IJSONFunctionContext& c) { EXPECT_EQ(c.GetArrayParam(4), nullptr); }},
        {"optional blob missing", VE_OK,
         [](IJSONFunctionContext& c) { EXPECT_EQ(c.GetBlobParam(4, true).fFound, 0u); }},
        {"blob from a plain object", VE_JSON_OBJECT_PARAM_EXPECTED,
         [](IJSONFunctionContext& c) { EXPECT_EQ(c.GetBlobParam(4, false).fFound, 0u); }},
    };
    // Each row builds its own parameters, context and error context, so one row's raised error or
    // cleared valid flag cannot carry over into the next row.
    for (const Row& row : rows)
    {
        std::vector<VJSONValue> params = Params();
        VJSONFunctionContext context(nullptr, nullptr, &params, nullptr, nullptr);
        StErrorContextInstaller errors;
        row.fCheck(context);
        EXPECT_EQ(errors.GetLastError(), row.fError) << row.fWhat;
        // A raised error must also clear GetParametersValid. Rows with VE_OK skip this check,
        // since the missing-optional row shows the flag can read false without any error.
        if (row.fError != VE_OK)
        {
            EXPECT_FALSE(context.GetParametersValid()) << row.fWhat;
        }
    }
}

TEST_F(JSONFunctionContext, AChildForwardsParametersAndResultToItsParent)
{
    std::vector<VJSONValue> params = Params();
    int base = 0;
    // The fourth constructor argument, &base, is what GetBaseContext returns. The child below
    // reports the same pointer through its parent.
    VJSONFunctionContext parent(nullptr, nullptr, &params, &base, nullptr);
    VJSONValue own = MakeObject({});
    // The child gets its own this object and a pointer to the parent. Parameters, base context and
    // results come from the parent, while the this object and the result-expected flag stay the
    // child's own.
    VJSONFunctionContext child(own.GetObject(), nullptr, &parent);
    child.SetResultIsExpected(false);

    EXPECT_EQ(child.GetThisObject(), own.GetObject()) << "the this object stays local";
    EXPECT_EQ(child.GetBaseContext(), &base);
    EXPECT_EQ(child.GetParamCount(), 6) << "the parent's parameters";
    EXPECT_EQ(child.GetNumberParam(2), -2.75);
    EXPECT_FALSE(child.GetResultIsExpected());
    EXPECT_TRUE(parent.GetResultIsExpected());

    // The child's SetResult stores into the parent, so both contexts read 42 back. Through a
    // parent the stored kind becomes kResultKindJSON instead of the 9 passed in.
    child.SetResult(VJSONValue(42.0), 9);
    VJSONValue result;
    parent.GetResult(result);
    EXPECT_EQ(result.GetNumber(), 42.0);
    EXPECT_EQ(parent.GetResultLegacyValueKind(), IJSONFunctionContext::kResultKindJSON)
        << "kind 5 through a parent";
    child.GetResult(result);
    EXPECT_EQ(result.GetNumber(), 42.0);

    // Set directly on a context that has no parent, the kind passed in is stored as given.
    parent.SetResult(VJSONValue(1.0), 9);
    EXPECT_EQ(parent.GetResultLegacyValueKind(), 9) << "without a parent the kind is kept";
}

// A function object's implementation that records the call it received and answers with the text
// of its parameters, comma-separated.
class RecordingFunction : public IJSONObject
{
public:
    // Records the function object, the this object, the base context and the language context it
    // was called with. It then joins the text of parameters 1 through GetParamCount() with commas:
    // "from" and "array" give "from,array". It returns fStatus, so rows can make the call fail.
    EJSONStatus IJSON_CallAsFunction(const VJSONObject* inObject, IJSONFunctionContext* ioContext) override
    {
        fFunction = inObject;
        fThis = ioContext->GetThisObject();
        fBase = ioContext->GetBaseContext();
        fLanguage = ioContext->GetLanguageContext();
        std::u16string texts;
        for (int i = 1; i <= ioContext->GetParamCount(); ++i)
        {
            // The comma goes before every parameter but the first, so a call with no parameters
            // produces the empty text.
            texts += (i > 1 ? u"," : u"") + TextOf(ioContext->GetParam(i));
        }
        ioContext->SetResult(VJSONValue(VString(reinterpret_cast<const UniChar*>(texts.c_str()))));
        return fStatus;
    }

    // What the next call returns. CallingAFunctionObjectBuildsItsContext sets it per row to show
    // that a failing status still hands back the result.
    EJSONStatus fStatus = eJSONStatusDone;
    const VJSONObject* fFunction = nullptr;
    const VJSONObject* fThis = nullptr;
    void* fBase = nullptr;
    VDBLanguageContext* fLanguage = nullptr;
};

TEST_F(JSONFunctionContext, CallingAFunctionObjectBuildsItsContext)
{
    VRefPtr<RecordingFunction> implementation(new RecordingFunction(), true);
    // Calling this object as a function dispatches to the implementation, and the object itself
    // arrives as inObject (checked below against function.Get()).
    VRefPtr<VJSONObject> function(new VJSONObject(implementation.Get()), true);
    VJSONValue self = MakeObject({});
    VJSONValue array = MakeArray({VJSONValue(Str("from")), VJSONValue(Str("array"))});
    std::vector<VJSONValue> values = {VJSONValue(Str("from")), VJSONValue(Str("values"))};
    // The contexts are opaque: two distinct addresses stand for them.
    int base = 0;
    int languageSlot = 0;
    auto* language = reinterpret_cast<VDBLanguageContext*>(&languageSlot);
    struct Row
    {
        const char* fWhat;
        const VJSONArray* fArguments;
        std::vector<VJSONValue>* fValues;
        EJSONStatus fStatus;
        const char16_t* fResult;
    };
    // When both an array and a value list are given, the value list supplies the parameters. The
    // failing row still expects the joined text in the result slot.
    const Row rows[] = {
        {"an array's elements", array.GetArray(), nullptr, eJSONStatusDone, u"from,array"},
        {"a list of values", nullptr, &values, eJSONStatusDone, u"from,values"},
        {"both: the values", array.GetArray(), &values, eJSONStatusDone, u"from,values"},
        {"no arguments", nullptr, nullptr, eJSONStatusDone, u""},
        {"a failed call still hands its result back", array.GetArray(), nullptr, eJSONStatusFailed,
         u"from,array"},
    };
    for (const Row& row : rows)
    {
        implementation->fStatus = row.fStatus;
        // Clears the recorded pointers so a row cannot pass on values left over from the previous
        // call.
        implementation->fFunction = implementation->fThis = nullptr;
        // The slot starts at 7, so each row shows the call replaced it.
        VJSONValue result(7.0);
        EXPECT_EQ(
            function->CallAsFunction(self.GetObject(), row.fArguments, row.fValues, result, &base, language),
            row.fStatus)
            << row.fWhat;
        EXPECT_EQ(TextOf(result), row.fResult) << row.fWhat;
        EXPECT_EQ(implementation->fFunction, function.Get()) << row.fWhat;
        EXPECT_EQ(implementation->fThis, self.GetObject()) << row.fWhat;
        EXPECT_EQ(implementation->fBase, &base) << row.fWhat;
        EXPECT_EQ(implementation->fLanguage, language) << row.fWhat;
    }

    // Without an implementation: not handled, and the result slot is left alone.
    VJSONValue result(7.0);
    EXPECT_EQ(self.GetObject()->CallAsFunction(nullptr, array.GetArray(), nullptr, result, nullptr, nullptr),
              eJSONStatusNotHandled);
    EXPECT_EQ(result.GetNumber(), 7.0);
}

} // namespace
