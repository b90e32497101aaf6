/*
 * Tests the UTI manager's reading of type declarations from Info.plist files. Small helpers
 * assemble plist text from declaration dicts. The fixture writes each text to a new numbered file
 * and loads it through LoadXMLFile, and the tests then inspect the registry: types, tags, real and
 * placeholder (temporary) parents, children and the file kinds made for each type. Cases cover tag
 * lookups, file conformance by extension, malformed input that must leave the registry unchanged,
 * analysis without linking, and localized descriptions. A hand-built linker is checked against the
 * registry on random declarations, and long chains are timed inside RunBoundedChild. SetUp turns
 * off the system types file, so every test sees only what it loads itself.
 */
#include "tests/BoundedChild.h"
#include "tests/toolbox/intl/UTITestSupport.h"
#include "tests/toolbox/intl/XMLTestSupport.h"
#include "toolbox/files/VFileKind.h"
#include "toolbox/files/VFileKindManager.h"
#include "toolbox/intl/VLocalizationManager.h"
#include "toolbox/intl/VUTI.h"
#include "toolbox/intl/VUTIManager.h"
#include "toolbox/intl/VXMLParser.h"
#include "toolbox/kernel/errors/VErrorContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace zorn;
using namespace zorn::test;

namespace
{

// An Info.plist as bundles carry it: its DOCTYPE names the network DTD, which is not fetched.
std::string Plist(const std::string& inBody)
{
    // The fixed CFBundleIdentifier entry comes first in the outer dict, so inBody must be
    // key/value pairs that are valid inside that dict.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>com.example.app</string>\n" +
           inBody + "</dict></plist>\n";
}

// One declaration dict.
std::string Declaration(const std::string& inIdentifier, const std::string& inMore = "")
{
    // Both the identifier and inMore are pasted in unescaped, so inMore must be further key/value
    // pairs; the raw '<' row of the malformed-files test depends on this.
    return "<dict><key>UTTypeIdentifier</key><string>" + inIdentifier + "</string>" + inMore + "</dict>\n";
}

// An empty list still yields the key with an empty array.
std::string ConformsTo(std::initializer_list<const char*> inParents)
{
    std::string text = "<key>UTTypeConformsTo</key><array>";
    for (const char* parent : inParents)
    {
        text += std::string("<string>") + parent + "</string>";
    }
    return text + "</array>";
}

// Only the filename-extension class is written; a declaration that needs MIME or OS types spells
// its tag dict out by hand.
std::string Extensions(std::initializer_list<const char*> inExtensions)
{
    std::string text = "<key>UTTypeTagSpecification</key><dict><key>public.filename-extension</key><array>";
    for (const char* extension : inExtensions)
    {
        text += std::string("<string>") + extension + "</string>";
    }
    return text + "</array></dict>";
}

std::string Exported(const std::string& inDeclarations)
{
    return "<key>UTExportedTypeDeclarations</key><array>\n" + inDeclarations + "</array>\n";
}

// Joins the identifiers of the parent map with commas, keeping only entries whose temporary flag
// equals inTemporary (placeholders when true, linked types when false); the order is the map's own
// iteration order, which the expected strings depend on.
std::string ParentsOf(const VUTI& inType, bool inTemporary)
{
    std::string joined;
    for (const auto& [identifier, parent] : inType.GetParentUTIsMap())
    {
        if (parent->IsTemporary() == inTemporary)
        {
            joined += (joined.empty() ? "" : ",") + Utf8(identifier);
        }
    }
    return joined;
}

class UTIDeclarationTest : public UTITest
{
protected:
    void SetUp() override
    {
        // The base setup runs first, so fManager exists before it is configured.
        UTITest::SetUp();
        // The system's types have tests of their own (SystemTypesTests.cpp).
        fManager->SetSystemTypesFile(nullptr);
    }

    bool Load(const std::string& inContent)
    {
        // Each call writes a new file (d0.plist, d1.plist, ...), so one load never overwrites the
        // text of another.
        const std::string name = "d" + std::to_string(fFiles++) + ".plist";
        WriteBytes(name, inContent);
        return fManager->LoadXMLFile(File(name).Get());
    }

    VUTI& Type(const char* inIdentifier)
    {
        // A missing identifier records a test failure but returns a shared default VUTI, so the
        // checks that follow fail instead of dereferencing null.
        VUTI* type = fManager->GetUTI(VString(inIdentifier));
        EXPECT_NE(type, nullptr) << inIdentifier;
        static VUTI sMissing;
        return type != nullptr ? *type : sMissing;
    }

