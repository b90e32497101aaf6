/*
 * Round-trips JSON values through the compact binary form: VJSONBinaryWriter streams a value into
 * a buffer and VJSONBinaryImporter reads bytes back into a value. The JSONCompact fixture wraps
 * both, and tests compare written bytes with hand-built byte sequences or feed crafted bytes to
 * the reader. The byte helpers Name, Text32 and Cat build these sequences in order. The tests
 * cover repeated and cyclic containers written as pointer references, reading errors and the
 * partial value they leave, size and nesting limits, native payloads found through
 * VJSONObjectFactory, script classes found through the process store, and Stringify's binary
 * fallback.
 */
#include "tests/toolbox/json/JSONPointerTestSupport.h"
#include "tests/toolbox/json/JSONTestSupport.h"
#include "tests/toolbox/kernel/TaskTestSupport.h"
#include "toolbox/json/IJSONObject.h"
#include "toolbox/json/StJSONNestingGuard.h"
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONBinaryImporter.h"
#include "toolbox/json/VJSONBinaryWriter.h"
#include "toolbox/json/VJSONClass.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VJSONObjectFactory.h"
#include "toolbox/json/VJSONValue.h"
#include "toolbox/json/VJSONWriter.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/values/VCompareOptions.h"
#include "toolbox/kernel/values/VTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace zorn;
using namespace zorn::test;

