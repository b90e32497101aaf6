#include "toolbox/intl/VLocalizationManager.h"
#include "toolbox/intl/VUTI.h"
#include "toolbox/intl/VUTIManager.h"
#include "toolbox/kernel/base/VRefPtr.h"

#include <gtest/gtest.h>

#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace zorn;

namespace
{

TEST(UTITests, TagsAreKeptOnceInInsertionOrder)
{
    VRefPtr<VUTI> type(new VUTI(VString("com.example.text")), true);
    for (const char* tag : {"txt", "text", "txt", "log", "text"})
    {
        type->AddExtension(VString(tag));
    }
    std::vector<VString> extensions = type->GetExtensionsVector();
    ASSERT_EQ(extensions.size(), 3U);
    EXPECT_TRUE(extensions[0].EqualToStringRaw(VString("txt")));
    EXPECT_TRUE(extensions[1].EqualToStringRaw(VString("text")));
    EXPECT_TRUE(extensions[2].EqualToStringRaw(VString("log")));

    type->AddMIMEType(VString("text/plain"));
    type->AddMIMEType(VString("text/plain"));
    type->AddOSType(VString("TEXT"));
    EXPECT_EQ(type->GetMIMETypesVector().size(), 1U);
    EXPECT_EQ(type->GetOSTypesVector().size(), 1U);

    EXPECT_FALSE(type->IsPublic());
    EXPECT_TRUE(VUTI(VString("public.plain-text")).IsPublic());
}

TEST(UTITests, ParentsAndChildrenHoldReferencesUntilDetached)
{
    VUTI* parent = new VUTI(VString("public.data"));
    VUTI* child = new VUTI(VString("com.example.doc"));
    EXPECT_TRUE(child->AddParentUTI(parent));
    EXPECT_TRUE(parent->AddChildUTI(child));
    EXPECT_FALSE(child->AddParentUTI(parent)) << "already present";
    VUTI anonymous;
    EXPECT_FALSE(child->AddParentUTI(&anonymous)) << "a type without identifier";
    EXPECT_EQ(parent->GetRefCount(), 2U);
    EXPECT_EQ(child->GetRefCount(), 2U);

    // Maps are ordered by identifier.
    VUTI* other = new VUTI(VString("public.content"));
    child->AddParentUTI(other);
    VUTIMap parents = child->GetParentUTIsMap();
    ASSERT_EQ(parents.size(), 2U);
    EXPECT_EQ(parents.begin()->second, other);

    // Replacing a map releases what it held and retains what it takes.
    child->SetParentUTIsMap(VUTIMap{{parent->GetIdentifier(), parent}});
    EXPECT_EQ(other->GetRefCount(), 1U);
    EXPECT_EQ(parent->GetRefCount(), 2U);
    other->Release();

    child->_Detach();
    parent->_Detach();
    EXPECT_EQ(parent->GetRefCount(), 1U);
    EXPECT_EQ(child->GetRefCount(), 1U);
    EXPECT_TRUE(child->GetParentUTIsMap().empty());
    parent->Release();
    child->Release();
}

// The holders of a tag for many types at once are those of each type's own walk, on small random
// graphs: diamonds, several tag holders on one path (the walk's order decides), tags that differ
// only in case, placeholder parents, parents outside the list, and (every other round) loops a
// caller linked, which the registry never does.
TEST(UTITests, HoldersOfATagForManyTypesAreThoseOfEachTypesWalk)
{
    std::mt19937 random(20240917);
    for (int round = 0; round < 400; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool loops = round % 2 == 1;
        const size_t count = 2 + random() % 11;
        std::vector<VRefPtr<VUTI>> types;
        for (size_t i = 0; i < count; ++i)
        {
            // Identifiers in another order than the types': parents sort before or after.
            VRefPtr<VUTI> type(new VUTI(VString(("com.x.t" + std::to_string(random() % 1000)).c_str())),
                               true);
            for (const char* tag : {"x", "X", "y"})
            {
                if (random() % 4 == 0)
                {
                    type->AddExtension(VString(tag));
                }
            }
            types.push_back(type);
        }
        for (size_t link = random() % (2 * count); link > 0; --link)
        {
            size_t child = random() % count;
            size_t parent = random() % count;
            if (!loops && child <= parent)
            {
                // Without loops a parent comes before its child in the list.
                if (child == parent)
                {
                    continue;
                }
                std::swap(child, parent);
            }
            if (random() % 8 == 0)
            {
                VRefPtr<VUTI> placeholder(new VUTI(types[parent]->GetIdentifier()), true);
                placeholder->SetTemporary(true);
                placeholder->AddExtension(VString("x"));
                types[child]->AddParentUTI(placeholder.Get());
            }
            else if (types[child]->AddParentUTI(types[parent].Get()))
            {
                types[parent]->AddChildUTI(types[child].Get());
            }
        }
        // The first type stays out of the list: reached only as a parent.
        std::vector<VUTI*> listed;
        for (size_t i = 1; i < count; ++i)
        {
            listed.push_back(types[i].Get());
        }
        listed.push_back(nullptr);
        for (const char* tag : {"x", "y", "z"})
        {
            const std::vector<VRefPtr<VUTI>> holders =
                VUTI::RetainHoldersOfTag(listed, VUTI::ETagKind::kExtension, VString(tag));
            ASSERT_EQ(holders.size(), listed.size());
            for (size_t i = 0; i < listed.size(); ++i)
            {
                VRefPtr<VUTI> walked(listed[i] != nullptr
                                         ? listed[i]->GetHighestParentThatConformsToExtension(VString(tag))
                                         : nullptr,
                                     true);
                EXPECT_EQ(holders[i].Get(), walked.Get()) << "tag " << tag << ", type " << i + 1;
            }
        }
        for (const VRefPtr<VUTI>& type : types)
        {
            type->_Detach();
        }
    }
}

TEST(UTIManagerTests, FirstDeclarationOfAnIdentifierStays)
{
    VUTIManager* manager = VUTIManager::GetUTIManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetUTICount(), 0U) << "empty until declarations are read";
    manager->SetSystemTypesFile(nullptr);