    std::string All(const VString& inTagClass, const char* inTag)
    {
        // An empty conformingTo string means no filter.
        auto types = fManager->UTTypeCreateAllIdentifiersForTag(inTagClass, VString(inTag), VString());
        if (!types)
        {
            // Kept apart from an empty result, which joins to "", so a test can tell a null vector
            // from an empty one.
            return "<null>";
        }
        std::string joined;
        for (const VRefPtr<VUTI>& type : *types)
        {
            joined += (joined.empty() ? "" : ",") + Utf8(type->GetIdentifier());
        }
        return joined;
    }

    int fFiles = 0;
};

// kOtherClass is a tag class with no getter in the manager, used to probe lookups in an unknown
// class.
const VString& kExtension = VUTIManager::GetExtensionTagClass();
const VString& kMIME = VUTIManager::GetMIMETypeTagClass();
const VString& kOSType = VUTIManager::GetOSTypeTagClass();
const VString kOtherClass("public.other-class");

TEST_F(UTIDeclarationTest, ExportedAndImportedDeclarationsAreReadAndLinked)
{
    const std::string exported = Exported(
        // The identifier arrives in two pieces (text, then a CDATA section).
        "<dict><key>UTTypeIdentifier</key><string>com.example.<![CDATA[doc]]></string>"
        "<key>UTTypeDescription</key><string>Example document</string>"
        "<key>UTTypeIconFile</key><string>doc.icns</string>"
        "<key>UTTypeVersion</key><string>2.0</string>" +
        ConformsTo({"com.example.base", "public.data"}) +
        "<key>UTTypeTagSpecification</key><dict>"
        "<key>public.filename-extension</key><array><string>zdoc</string><string>zdc</string></array>"
        "<key>public.mime-type</key><string>application/x-zdoc</string>"
        "<key>com.apple.ostype</key><string>ZDOC</string>"
        // Not a tag class: the string goes to the class before it (OS types).
        "<key>com.example.other</key><string>ZDC2</string>"
        "</dict></dict>\n"
        // A second declaration of one identifier is ignored.
        "<dict><key>UTTypeIdentifier</key><string>com.example.doc</string>"
        "<key>UTTypeDescription</key><string>Second</string></dict>\n"
        // No identifier: dropped. A single-string conformance: ignored.
        "<dict><key>UTTypeDescription</key><string>Anonymous</string></dict>\n" +
        Declaration("com.example.single", "<key>UTTypeConformsTo</key><string>com.example.base</string>"));
    // The imported base is written after the exported document, so the document's conformance to
    // it starts out as a placeholder.
    const std::string imported = "<key>UTImportedTypeDeclarations</key><array>\n" +
                                 Declaration("com.example.base", Extensions({"zbase"})) + "</array>\n";
    // Arrays that do not directly follow a declaration key are passed over.
    const std::string ignored = "<key>Other</key><array>" + Declaration("com.example.other-array") +
                                "</array><key>UTExportedTypeDeclarations</key><string>x</string><array>" +
                                Declaration("com.example.not-after-key") + "</array>";
    // Exported, passed-over and imported arrays go in one file, so a single load covers all three.
    ASSERT_TRUE(Load(Plist(exported + ignored + imported)));

    // Only doc, single and base are registered: the duplicate, the anonymous dict and both
    // passed-over arrays add nothing.
    EXPECT_EQ(fManager->GetUTICount(), 3U);
    EXPECT_EQ(fManager->GetUTI(VString("com.example.other-array")), nullptr);
    EXPECT_EQ(fManager->GetUTI(VString("com.example.not-after-key")), nullptr);

    VUTI& doc = Type("com.example.doc");
    EXPECT_EQ(Utf8(doc.GetDescription()), "Example document");
    EXPECT_EQ(Joined(doc.GetExtensionsVector()), "zdoc,zdc");
    EXPECT_EQ(Joined(doc.GetMIMETypesVector()), "application/x-zdoc");
    // ZDC2 was listed under a key that is not a tag class, so it joins the OS types that came
    // before it.
    EXPECT_EQ(Joined(doc.GetOSTypesVector()), "ZDOC,ZDC2");
    // The base declared later in the file replaced its placeholder; "public.data" stays one.
    EXPECT_EQ(ParentsOf(doc, false), "com.example.base");
    EXPECT_EQ(ParentsOf(doc, true), "public.data");
    EXPECT_TRUE(Type("com.example.base").GetChildrenUTIsMap().contains(VString("com.example.doc")));
    EXPECT_TRUE(doc.ConformsToIdentifier(VString("COM.example.base"))) << "identifiers ignore case";
    // A conformance given as one string rather than an array leaves no parent at all, not even a
    // placeholder.
    EXPECT_TRUE(Type("com.example.single").GetParentUTIsMap().empty());

    std::vector<VString> extensions;
    doc.GetAllExtensionsVector(extensions);
    // The document's own extensions (zdoc, zdc) come first, then the base's zbase; public.data is
    // still a placeholder and contributes none.
    EXPECT_EQ(Joined(extensions), "zdoc,zdc,zbase");

    // Each declared type is a private file kind, with its parents.
    VRefPtr<VFileKind> kind(VFileKindManager::Get()->RetainFileKind(VString("com.example.doc")), true);
    ASSERT_TRUE(kind);
    EXPECT_FALSE(kind->IsPublic());
    EXPECT_TRUE(kind->MatchExtension(VString("zdc")));
    std::vector<VString> parents;
    kind->GetParentIDs(parents);
    // The file kind lists both parents, the placeholder public.data included.
    EXPECT_EQ(Joined(parents), "com.example.base,public.data");
}

TEST_F(UTIDeclarationTest, TemporaryEntriesAreSkippedInWalks)
{
    // The leaf names mid, which is declared, and gone, which is not; mid in turn conforms to top.
    ASSERT_TRUE(Load(Plist(
        Exported(Declaration("com.example.leaf", ConformsTo({"com.example.mid", "com.example.gone"})) +
                 Declaration("com.example.mid", ConformsTo({"com.example.top"}) + Extensions({"zmid"})) +
                 Declaration("com.example.top", Extensions({"ztop"}))))));
    VUTI& leaf = Type("com.example.leaf");
    VUTI& top = Type("com.example.top");
    // A separate object that carries only the undeclared identifier, used as the probe for the
    // parent checks.
    const VUTI gone(VString("com.example.gone"));

    // "com.example.gone" was never declared: its placeholder stays and no walk goes through it.
    EXPECT_FALSE(leaf.ConformsToIdentifier(VString("com.example.gone")));
    EXPECT_TRUE(leaf.ConformsToIdentifier(VString("com.example.top")));
    EXPECT_FALSE(leaf.IsParent(&gone));
    EXPECT_TRUE(leaf.CouldBeAParent(&gone)) << "the first level counts placeholders";
    EXPECT_TRUE(leaf.IsParent(&top));
    EXPECT_TRUE(top.IsChild(&leaf));
    EXPECT_TRUE(top.IsChildOrChildOfAParent(&leaf));

    // The nearest type carrying the tag, walking up.
    VRefPtr<VUTI> holder(leaf.GetHighestParentThatConformsToExtension(VString("ZTOP")), true);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder.Get(), &top);
    // No type declares zgone, and the placeholder carries no tags.
    EXPECT_FALSE(leaf.ConformsToExtension(VString("zgone")));
    std::vector<VString> extensions;
    leaf.GetAllExtensionsVector(extensions);
    // The leaf has no extensions of its own, so the list is mid's followed by top's.
    EXPECT_EQ(Joined(extensions), "zmid,ztop");

