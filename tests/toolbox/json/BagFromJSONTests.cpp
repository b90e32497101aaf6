// JSON text read straight into value bags, and bags through JSON values and back.
#include "tests/StringTestSupport.h"
#include "tests/toolbox/kernel/TaskTestSupport.h"
#include "tests/toolbox/kernel/values/BagTestSupport.h"
#include "toolbox/json/StJSONNestingGuard.h"
#include "toolbox/json/VJSONImporter.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VJSONValue.h"
#include "toolbox/kernel/errors/VErrorBase.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/values/VScalarValues.h"
#include "toolbox/kernel/values/VTime.h"
#include "toolbox/kernel/values/VValueBag.h"

#include <gtest/gtest.h>

#include <string>

using namespace zorn;
using namespace zorn::test;

namespace
{

using Key = VValueBag::StKey;

// Fixture on TaskManagerTest whose two helpers carry every test below. Read parses a text into a
// bag and returns the error codes it pushed. JSON writes a bag back as text, so an expected bag is
// written as the text it should produce.
class BagFromJSON : public TaskManagerTest
{
protected:
    // The error codes pushed while reading, by number, space-separated.
    static std::string Read(const char* inText, VValueBag& ioBag, uint32_t inOptions = 0)
    {
        // The context is scoped to this call, so the list read below holds only the errors pushed
        // while this one text is imported. Codes from an earlier Read never show up in a later
        // result.
        StErrorContextInstaller errors;
        VJSONImporter importer(VString(inText), inOptions);
        // The import's own result is not looked at: a failure shows only as codes in the context.
        // A test that expects success therefore checks for an empty string.
        importer.JSONObjectToBag(ioBag);
        std::string codes;
        for (VErrorBase* error : errors.GetContext()->GetErrorList())
        {
            // Codes are joined in list order with single spaces. For example, errors 551 then 550
            // give "551 550", and no error at all gives "".
            codes += (codes.empty() ? "" : " ") + std::to_string(NumberOfVError(error->GetError()));
        }
        return codes;
    }
    // The bag's JSON text, the common way to compare bags here.
    static std::string JSON(const VValueBag& inBag)
    {
        VString text;
        // Options 0 gives the compact text, without spaces, that every expected string in this
        // file is written in.
        inBag.GetJSONString(text, 0);
        return Ascii(text);
    }
};

TEST_F(BagFromJSON, ReadsObjectsArraysAndScalars)
{
    // Each case is read into a fresh bag, must push no error, and must write back fJSON. Where
    // fJSON differs from fText, that difference is the conversion the case checks.
    struct Case
    {
        const char* fWhat;
        const char* fText;
        const char* fJSON; // the bag written back
    } cases[] = {
        {"nested objects keep the one-object marker", R"({"a":{"b":{"c":1}}})", R"({"a":{"b":{"c":1}}})"},
        {"arrays of objects", R"({"l":[{"x":1},{"x":2}]})", R"({"l":[{"x":1},{"x":2}]})"},
        {"array of one object stays an array", R"({"l":[{"x":1}]})", R"({"l":[{"x":1}]})"},
        {"arrays of scalars", R"({"s":["t",true,12,1.5]})", R"({"s":["t",true,12,1.5]})"},
        {"__CDATA is the character data", R"({"__CDATA":"text","a":"b"})", R"({"__CDATA":"text","a":"b"})"},
        {"lenient names and words", R"({a:1, b:word})", R"({"a":1,"b":"word"})"},
        {"empty object", "{}", "{}"},
        {"arrays inside arrays, empty ones too", R"({"m":[[1,[2,"x"]],[],{"o":[[true],{}]}]})",
         R"({"m":[[1,[2,"x"]],[],{"o":[[true],{}]}]})"},
        {"null is a string without text", R"({"a":null})", R"({"a":""})"},
        {"a repeated name takes the last value, as if seen once, at the end",
         R"({"a":1,"b":"x","c":"2024-03-05","a":null,"c":"x","b":2})", R"({"a":"","c":"x","b":2})"},
        {"a repeated date is a date, an impossible one the zero date",
         R"({"d":"x","d":"2024-03-35","e":"2024-03-05","e":"2024-03-06"})",
         R"({"d":"0000-00-00","e":"2024-03-06"})"},
    };
    for (const Case& c : cases)
    {
        // A new bag per case, so attributes left by one case cannot satisfy the next.
        Bag bag;
        EXPECT_EQ("", Read(c.fText, *bag)) << c.fWhat;
        // Trace of the repeated-name case: a, b, c, a, c, b is written back as a, c, b, the order
        // of each name's last occurrence, with the last values null→"", "x" and 2. In the date
        // case, "d" ends as a date even though its last text is impossible, and it is written as
        // the zero date.
        EXPECT_EQ(c.fJSON, JSON(*bag)) << c.fWhat;
    }
}

TEST_F(BagFromJSON, NumbersAreTypedByTheirText)
{
    Bag bag;
    ASSERT_EQ("", Read(R"({"i":12,"e":1e5,"E":2E-1,"r":1.5,"big":99999999999999999999,"n":-7})", *bag));
    int64_t integer = 0;
    double real = 0;
    EXPECT_TRUE(bag->GetLong8(Key("i"), integer));
    EXPECT_EQ(12, integer);
    // Attributes are indexed from 1 in the order read, so index 2 is "e": 1e5 is kept as a real
    // although its value is whole.
    const VValueSingle* value = bag->GetNthAttribute(2, nullptr);
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(VK_REAL, value->GetValueKind());
    EXPECT_TRUE(bag->GetReal(Key("e"), real));
    EXPECT_EQ(100000.0, real);
    EXPECT_TRUE(bag->GetReal(Key("E"), real));
    EXPECT_DOUBLE_EQ(0.2, real);
    // Index 5 is "big", twenty digits and beyond the int64 range, so it is read as a real and
    // compared with 1e20.
    EXPECT_EQ(VK_REAL, bag->GetNthAttribute(5, nullptr)->GetValueKind());
    EXPECT_TRUE(bag->GetReal(Key("big"), real));
    EXPECT_DOUBLE_EQ(1e20, real);
    EXPECT_TRUE(bag->GetLong8(Key("n"), integer));
    EXPECT_EQ(-7, integer);
    // Scalars in arrays follow the same rules.
    Bag list;
    ASSERT_EQ("", Read(R"({"a":[1e5, null]})", *list));
    VBagArray* elements = list->GetElements(Key("a"));
    ASSERT_NE(nullptr, elements);
    ASSERT_EQ(2, elements->GetCount());
    // Each array scalar becomes a child bag holding one attribute named ____FakeArrayElement;
    // elements are indexed from 1. The null at element 2 still leaves that attribute in place.
    EXPECT_TRUE(elements->GetNth(1)->GetReal(Key("____FakeArrayElement"), real));
    EXPECT_EQ(100000.0, real);
    EXPECT_TRUE(elements->GetNth(2)->AttributeExists(Key("____FakeArrayElement")));
}

TEST_F(BagFromJSON, Dates)
{
    VTime time;
    Bag iso;
    ASSERT_EQ("", Read(R"({"d":"2024-03-05","m":"!!2024-03-05!!"})", *iso));
    // Without options, the plain ISO text becomes a time and the text between the !! marks stays a
    // string.
    EXPECT_EQ(VK_TIME, iso->GetNthAttribute(1, nullptr)->GetValueKind());
    EXPECT_EQ(VK_STRING, iso->GetNthAttribute(2, nullptr)->GetValueKind());
    Bag marked;
    // With options 512 the test expects the two kinds swapped, and GetTime then succeeds on "m".
    ASSERT_EQ("", Read(R"({"d":"2024-03-05","m":"!!2024-03-05!!"})", *marked, 512));
    EXPECT_EQ(VK_STRING, marked->GetNthAttribute(1, nullptr)->GetValueKind());
    EXPECT_EQ(VK_TIME, marked->GetNthAttribute(2, nullptr)->GetValueKind());
    EXPECT_TRUE(marked->GetTime(Key("m"), time));
    EXPECT_TRUE(iso->GetTime(Key("d"), time));
}

TEST_F(BagFromJSON, SyntaxErrors)
{
    struct Case
    {
        const char* fText;
        const char* fCodes;
    } cases[] = {
        {R"({"a" 1})", "551 550"},    // missing ':'
        {R"({:1})", "551 550"},       // missing name
        {R"({"a":1,:2})", "551 550"}, // missing name after a member
        {R"([1])", "551 550"},        // not an object
        {R"({"a":})", "551 550"},     // no value
    };
    for (const Case& c : cases)
    {
        Bag bag;
        // Every malformed text in the table must push the same two codes, in the same order.
        EXPECT_EQ(c.fCodes, Read(c.fText, *bag)) << c.fText;
    }
    // Deep nesting is refused by the guard, never by a stack overflow.
    std::string deep;
    // Three shapes of 100000 unclosed levels follow: objects in objects, objects each inside an
    // array, and bare arrays. Each one must give "108 550".
    for (int i = 0; i < 100000; ++i)
    {
        deep += "{\"a\":";
    }
    Bag bag;
    EXPECT_EQ("108 550", Read(deep.c_str(), *bag));
    std::string deepArrays = "{";
    for (int i = 0; i < 100000; ++i)
    {
        deepArrays += "\"a\":[{";
    }
    Bag arrays;
    EXPECT_EQ("108 550", Read(deepArrays.c_str(), *arrays));
    std::string nestedArrays = "{\"a\":";
    nestedArrays.append(100000, '[');
    Bag nested;
    EXPECT_EQ("108 550", Read(nestedArrays.c_str(), *nested));
}

// A text of inLevels nested containers, the outermost an object: objects and arrays alternate
// ({"a":[{"a":[...]}]}), or every one inside the first is an array ({"a":[[[...]]]}). The innermost
// holds the number 1, so that the bag keeps every level and writes the same text back.
std::string Nested(int inLevels, bool inAlternate)
{
    // open grows from the outside in while close is prepended, so the brackets mirror each other.
    // Nested(3, true) gives {"a":[{"a":1}]}; Nested(3, false) gives {"a":[[1]]}.
    std::string open;
    std::string close;
    for (int level = 0; level < inLevels; ++level)
    {
        const bool object = level == 0 || (inAlternate && level % 2 == 0);
        open += object ? "{\"a\":" : "[";
        close.insert(close.begin(), object ? '}' : ']');
    }
    return open + "1" + close;
}

TEST_F(BagFromJSON, OneDepthLimitOnEveryPath)
{
    // Every object and array is a level, as for the importer's values: what the bag reads, the
    // importer reads back from the bag's text, and the level past the limit is refused on both.
    const int limit = static_cast<int>(StJSONNestingGuard::kMaxDepth);
    for (bool alternate : {true, false})
    {
        SCOPED_TRACE(alternate ? "objects and arrays" : "arrays in arrays");
        // Exactly kMaxDepth levels must be read without error, written back unchanged, accepted by
        // ParseString, and read again from the bag's own text. One more level must be refused by
        // both readers.
        const std::string text = Nested(limit, alternate);
        Bag bag;
        ASSERT_EQ("", Read(text.c_str(), *bag));
        EXPECT_EQ(text, JSON(*bag)) << "written back level for level";
        VJSONValue value;
        EXPECT_EQ(VE_OK, VJSONImporter::ParseString(VString(text.c_str()), value, 0));
        Bag again;
        EXPECT_EQ("", Read(JSON(*bag).c_str(), *again));

        const std::string deeper = Nested(limit + 1, alternate);
        Bag refused;
        EXPECT_EQ("108 550", Read(deeper.c_str(), *refused));
        StErrorContextInstaller errors(false);
        EXPECT_EQ(VE_JSON_MALFORMED, VJSONImporter::ParseString(VString(deeper.c_str()), value, 0));
    }
}

TEST_F(BagFromJSON, ThroughJSONValuesAndBack)
{
    Bag bag;
    bag->SetString(Key("s"), "text");
    bag->SetLong(Key("n"), 5);
    Bag child;
    child->SetBool(Key("b"), true);
    bag->AddElement(Key("c"), child);
    // The same child added twice under "c" becomes an array of two objects, as the text read
    // further down shows.
    bag->AddElement(Key("c"), child);
    VJSONValue value;
    ASSERT_EQ(VE_OK, bag->GetJSONValue(value));
    ASSERT_TRUE(value.IsObject());
    Bag back;
    ASSERT_EQ(VE_OK, back->FromJSONValue(value));
    EXPECT_EQ(JSON(*bag), JSON(*back));
    VError err = VE_OK;
    VJSONObject* object = bag->BuildJSONObject(err);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(VE_OK, err);
    // The object is released at once; it is built here only to check that BuildJSONObject succeeds
    // and reports VE_OK.
    object->Release();
    // FromJSONString reads the text the same way.
    Bag fromText;
    // This text is what the bag built above should correspond to, so writing both bags back must
    // give the same JSON.
    ASSERT_EQ(VE_OK, fromText->FromJSONString(VString(R"({"s":"text","n":5,"c":[{"b":true},{"b":true}]})")));
    EXPECT_EQ(JSON(*bag), JSON(*fromText));
}

} // namespace