namespace
{

using Bytes = std::vector<uint8_t>;

// The bytes of a uint16 length and the units of an ASCII name, or of a uint32 length and units.
Bytes Name(const char* inName)
{
    // Only the low byte of the length is filled, so names must be ASCII and at most 255 units
    // long; each unit takes two bytes, low byte first. Example: "ab" gives {2, 0, 'a', 0, 'b', 0}.
    Bytes bytes{static_cast<uint8_t>(std::strlen(inName)), 0};
    for (const char* c = inName; *c != 0; ++c)
    {
        bytes.insert(bytes.end(), {static_cast<uint8_t>(*c), 0});
    }
    return bytes;
}
// Same layout as Name but with a four-byte length, as used for string records and reference paths;
// again at most 255 ASCII units.
Bytes Text32(const char* inText)
{
    Bytes bytes{static_cast<uint8_t>(std::strlen(inText)), 0, 0, 0};
    for (const char* c = inText; *c != 0; ++c)
    {
        bytes.insert(bytes.end(), {static_cast<uint8_t>(*c), 0});
    }
    return bytes;
}
// Concatenates the parts in the order given, so a test's byte sequence reads left to right as the
// stream does.
Bytes Cat(std::initializer_list<Bytes> inParts)
{
    Bytes all;
    for (const Bytes& part : inParts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class JSONCompact : public TaskManagerTest
{
protected:
    // The reader's status and whatever value it built; the value is kept even on error, since the
    // tests check the partial result of cut-short input.
    struct Read
    {
        VError fError = VE_OK;
        VJSONValue fValue;
    };

    // With outError null the write must succeed; passing outError lets a test expect a refusal
    // without a failing EXPECT. The buffer's bytes are copied out, so the returned vector does not
    // depend on the buffer.
    static Bytes Write(const VJSONValue& inValue, VError* outError = nullptr)
    {
        VJSONBinaryWriter::Buffer buffer;
        VJSONBinaryWriter writer;
        VError error = writer.StreamValue(inValue, buffer);
        if (outError != nullptr)
        {
            *outError = error;
        }
        else
        {
            EXPECT_EQ(error, VE_OK);
        }
        const uint8_t* data = static_cast<const uint8_t*>(buffer.GetDataPtr());
        return Bytes(data, data + buffer.GetDataSize());
    }
    // The import runs inside an error context installer, as the other calls expected to fail in
    // these tests do.
    static Read ReadBytes(const Bytes& inBytes)
    {
        StErrorContextInstaller errors(false, true);
        Read read;
        VJSONBinaryImporter importer(inBytes.data(), inBytes.size());
        read.fError = importer.GetValue(read.fValue);
        return read;
    }
};

TEST_F(JSONCompact, WrittenBytes)
{
    VJSONValue x(JSON_object);
    VJSONValue shared = MakeObject({{"a", x}, {"b", x}});
    // The second sight of x is written as 0xFF and the JSON pointer of its first place, "#/a",
    // instead of a second object record.
    EXPECT_EQ(Write(shared),
              Cat({{0x05}, Name("a"), {0x05, 0xFF, 0xFF}, Name("b"), {0xFF}, Text32("#/a"), {0xFF, 0xFF}}))
        << "a container met again is a reference to its first place";

    // The object holds itself; the reference to the root is the bare pointer "#".
    VJSONValue cycle(JSON_object);
    cycle.GetObject()->SetProperty(Str("self"), cycle);
    EXPECT_EQ(Write(cycle), Cat({{0x05}, Name("self"), {0xFF}, Text32("#"), {0xFF, 0xFF}}));
    VJSONBinaryWriter::Buffer buffer;
    VJSONBinaryWriter writer;
    ASSERT_EQ(writer.StreamObject(cycle.GetObject(), buffer), VE_OK)
        << "the starting container is '#' for StreamObject too";
    EXPECT_EQ(buffer.GetDataSize(), Write(cycle).size());
    // Removing the member breaks the cycle so the object no longer holds itself.
    cycle.GetObject()->RemoveProperty(Str("self"));

    // The name "a/b~" has its pointer escapes applied in the reference: "/" becomes "~1" and "~"
    // becomes "~0".
    VJSONValue escaped = MakeObject({{"a/b~", x}, {"r", x}});
    EXPECT_EQ(
        Write(escaped),
        Cat({{0x05}, Name("a/b~"), {0x05, 0xFF, 0xFF}, Name("r"), {0xFF}, Text32("#/a~1b~0"), {0xFF, 0xFF}}));

    // In an array the reference uses the element index: x first sits at index 1, so the third
    // element is "#/1".
    VJSONValue inList = MakeArray({VJSONValue(JSON_null), x, x});
    EXPECT_EQ(Write(inList), Cat({{0x06, 3, 0, 0, 0, 0x00, 0x05, 0xFF, 0xFF, 0xFF}, Text32("#/1")}));

    EXPECT_EQ(Write(VJSONValue(JSON_object)), (Bytes{0x05, 0xFF, 0xFF}));
    EXPECT_EQ(Write(VJSONValue(JSON_array)), (Bytes{0x06, 0, 0, 0, 0}));
    EXPECT_EQ(Write(VJSONValue(VString("hi"))), Cat({{0x03}, Text32("hi")}));
    // The eight bytes after the record byte are the double 1.0, low byte first.
    EXPECT_EQ(Write(VJSONValue(1.0)), (Bytes{0x04, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(Write(MakeArray(
                  {VJSONValue(JSON_true), VJSONValue(JSON_false), VJSONValue(), VJSONValue(JSON_null)})),
              (Bytes{0x06, 4, 0, 0, 0, 0x02, 0x01, 0x07, 0x00}));
    VJSONValue date;
    date.SetDate(1970, 1, 2);
    VTime time;
    date.GetTime(time);
    int64_t milliseconds = time.GetMilliseconds();
    // The expected bytes copy the milliseconds in host byte order, matching whatever the writer
    // emits on this machine.
    Bytes dateBytes{0x08};
    dateBytes.insert(dateBytes.end(), reinterpret_cast<const uint8_t*>(&milliseconds),
                     reinterpret_cast<const uint8_t*>(&milliseconds) + 8);
    EXPECT_EQ(Write(date), dateBytes) << "the milliseconds of the day at 00:00 UTC";
}

TEST_F(JSONCompact, ReadBytesTable)
{
    // fError and fValue are the status and the JSON text expected for fBytes; fWhy labels a
    // failing case in the output.
    struct Case
    {
        Bytes fBytes;
        VError fError;
        const char16_t* fValue; // JSON text of the result
        const char* fWhy;
    };
    const Case cases[] = {
        {{}, VE_OK, u"undefined", "no data"},
        {{0x09, 4, 0, 0, 0, 0x02}, VE_OK, u"true", "a reserved record is skipped"},
        {{0x80, 6, 0, 0, 0, 0xAA, 0xBB, 0x01}, VE_OK, u"false", "with its bytes"},
        {{0x09, 3, 0, 0, 0, 0x02}, VE_STREAM_EOF, u"undefined", "a reserved size below 4"},
        {{0x09, 9, 0, 0, 0, 0x02}, VE_STREAM_EOF, u"undefined", "a reserved record past the end"},
        {{0x04}, VE_OK, u"undefined", "a number cut short"},
        {{0x08, 1, 2}, VE_OK, u"undefined", "a date cut short"},
        {{0x03}, VE_STREAM_EOF, u"undefined", "a string without its length"},
        {{0x03, 2, 0, 0, 0, 'a', 0}, VE_STREAM_EOF, u"undefined", "a string cut short"},
        {{0x06, 0, 0, 0, 0x80, 0, 0, 0, 0, 0}, VE_STREAM_EOF, u"undefined", "2^31 elements over 5 bytes"},
        {{0x06, 0xFE, 0xFF, 0xFF, 0xFF}, VE_OK, u"undefined", "the undefined array count"},
        {{0x05, 0xFE, 0xFF}, VE_OK, u"undefined", "an object marked undefined"},
        {{0x05, 0x01}, VE_STREAM_EOF, u"{}", "a member header cut after one byte"},
        {{0x05, 0x02, 0x00, 'a', 0}, VE_STREAM_EOF, u"{}", "a name cut short"},
        {{0x05, 0x01, 0x00, 'a', 0, 0x02}, VE_STREAM_EOF, u"{\"a\":true}", "no trailer; the member stays"},
        {{0x05, 0x00, 0x80, 0xFC, 0xFF, 0xFF, 0xFF}, VE_OK, u"{}", "skipped markers"},
        {{0x05, 0x01, 0x00, 'a', 0, 0x02, 0xFE, 0xFF, 0xFF, 0xFF},
         VE_OK,
         u"{\"a\":true}",
         "0xFFFE after a member"},
        {{0x05, 0xFD, 0xFF, 1, 2, 3, 4, 9, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF},
         VE_STREAM_EOF,
         u"{}",
         "a payload past the end"},
        {{0x05, 0xFD, 0xFF, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0},
         VE_OK,
         u"{}",
         "an unknown signature reads as a plain object"},
        {{0x05, 0xFD, 0xFF, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         VE_STREAM_EOF,
         u"{}",
         "a 64-bit payload length"},
        {{0x05, 4,   0,   's', 0,   'i', 0, 'z', 0, 'e', 0, 0x00, 0xFD,
          0xFF, 'b', 'l', 'B', 'J', 0,   0, 0,   0, 0,   0, 0,    0},
         VE_INVALID_PARAMETER,
         u"{\"size\":0}",
         "a blob with a member \"size\", which its own size would hide"},
        {Cat({{0xFF}, Text32("#")}), VE_OK, u"undefined", "a reference with nothing before it"},
        {Cat({{0x06, 2, 0, 0, 0, 0x06, 0, 0, 0, 0, 0xFF}, Text32("#/9")}), VE_OK, u"[[],null]",
         "an unresolved reference is undefined"},
        {Cat({{0x06, 1, 0, 0, 0, 0xFF}, Text32("x.json#/0")}), VE_OK, u"[null]", "no other document"},
        {{0xFF, 9, 0, 0, 0, '#', 0}, VE_STREAM_EOF, u"undefined", "a reference cut short"},
    };
    // Every case runs even when an earlier one fails, each tagged with its reason.
    for (const Case& c : cases)
    {
        Read read = ReadBytes(c.fBytes);
        EXPECT_EQ(read.fError, c.fError) << c.fWhy;
        EXPECT_EQ(Written(read.fValue), std::u16string(c.fValue)) << c.fWhy;
    }
}

TEST_F(JSONCompact, SharedAndCyclicContainersComeBackAsOne)
{
    // Member "b" is a reference to "a", so the reader must hand back the object it already built
    // rather than a copy.
    Read shared = ReadBytes(Cat({{0x05},
                                 Name("a"),
                                 {0x05},
                                 Name("k"),
                                 {0x02, 0xFF, 0xFF},
                                 Name("b"),
                                 {0xFF},
                                 Text32("#/a"),
                                 {0xFF, 0xFF}}));
    ASSERT_EQ(shared.fError, VE_OK);
    EXPECT_EQ(shared.fValue.GetProperty(Str("a")).GetObject(),
              shared.fValue.GetProperty(Str("b")).GetObject());

    Read cycle = ReadBytes(Cat({{0x05}, Name("self"), {0xFF}, Text32("#"), {0xFF, 0xFF}}));
    ASSERT_EQ(cycle.fError, VE_OK);
    EXPECT_EQ(cycle.fValue.GetProperty(Str("self")).GetObject(), cycle.fValue.GetObject());
    // Breaks the cycle read back, so the object does not keep itself alive after the test.
    cycle.fValue.GetObject()->RemoveProperty(Str("self"));
}

TEST_F(JSONCompact, MembersKeepTheirOrderAroundReferencesAndRemovals)
{
    struct Case
    {
        Bytes fBytes;
        const char16_t* fValue;
        const char* fWhy;
    };
    // Each case's expected text shows the member order after references, removals and repeated
    // names are applied.
    const Case cases[] = {
        {Cat({{0x05},
              Name("a"),
              {0x02},
              Name("b"),
              {0x06, 3, 0, 0, 0, 0x01, 0xFF},
              Text32("#/a"),
              {0x00},
              Name("c"),
              {0x00, 0xFF, 0xFF}}),
         u"{\"a\":true,\"b\":[false,true,null],\"c\":null}",
         "a reference inside open containers sees what came before; what follows keeps its place"},
        {Cat({{0x05},
              Name("a"),
              {0x02},
              Name("b"),
              {0x01},
              Name("a"),
              {0x07},
              Name("c"),
              {0x00, 0xFF, 0xFF}}),
         u"{\"b\":false,\"c\":null}", "undefined removes the earlier member of its name"},
        {Cat({{0x05}, Name("a"), {0x02}, Name("b"), {0x01}, Name("a"), {0x00, 0xFF, 0xFF}}),
         u"{\"a\":null,\"b\":false}", "a repeated name keeps its first place and its last value"},
        {Cat({{0x06, 3, 0, 0, 0, 0x05}, Name("k"), {0x02, 0xFF, 0xFF, 0xFF}, Text32("#/0"), {0x01}}),
         u"[{\"k\":true},{\"k\":true},false]", "an element met again, between gathered elements"},
    };
    for (const Case& c : cases)
    {
        Read read = ReadBytes(c.fBytes);
        EXPECT_EQ(read.fError, VE_OK) << c.fWhy;
        EXPECT_EQ(Written(read.fValue), std::u16string(c.fValue)) << c.fWhy;
    }
}

TEST_F(JSONCompact, WriterRefusals)
{
    VJSONValue longName(JSON_object);
    // A name of 0x8000 units is one past what the writer accepts; the buffer starts with four
    // bytes so the test can see that a refusal leaves nothing behind.
    longName.GetObject()->SetProperty(VString(std::string(0x8000, 'n').c_str()), VJSONValue(1.0));
    VJSONBinaryWriter::Buffer buffer;
    buffer.AddData("kept", 4);
    VJSONBinaryWriter writer;
    {
        StErrorContextInstaller errors(false, true);
        EXPECT_EQ(writer.StreamValue(longName, buffer), VE_INVALID_PARAMETER);
    }
    EXPECT_EQ(buffer.GetDataSize(), 4u) << "nothing of a refused value stays";
    VJSONValue fits(JSON_object);
    // One unit shorter, 0x7FFF, is accepted and reads back as one member.
    fits.GetObject()->SetProperty(VString(std::string(0x7FFF, 'n').c_str()), VJSONValue(1.0));
    EXPECT_EQ(Read(ReadBytes(Write(fits))).fValue.GetObject()->GetOwnCount(), 1u);

    // Deeper than the nesting bound: 108 on writing and on reading.
    VJSONValue deep(JSON_array);
    VJSONValue inner = deep;
    // Each pass nests one more array inside the last, five levels past
    // StJSONNestingGuard::kMaxDepth.
    for (uint32_t i = 0; i < StJSONNestingGuard::kMaxDepth + 5; ++i)
    {
        VJSONValue next(JSON_array);
        inner.GetArray()->Push(next);
        inner = next;
    }
    VError error = VE_OK;
    {
        StErrorContextInstaller errors(false, true);
        Write(deep, &error);
    }
    EXPECT_EQ(error, VE_JSON_NESTING_TOO_DEEP);
    // The same depth built as bytes: each level is an array of one element, and the innermost
    // element is the single 0x00 record.
    Bytes nested;
    for (uint32_t i = 0; i < StJSONNestingGuard::kMaxDepth + 5; ++i)
    {
        nested.insert(nested.end(), {0x06, 1, 0, 0, 0});
    }
    nested.push_back(0x00);
    EXPECT_EQ(ReadBytes(nested).fError, VE_JSON_NESTING_TOO_DEEP);
}

// A sample with every kind of record, shared containers and a cycle.
VJSONValue Sample()
{
    // The shared array appears three times (list[0], list[2].in and again), so the written form
    // holds it once and references it twice; the sample also carries an undefined element, an
    // empty name, a non-ASCII string and a date.
    VJSONValue date;
    date.SetDate(2024, 2, 29);
    VJSONValue shared = MakeArray({VJSONValue(VString("s\u00e9")), VJSONValue(-0.5)});
    VJSONValue sample = MakeObject({{"n", VJSONValue(3.25)},
                                    {"t", VJSONValue(JSON_true)},
                                    {"z", VJSONValue(JSON_null)},
                                    {"d", date},
                                    {"list", MakeArray({shared, VJSONValue(), MakeObject({{"in", shared}})})},
                                    {"again", shared},
                                    {"", VJSONValue(VString(""))}});
    return sample;
}

TEST_F(JSONCompact, RoundTripAndEveryTruncation)
{
    VJSONValue sample = Sample();
    Bytes bytes = Write(sample);
    Read read = ReadBytes(bytes);
    ASSERT_EQ(read.fError, VE_OK);
    EXPECT_TRUE(read.fValue.DeepEqualTo(sample, VCompareOptions()));
    // Writing the read value again must give the same bytes, so references come back as shared
    // containers and the member order is kept.
    EXPECT_EQ(Write(read.fValue), bytes) << "read and written again, the same bytes";
    EXPECT_EQ(read.fValue.GetProperty(Str("again")).GetArray(),
              read.fValue.GetProperty(Str("list")).GetArray()->GetAt(0).GetArray());

    // Every proper prefix of a valid stream must end in VE_STREAM_EOF, so no cut-short stream
    // passes as a complete value.
    for (size_t size = 1; size < bytes.size(); ++size)
    {
        EXPECT_EQ(ReadBytes(Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size))).fError,
                  VE_STREAM_EOF)
            << "cut after " << size << " bytes";
    }
}

// A native implementation with a compact payload of its own.
class Payload : public IJSONObject
{
public:
    // The signature is written after the members, low byte first, and the factory uses it to pick
    // Create when reading.
    static constexpr uint32_t kSignature = 0x54737431; // 'Tst1'
    std::string fBytes;

    uint32_t IJSON_GetBinarySignature() override { return kSignature; }
    // Writes an eight-byte length followed by the bytes; Create receives only the bytes, as the
    // test's "abc" round trip shows.
    EJSONStatus IJSON_WriteToBuffer(VMemoryBuffer<>& ioBuffer, VError*) override
    {
        uint64_t length = fBytes.size();
        ioBuffer.AddData(&length, 8);
        ioBuffer.AddData(fBytes.data(), fBytes.size());
        return eJSONStatusDone;
    }
    // Equal only when the other object's implementation is also a Payload with the same bytes;
    // DeepEqualTo on the parsed value relies on this.
    EJSONStatus IJSON_DeepEqualTo(const VJSONObject*, const VJSONObject* inOther, bool* outEqual) override
    {
        auto* other = dynamic_cast<Payload*>(inOther->GetImplementation());
        *outEqual = other != nullptr && other->fBytes == fBytes;
        return eJSONStatusDone;
    }
    // Builds a new implementation holding a copy of inSize payload bytes; the other parameters are
    // not used.
    static IJSONObject* Create(VJSONObject*, uint32_t, const void* inPayload, size_t inSize,
                               VRefPtr<VJSONObject>&, VError*)
    {
        auto* made = new Payload();
        made->fBytes.assign(static_cast<const char*>(inPayload), inSize);
        return made;
    }
};

TEST_F(JSONCompact, NativeObjectsGoThroughTheFactory)
{
    VRefPtr<Payload> payload(new Payload(), true);
    payload->fBytes = "abc";
    VRefPtr<VJSONObject> native(new VJSONObject(payload.Get()), true);
    native->SetProperty(Str("m"), VJSONValue(1.0));
    VJSONValue value(native.Get());
    Bytes bytes = Write(value);
    // The member comes first, then 0xFD 0xFF, the signature, the length 3 in eight bytes and
    // "abc"; no closing 0xFF 0xFF follows the payload.
    EXPECT_EQ(bytes, Cat({{0x05},
                          Name("m"),
                          {0x04, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0xFD, 0xFF, 0x31, 0x74, 0x73, 0x54},
                          {3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}}));

    // Before the signature is registered the object reads back plain, with the payload skipped.
    EXPECT_EQ(ReadBytes(bytes).fValue.GetObject()->GetImplementation(), nullptr) << "not registered: plain";
    VJSONObjectFactory& factory = VJSONObjectFactory::Get();
    factory.RegisterSignature(Payload::kSignature, &Payload::Create);
    EXPECT_TRUE(factory.IsSignatureSupported(Payload::kSignature));
    Read read = ReadBytes(bytes);
    ASSERT_EQ(read.fError, VE_OK);
    auto* readPayload = dynamic_cast<Payload*>(read.fValue.GetObject()->GetImplementation());
    ASSERT_NE(readPayload, nullptr);
    EXPECT_EQ(readPayload->fBytes, "abc");
    EXPECT_EQ(read.fValue.GetProperty(Str("m")).GetNumber(), 1);

    // Text cannot carry it: Stringify 0x800 sends the compact form, ParseFromString reads it back.
    VString text;
    // The text starts with an object whose only key marks the binary form, and ParseFromString
    // rebuilds the native object from it while the signature is still registered.
    ASSERT_EQ(value.Stringify(text, VJSONWriter::kQuoted | VJSONWriter::kBinaryFallback), VE_OK);
    EXPECT_EQ(Text(text).rfind(u"{\"__PRIVATE_BINARY_OBJECT\":\"", 0), 0u);
    VJSONValue parsed;
    ASSERT_EQ(parsed.ParseFromString(text), VE_OK);
    EXPECT_TRUE(parsed.DeepEqualTo(value, VCompareOptions()));
    // The second unregistration returns false, since the signature is already gone.
    EXPECT_TRUE(factory.UnRegisterSignature(Payload::kSignature));
    EXPECT_FALSE(factory.UnRegisterSignature(Payload::kSignature));
}

TEST_F(JSONCompact, ScriptClassesComeBackFromTheProcessStore)
{
    // The test sets up its own process store "zq" and clears it before the end, because
    // JSONCompact does not install one.
    VJSONClassStore* store = new VJSONClassStore(Str("zq"));
    VJSONClassStore::SetProcessStore(store);
    store->AddRootClasses();
    VRefPtr<VJSONObject> thing(
        VJSONClass::Create(Str("Thing"), {}, nullptr, nullptr, VJSONClass::GenericInstantiator, Str("zq"), 0),
        true);
    store->AddClass(thing.Get(), 0);
    VRefPtr<VJSONObject> instance(
        VJSONClass::CastClassObject(thing.Get())->CreateInstance(thing.Get(), nullptr), true);
    instance->SetProperty(Str("a"), VJSONValue(JSON_true));

    Bytes bytes = Write(VJSONValue(instance.Get()));
    // After the member comes 0xFD 0xFF, the signature bytes, and a length of 18: Name("zq") takes
    // 2 + 4 = 6 bytes and Name("Thing") takes 2 + 10 = 12.
    EXPECT_EQ(bytes, Cat({{0x05},
                          Name("a"),
                          {0x02, 0xFD, 0xFF, '*', '*', '*', '*', 18, 0, 0, 0, 0, 0, 0, 0},
                          Name("zq"),
                          Name("Thing")}));
    Read read = ReadBytes(bytes);
    ASSERT_EQ(read.fError, VE_OK);
    // Reading finds the store and class by those names and gives the instance the same class
    // object it was written with.
    EXPECT_EQ(read.fValue.GetObject()->GetClass(), VJSONClass::CastClassObject(thing.Get()));
    EXPECT_EQ(Write(VJSONValue(JSON_object)), (Bytes{0x05, 0xFF, 0xFF})) << "the root Object class is plain";

    VJSONClassStore::SetProcessStore(nullptr);
    read.fValue.SetUndefined();
    // With no process store the class cannot be found, yet the read succeeds and keeps the
    // members.
    Read unknown = ReadBytes(bytes);
    EXPECT_EQ(unknown.fError, VE_OK) << "without the store the instance reads as a plain object";
    EXPECT_EQ(Written(unknown.fValue), u"{\"a\":true}");
    store->Release();
}

TEST_F(JSONCompact, StringifyFallsBackOnlyWhenTextCannotCarryTheValue)
{
    VString text;
    // An object text can carry is written as plain JSON, with no binary fallback.
    ASSERT_EQ(MakeObject({{"a", VJSONValue(1.0)}})
                  .Stringify(text, VJSONWriter::kQuoted | VJSONWriter::kBinaryFallback),
              VE_OK);
    EXPECT_EQ(Text(text), u"{\"a\":1}");

    VJSONValue x(JSON_object);
    VJSONValue shared = MakeObject({{"a", x}, {"b", x}});
    // Text cannot show that "a" and "b" are one object, so the fallback is used and the parsed
    // value shares the container again.
    ASSERT_EQ(shared.Stringify(text, VJSONWriter::kQuoted | VJSONWriter::kBinaryFallback), VE_OK);
    VJSONValue parsed;
    ASSERT_EQ(parsed.ParseFromString(text), VE_OK);
    EXPECT_EQ(parsed.GetProperty(Str("a")).GetObject(), parsed.GetProperty(Str("b")).GetObject())
        << "the repeat survives the text";
}

} // namespace