    leaf.RemoveTemporaryUTI(VString("com.example.gone"));
    leaf.RemoveTemporaryUTI(VString("com.example.mid")) /* not a placeholder: stays */;
    // Removing the gone placeholder leaves no temporary parent; asking to remove mid changes
    // nothing because mid is a linked type.
    EXPECT_EQ(ParentsOf(leaf, true), "");
    EXPECT_EQ(ParentsOf(leaf, false), "com.example.mid");
}

TEST_F(UTIDeclarationTest, EveryDeclaredConformanceIsLinkedWhateverTheIdentifiersOrder)
{
    // "a-root" sorts first, so the document is linked under it before "b-base" is linked: the
    // document then descends from an ancestor of "b-base" but must still conform to "b-base".
    ASSERT_TRUE(Load(Plist(Exported(
        Declaration("com.example.z-doc", ConformsTo({"com.example.b-base", "com.example.a-root"})) +
        Declaration("com.example.b-base", ConformsTo({"com.example.a-root"}) + Extensions({"zbase"})) +
        Declaration("com.example.a-root")))));
    VUTI& doc = Type("com.example.z-doc");
    EXPECT_TRUE(doc.ConformsToIdentifier(VString("com.example.b-base")));
    EXPECT_TRUE(doc.ConformsToExtension(VString("zbase")));
    // Both parents end up as real links, with no placeholder left for b-base.
    EXPECT_EQ(ParentsOf(doc, false), "com.example.a-root,com.example.b-base");
    EXPECT_EQ(ParentsOf(doc, true), "");
}