    VRefPtr<VUTI> first(new VUTI(VString("com.example.doc")), true);
    VRefPtr<VUTI> second(new VUTI(VString("com.example.doc")), true);
    VRefPtr<VUTI> anonymous(new VUTI(), true);
    EXPECT_TRUE(manager->AddNewUTI(first.Get()));
    EXPECT_FALSE(manager->AddNewUTI(second.Get()));
    EXPECT_FALSE(manager->AddNewUTI(anonymous.Get()));
    EXPECT_EQ(manager->GetUTI(VString("com.example.doc")), first.Get());
    EXPECT_EQ(first->GetRefCount(), 2U);

    // The manager's end detaches and releases its types.
    VRefPtr<VUTI> parent(new VUTI(VString("public.data")), true);
    EXPECT_TRUE(manager->AddNewUTI(parent.Get()));
    first->AddParentUTI(parent.Get());
    parent->AddChildUTI(first.Get());
    EXPECT_TRUE(VUTIManager::DeInit());
    EXPECT_EQ(first->GetRefCount(), 1U);
    EXPECT_EQ(parent->GetRefCount(), 1U);
    EXPECT_TRUE(first->GetParentUTIsMap().empty());
    EXPECT_TRUE(parent->GetChildrenUTIsMap().empty());

    VUTIManager* again = VUTIManager::GetUTIManager();
    EXPECT_EQ(again->GetUTICount(), 0U) << "a new, empty registry after DeInit";
    VUTIManager::Delete();
}

TEST(UTIManagerTests, KeepsTheLocalizationManagerItWasGivenWithoutAReference)
{
    VRefPtr<VLocalizationManager> localizer(new VLocalizationManager(1033), true);
    VUTIManager* manager = VUTIManager::GetUTIManager();
    EXPECT_EQ(manager->GetLocalizationManager(), nullptr);
    manager->SetLocalizationManager(localizer.Get());
    EXPECT_EQ(manager->GetLocalizationManager(), localizer.Get());
    EXPECT_EQ(localizer->GetRefCount(), 1U);
    VUTIManager::Delete();
}

TEST(UTIManagerTests, EveryTaskGetsTheSameSingleton)
{
    for (int round = 0; round < 4; ++round)
    {
        std::vector<VUTIManager*> seen(8, nullptr);
        std::latch start(static_cast<std::ptrdiff_t>(seen.size()));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
        {
            threads.emplace_back(
                [&seen, &start, i]
                {
                    start.arrive_and_wait();
                    seen[i] = VUTIManager::GetUTIManager();
                });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        ASSERT_NE(seen[0], nullptr);
        for (VUTIManager* manager : seen)
        {
            EXPECT_EQ(manager, seen[0]) << "round " << round;
        }
        EXPECT_EQ(VUTIManager::GetUTIManager(), seen[0]);
        VUTIManager::DeInit();
    }
}

} // namespace