TEST_F(UTIDeclarationTest, DeclaredLoopsAreNotClosed)
{
    // Each conforms to the other, and one to itself: one link is made, the walks end.
    ASSERT_TRUE(
        Load(Plist(Exported(Declaration("com.example.a", ConformsTo({"com.example.b"}) + Extensions({"za"})) +
                            Declaration("com.example.b", ConformsTo({"com.example.a", "com.example.b"}))))));
    VUTI& a = Type("com.example.a");
    VUTI& b = Type("com.example.b");
    // b is linked under a, so linking a under b would close a loop and is not done, and b's
    // self-conformance is never linked either.
    EXPECT_TRUE(b.ConformsToIdentifier(VString("com.example.a")));
    EXPECT_FALSE(a.ConformsToIdentifier(VString("com.example.b")));
    EXPECT_FALSE(a.IsParent(&a));
    EXPECT_FALSE(b.IsParent(&b));
    // Only a declares za, so it wins over b, which reaches za only through a.
    EXPECT_EQ(Preferred(kExtension, "za"), "com.example.a");
}

TEST_F(UTIDeclarationTest, PreferredIdentifierForATag)
{
    ASSERT_TRUE(Load(Plist(Exported(
        Declaration("com.example.b", Extensions({"zshared", "zprivate"})) +
        Declaration("com.example.a", Extensions({"zshared", "zprivate"}) + ConformsTo({"com.example.base"})) +
        Declaration("public.zshared", Extensions({"zshared"})) + Declaration("com.example.base") +
        // Carries no extension of its own: its lookup finds its parent's.
        Declaration("com.example.child", ConformsTo({"com.example.a"})) +
        Declaration("com.example.mime", "<key>UTTypeTagSpecification</key><dict><key>public.mime-type</key>"
                                        "<string>application/x-zz</string></dict>")))));

    struct Row
    {
        const char* fWhat;
        const VString& fTagClass;
        const char* fTag;
        const char* fConformingTo;
        const char* fPreferred;
    };
    const Row rows[] = {
        {"a public type wins over private ones", kExtension, "zshared", "", "public.zshared"},
        {"tags compare without case", kExtension, "ZSHARED", "", "public.zshared"},
        {"between private ones the first identifier", kExtension, "zprivate", "", "com.example.a"},
        {"conformingTo filters the candidates", kExtension, "zshared", "com.example.base", "com.example.a"},
        {"no candidate conforms", kExtension, "zshared", "com.example.none", "<none>"},
        {"MIME types", kMIME, "application/x-zz", "", "com.example.mime"},
        {"unknown tag", kExtension, "nothing", "", "<none>"},
        {"empty tag", kExtension, "", "", "<none>"},
        {"an OS type no type carries", kOSType, "zshared", "", "<none>"},
        {"another tag class", kOtherClass, "zshared", "", "<none>"},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(Preferred(row.fTagClass, row.fTag, row.fConformingTo), row.fPreferred) << row.fWhat;
    }

    // Every type that answers for zshared, sorted by identifier: child is included through its
    // parent a.
    EXPECT_EQ(All(kExtension, "zshared"), "com.example.a,com.example.b,com.example.child,public.zshared");
    // Unknown tag class: the vector exists and is empty.
    EXPECT_EQ(All(kOtherClass, "zshared"), "") << "an empty vector, not null";
    // An empty tag gives a null result, unlike an unknown class.
    EXPECT_EQ(All(kExtension, ""), "<null>");
}

TEST_F(UTIDeclarationTest, FileConformanceGoesByExtension)
{
    ASSERT_TRUE(Load(Plist(
        Exported(Declaration("com.example.base") +
                 Declaration("com.example.doc", Extensions({"zdoc"}) + ConformsTo({"com.example.base"}))))));
    // The upper-case extension checks that file matching ignores case; "plain" has no extension at
    // all.
    WriteBytes("letter.ZDOC", "x");
    WriteBytes("plain", "x");
    struct Row
    {
        const char* fWhat;
        const char* fFile;
        const char* fIdentifier;
        bool fConforms;
    };
    const Row rows[] = {
        {"its own type", "letter.ZDOC", "com.example.doc", true},
        {"its parent", "letter.ZDOC", "com.example.base", true},
        {"another type", "letter.ZDOC", "com.example.other", false},
        {"empty identifier", "letter.ZDOC", "", false},
        {"a file that does not exist", "missing.zdoc", "com.example.doc", false},
        {"no extension", "plain", "com.example.base", false},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(fManager->UTTypeConformsTo(File(row.fFile).Get(), VString(row.fIdentifier)), row.fConforms)
            << row.fWhat;
    }
    // A null file does not conform to anything.
    EXPECT_FALSE(fManager->UTTypeConformsTo(nullptr, VString("com.example.doc")));
}

TEST_F(UTIDeclarationTest, MalformedOrTruncatedFilesLeaveTheRegistryAsItWas)
{
    // The registry holds only base, with no children, before any malformed load is attempted.
    ASSERT_TRUE(Load(Plist(Exported(Declaration("com.example.base", Extensions({"zbase"}))))));
    const std::string good =
        Plist(Exported(Declaration("com.example.new1", ConformsTo({"com.example.base"})) +
                       Declaration("com.example.new2", Extensions({"znew"}))));
    // The offset of the second declaration; truncating there cuts after new1 is complete, and 30
    // bytes further cuts inside new2's dict.
    const size_t secondDeclaration = good.find("<dict><key>UTTypeIdentifier</key><string>com.example.new2");
    ASSERT_NE(secondDeclaration, std::string::npos);

    struct Row
    {
        const char* fWhat;
        std::string fContent;
    };
    const Row rows[] = {
        {"truncated after a whole declaration", good.substr(0, secondDeclaration)},
        {"truncated inside a declaration", good.substr(0, secondDeclaration + 30)},
        {"truncated before the end of the document", good.substr(0, good.size() - 10)},
        {"tags that do not match", Plist(Exported(Declaration("com.example.new1")) + "</array>")},
        {"not XML", "UTExportedTypeDeclarations"},
        {"a raw '<' in a text",
         Plist(Exported(Declaration("com.example.new1") + Declaration("com.example.a<b")))},
    };
    for (const Row& row : rows)
    {
        // Collects the errors raised during this row's load, so the row can check that the parser
        // reported one.
        StErrorContextInstaller errors(false);
        EXPECT_FALSE(Load(row.fContent)) << row.fWhat;
        EXPECT_NE(errors.GetLastError(), VE_OK) << row.fWhat << ": the parser's error is reported";
        // Nothing from the bad file remains: still one type, base has no child, and new1 has no
        // file kind even in the rows where its declaration was complete.
        EXPECT_EQ(fManager->GetUTICount(), 1U) << row.fWhat;
        EXPECT_TRUE(Type("com.example.base").GetChildrenUTIsMap().empty()) << row.fWhat;
        VRefPtr<VFileKind> kind(VFileKindManager::Get()->RetainFileKind(VString("com.example.new1")), true);
        EXPECT_FALSE(kind) << row.fWhat << ": no file kind";
    }

    {
        StErrorContextInstaller errors(false);
        // A missing file and a null file both fail but raise no error.
        EXPECT_FALSE(fManager->LoadXMLFile(File("missing.plist").Get()));
        EXPECT_FALSE(fManager->LoadXMLFile(nullptr));
        EXPECT_EQ(errors.GetLastError(), VE_OK);
    }
    // The whole file still loads afterwards.
    ASSERT_TRUE(Load(good));
    EXPECT_EQ(fManager->GetUTICount(), 3U);
    EXPECT_TRUE(Type("com.example.base").GetChildrenUTIsMap().contains(VString("com.example.new1")));
}

TEST_F(UTIDeclarationTest, AnalyzingReadsWithoutLinkingOrFileKinds)
{
    WriteBytes("a.plist", Plist(Exported(Declaration("com.example.base") +
                                         Declaration("com.example.doc", ConformsTo({"com.example.base"})))));
    // Analysis returns false here, yet both types are registered; the base stays a placeholder
    // parent and no file kind is made.
    EXPECT_FALSE(fManager->AnalyzeXMLFile(File("a.plist").Get()));
    EXPECT_EQ(fManager->GetUTICount(), 2U);
    EXPECT_EQ(ParentsOf(Type("com.example.doc"), true), "com.example.base");
    VRefPtr<VFileKind> kind(VFileKindManager::Get()->RetainFileKind(VString("com.example.doc")), true);
    EXPECT_FALSE(kind);

    // Linking happens only here, turning the placeholder into a real parent.
    fManager->ProcessExtractedUTIs();
    EXPECT_EQ(ParentsOf(Type("com.example.doc"), false), "com.example.base");
}

// A localization manager that knows one strings-file key (no loader fills that table).
class StringsKeyLocalizer : public VLocalizationManager
{
public:
    StringsKeyLocalizer() : VLocalizationManager(1033) {}
    // Only DocKey has a translation; any other key returns false, so its raw description is kept.
    bool LocalizeStringWithDotStringsKey(const VString& inKey, VString& outText) override
    {
        if (!inKey.EqualToUSASCIICString("DocKey"))
        {
            return false;
        }
        outText = VString("Localized document");
        return true;
    }
};

TEST_F(UTIDeclarationTest, FileKindDescriptionsAreLocalized)
{
    VRefPtr<VLocalizationManager> localizer(new StringsKeyLocalizer(), true);
    // The localizer is set only for the load and cleared right after, so the translated text must
    // have been taken while the file kinds were made.
    fManager->SetLocalizationManager(localizer.Get());
    ASSERT_TRUE(Load(Plist(Exported(
        Declaration("com.example.doc", "<key>UTTypeDescription</key><string>DocKey</string>") +
        Declaration("com.example.raw", "<key>UTTypeDescription</key><string>Untranslated</string>")))));
    fManager->SetLocalizationManager(nullptr);

    VRefPtr<VFileKind> doc(VFileKindManager::Get()->RetainFileKind(VString("com.example.doc")), true);
    VRefPtr<VFileKind> raw(VFileKindManager::Get()->RetainFileKind(VString("com.example.raw")), true);
    ASSERT_TRUE(doc && raw);
    EXPECT_EQ(Utf8(doc->GetDescription()), "Localized document");
    EXPECT_EQ(Utf8(raw->GetDescription()), "Untranslated");
    EXPECT_EQ(Utf8(Type("com.example.doc").GetDescription()), "DocKey") << "the type keeps its key";
}

// Linking decides each link by searches over the whole graph; the plain definition walks from the
// parent for each one. On small random declaration sets (names in several cases and accents, so
// that identities span several texts; loops, diamonds, repeated identifiers, undeclared parents)
// both give the same graph.
TEST_F(UTIDeclarationTest, LinkingMatchesThePlainDefinition)
{
    // The last name, com.x.gone, is never used as a declared identifier (the modulus below is
    // kNameCount - 1), so it can only appear as an undeclared parent.
    const char* const kNames[] = {"com.x.a",        "COM.X.A", "com.x.b", "com.x.B", "com.x.c",
                                  "com.x.\xc3\xa7", "com.x.d", "com.x.e", "com.x.f", "com.x.gone"};
    constexpr size_t kNameCount = std::size(kNames);
    // A fixed seed makes every round the same on each run.
    std::mt19937 random(20240601);
    for (int round = 0; round < 100; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // The declarations: an identifier and the names it conforms to.
        std::vector<std::pair<std::string, std::vector<std::string>>> declarations;
        // Between 2 and 9 declarations per round, each with 0 to 3 parents, which may repeat or
        // name the type itself.
        const size_t count = 2 + random() % 8;
        for (size_t i = 0; i < count; ++i)
        {
            std::vector<std::string> parents;
            for (size_t k = random() % 4; k > 0; --k)
            {
                parents.emplace_back(kNames[random() % kNameCount]);
            }
            declarations.emplace_back(kNames[random() % (kNameCount - 1)], parents);
        }

        // The plain definition, over types made by hand.
        VUTIMap registry;
        // Each hand-built type gets a temporary placeholder for every parent name; a repeated
        // identifier fails emplace, so the first declaration is kept, and the retain is taken only
        // when the type is stored.
        for (const auto& [identifier, parents] : declarations)
        {
            VRefPtr<VUTI> type(new VUTI(VString(identifier.data(), identifier.size(), CharSet::VTC_UTF_8)),
                               true);
            for (const std::string& parent : parents)
            {
                VRefPtr<VUTI> placeholder(new VUTI(VString(parent.data(), parent.size(), CharSet::VTC_UTF_8)),
                                          true);
                placeholder->SetTemporary(true);
                type->AddParentUTI(placeholder.Get());
            }
            if (registry.emplace(type->GetIdentifier(), type.Get()).second)
            {
                type->Retain();
            }
        }
        // Every ordered pair of registered types is tried, in the registry's order: the child's
        // placeholders that name the parent (by UTTypeEqual) are candidates for a real link.
        for (const auto& [parentID, parent] : registry)
        {
            for (const auto& [childID, child] : registry)
            {
                std::vector<VRefPtr<VUTI>> named;
                for (const auto& [placeholderID, placeholder] : child->GetParentUTIsMap())
                {
                    if (child != parent && placeholder->IsTemporary() &&
                        VUTIManager::UTTypeEqual(placeholderID, parent->GetIdentifier()))
                    {
                        named.emplace_back(placeholder);
                    }
                }
                for (const VRefPtr<VUTI>& placeholder : named)
                {
                    // Skipped when the child already descends from the parent, or when the
                    // placeholder or the child is already an ancestor of the parent, since the
                    // link would then close a loop.
                    if (parent->IsChild(child) || parent->IsParent(placeholder.Get()) ||
                        parent->IsParent(child))
                    {
                        continue;
                    }
                    // The placeholder is removed before the real link is added, so the child never
                    // keeps both.
                    child->RemoveTemporaryUTI(parent->GetIdentifier());
                    parent->AddChildUTI(child);
                    child->AddParentUTI(parent);
                }
            }
        }

        // The registry's.
        std::string body;
        for (const auto& [identifier, parents] : declarations)
        {
            std::string conformances;
            for (const std::string& parent : parents)
            {
                conformances += "<string>" + parent + "</string>";
            }
            body += Declaration(identifier, "<key>UTTypeConformsTo</key><array>" + conformances + "</array>");
        }
        // A fresh manager for the comparison; the new instance needs the system types file turned
        // off again.
        VUTIManager::DeInit();
        fManager = VUTIManager::GetUTIManager();
        fManager->SetSystemTypesFile(nullptr);
        ASSERT_TRUE(Load(Plist(Exported(body))));
        // Repeated identifiers must collapse to the same count as in the hand-built registry.
        ASSERT_EQ(fManager->GetUTICount(), registry.size());
        for (const auto& [identifier, type] : registry)
        {
            const VUTI* loaded = fManager->GetUTI(identifier);
            ASSERT_NE(loaded, nullptr) << Utf8(identifier);
            EXPECT_EQ(ParentsOf(*loaded, false), ParentsOf(*type, false)) << Utf8(identifier);
            EXPECT_EQ(ParentsOf(*loaded, true), ParentsOf(*type, true)) << Utf8(identifier);
        }
        // Each hand-built type is detached and then loses the reference taken when it was stored.
        for (const auto& [identifier, type] : registry)
        {
            type->_Detach();
            type->Release();
        }
    }
}

// Every type of a long chain answers for the extensions of the types above it: all of them for
// the root's, those from the middle down for the middle one's. (bench_uti_declarations measures
// a 30,000-type chain, which took minutes when each type walked its own chain to the root.)
TEST_F(UTIDeclarationTest, TagLookUpsOverALongChain)
{
    // 3000 types, each conforming to the one before it.
    constexpr int kTypes = 3000;
    auto name = [](int inNumber)
    {
        char text[64];
        // Six-digit zero padding makes identifier order match numeric order, so front and back of
        // a sorted result are the chain's ends.
        std::snprintf(text, sizeof(text), "com.example.t%06d", inNumber);
        return std::string(text);
    };
    std::string body;
    for (int i = 0; i < kTypes; ++i)
    {
        // The root carries c0, and the middle type (1500) carries both c0 and c1.
        const std::string tags = i == 0            ? Extensions({"c0"})
                                 : i == kTypes / 2 ? Extensions({"c0", "c1"})
                                                   : "";
        body += Declaration(name(i), tags + (i > 0 ? ConformsTo({name(i - 1).c_str()}) : ""));
    }
    ASSERT_TRUE(Load(Plist(Exported(body))));
    ASSERT_EQ(fManager->GetUTICount(), static_cast<size_t>(kTypes));
    struct Row
    {
        const char* fTag;
        size_t fCount;
        std::string fFirst;
        std::string fPreferred;
    };
    // c0 reaches all 3000 types, the root first; C1 reaches the 1500 from the middle down; for c2
    // the result is empty rather than null, so the assertion on it still passes.
    const Row rows[] = {
        {"c0", kTypes, name(0), name(0)},
        {"C1", kTypes / 2, name(kTypes / 2), name(kTypes / 2)},
        {"c2", 0, "", "<none>"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fTag);
        auto types = fManager->UTTypeCreateAllIdentifiersForTag(kExtension, VString(row.fTag), VString());
        ASSERT_TRUE(types);
        ASSERT_EQ(types->size(), row.fCount);
        if (row.fCount > 0)
        {
            EXPECT_EQ(Utf8(types->front()->GetIdentifier()), row.fFirst);
            EXPECT_EQ(Utf8(types->back()->GetIdentifier()), name(kTypes - 1));
        }
        EXPECT_EQ(Preferred(kExtension, row.fTag), row.fPreferred);
    }
}

// The parameter picks one of the three cases below.
class UTIConformanceChains : public UTIDeclarationTest, public ::testing::WithParamInterface<int>
{
};

// Long conformance chains load fully linked, whichever way their identifiers sort, in time that
// grows with the chain (their speed is measured by bench_uti_declarations: linking once walked the
// whole ancestry at each link, and 10,000 types took minutes). Each chain of 10,000 is loaded in
// a child after the same shape at an eighth of its length, and its processor time must stay under
// 24 times the shorter one's: eight times for linear work, 64 for work that grows with the
// square; a wall-clock limit near the work's own time would fail a sound run on a busy machine,
// and the deadline only ends a run that never finishes. Each parent is named in upper case:
// identity ignores case. Two chains crossed link by link, which no search can link in linear
// time, are refused whole once linking has spent its budget.
TEST_P(UTIConformanceChains, LongConformanceChainsLoadInBoundedTime)
{
    // Parents are referred to in upper case, so every link depends on identifiers comparing
    // without case.
    auto name = [](const char* inPrefix, int inNumber, bool inUpper)
    {
        char text[64];
        std::snprintf(text, sizeof(text), inUpper ? "COM.EXAMPLE.%s%06d" : "com.example.%s%06d", inPrefix,
                      inNumber);
        return std::string(text);
    };
    // inCount types: each conforms to the one before it in identifier order, or after it.
    auto chain = [&name](const char* inPrefix, int inCount, bool inAscending)
    {
        std::string body;
        for (int i = 0; i < inCount; ++i)
        {
            const int number = inAscending ? i : inCount - 1 - i;
            const int parent = inAscending ? number - 1 : number + 1;
            body += i == 0 ? Declaration(name(inPrefix, number, false))
                           : Declaration(name(inPrefix, number, false),
                                         ConformsTo({name(inPrefix, parent, true).c_str()}));
        }
        return body;
    };
    // Chain "b" (linked first), whose root also conforms to every type of chain "t".
    auto crossed = [&](int inCount)
    {
        std::string everyT = "<key>UTTypeConformsTo</key><array>";
        for (int i = 0; i < inCount / 2; ++i)
        {
            everyT += "<string>" + name("t", i, false) + "</string>";
        }
        std::string b = chain("b", inCount / 2, true);
        // The first "</dict>" closes the b root's declaration, so the array is inserted there.
        b.insert(b.find("</dict>"), everyT + "</array>");
        return b + chain("t", inCount / 2, true);
    };
    constexpr int kGrowth = 8;
    // With lengths 8 times apart, linear work costs about 8 times as much and quadratic work about
    // 64 times, and 24 lies between the two.
    constexpr double kMostTimeRatio = 24;
    struct Case
    {
        const char* what;
        std::string shorter; // the same shape, kGrowth times shorter; "" when not timed
        std::string body;
        std::string leaf;
        std::string root;
        const char* outcome;
    };
    const Case cases[] = {
        {"each parent sorts before its child", chain("s", 10000 / kGrowth, true), chain("t", 10000, true),
         name("t", 9999, false), name("t", 0, false), "10000 types, the leaf conforms to the root"},
        {"each parent sorts after its child", chain("s", 10000 / kGrowth, false), chain("t", 10000, false),
         name("t", 0, false), name("t", 9999, false), "10000 types, the leaf conforms to the root"},
        {"crossed chains", "", crossed(4000), "", "",
         "refused: the declared conformances need too many steps to link; 0 types"},
    };
    // Keeps the case count in step with the Range(0, 3) instantiation.
    static_assert(sizeof(cases) / sizeof(cases[0]) == 3);
    const Case& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    // The crossed case has no shorter text, so it is not timed.
    const std::string shorter = c.shorter.empty() ? std::string() : Plist(Exported(c.shorter));
    const std::string plist = Plist(Exported(c.body));
    BoundedChildOutcome outcome = RunBoundedChild(
        [&]
        {
            StErrorContextInstaller errors(false, true);
            // The load's processor time, in seconds.
            auto timedLoad = [this](const std::string& inContent, double& outSeconds)
            {
                const std::clock_t start = std::clock();
                const bool loaded = Load(inContent);
                outSeconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
                return loaded;
            };
            double shorterSeconds = 0;
            // The shorter chain uses prefix "s", so its types stay in the registry without
            // clashing with the timed chain, and the count is taken only afterwards.
            if (!shorter.empty() && !timedLoad(shorter, shorterSeconds))
            {
                return std::string("the shorter chain was refused");
            }
            const size_t before = fManager->GetUTICount();
            double seconds = 0;
            if (!timedLoad(plist, seconds))
            {
                // A refusal reports the fatal XML error's message and how many types the load
                // added.
                VErrorBase* error = errors.Find(VE_XML_FATAL_ERROR);
                return "refused: " + (error != nullptr ? ErrorString(error, "message") : std::string()) +
                       "; " + std::to_string(fManager->GetUTICount() - before) + " types";
            }
            // A shorter load counts as 10 ms at least: clock granularity and noise are not growth.
            if (!shorter.empty() && seconds > kMostTimeRatio * std::max(shorterSeconds, 0.01))
            {
                // This report differs from every expected outcome, so the check below fails with
                // the measured times.
                return std::to_string(kGrowth) + " times the chain took " +
                       std::to_string(seconds / shorterSeconds) + " times as long (" +
                       std::to_string(shorterSeconds) + " s, then " + std::to_string(seconds) + " s)";
            }
            VUTI* leaf = fManager->GetUTI(VString(c.leaf.c_str()));
            return std::to_string(fManager->GetUTICount() - before) + " types, the leaf " +
                   (leaf != nullptr && leaf->ConformsToIdentifier(VString(c.root.c_str()))
                        ? "conforms"
                        : "does not conform") +
                   " to the root";
        },
        std::chrono::seconds(60));
    // The 60-second deadline only catches a run that never ends; the growth check above is what
    // judges speed.
    ASSERT_EQ(outcome.fEnd, BoundedChildOutcome::EEnd::kFinished) << ToString(outcome.fEnd);
    EXPECT_EQ(outcome.fReport, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Rows, UTIConformanceChains, ::testing::Range(0, 3));

} // namespace
