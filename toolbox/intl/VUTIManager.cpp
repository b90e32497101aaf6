#include "toolbox/intl/VUTIManager.h"

#include "platform/SharedMimeInfo.h"
#include "toolbox/files/VFile.h"
#include "toolbox/files/VFileKindManager.h"
#include "toolbox/intl/VLocalizationManager.h"
#include "toolbox/intl/VSharedMimeInfoReader.h"
#include "toolbox/intl/VUTIManagerXMLHandler.h"
#include "toolbox/intl/VXMLParser.h"
#include "toolbox/intl/VXMLSecurity.h"
#include "toolbox/kernel/errors/VErrorContext.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zorn
{

namespace
{

std::atomic<VUTIManager*> sSingleton{nullptr};

std::mutex& SingletonMutex()
{
    static std::mutex sMutex;
    return sMutex;
}

} // namespace

const VString& VUTIManager::GetExtensionTagClass()
{
    static const VString sTagClass("public.filename-extension");
    return sTagClass;
}

const VString& VUTIManager::GetMIMETypeTagClass()
{
    static const VString sTagClass("public.mime-type");
    return sTagClass;
}

const VString& VUTIManager::GetOSTypeTagClass()
{
    static const VString sTagClass("com.apple.ostype");
    return sTagClass;
}

VUTIManager::VUTIManager() : fParser(std::make_unique<VXMLParser>())
{
    VXMLParser::Init();
    fRootHandler.Adopt(new VUTIManagerXMLHandler(this));
}

VUTIManager::~VUTIManager()
{
    fRootHandler = nullptr;
    fParser.reset();
    VXMLParser::DeInit();
    VUTIMap types;
    types.swap(fUTIs);
    for (const auto& [identifier, type] : types)
    {
        type->_Detach();
        type->Release();
    }
}

VUTIManager* VUTIManager::GetUTIManager()
{
    VUTIManager* manager = sSingleton.load(std::memory_order_acquire);
    if (manager == nullptr)
    {
        std::lock_guard<std::mutex> lock(SingletonMutex());
        manager = sSingleton.load(std::memory_order_relaxed);
        if (manager == nullptr)
        {
            manager = new VUTIManager();
            sSingleton.store(manager, std::memory_order_release);
        }
    }
    return manager;
}

bool VUTIManager::DeInit()
{
    VUTIManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> lock(SingletonMutex());
        manager = sSingleton.exchange(nullptr, std::memory_order_acq_rel);
    }
    if (manager != nullptr)
    {
        manager->Release();
    }
    return true;
}

void VUTIManager::Delete()
{
    DeInit();
}

bool VUTIManager::AddNewUTI(VUTI* inType)
{
    if (inType == nullptr || inType->GetIdentifier().IsEmpty() || fUTIs.contains(inType->GetIdentifier()))
    {
        return false;
    }
    inType->Retain();
    fUTIs.emplace(inType->GetIdentifier(), inType);
    if (fAddedByParse != nullptr)
    {
        fAddedByParse->push_back(inType->GetIdentifier());
    }
    return true;
}

void VUTIManager::_RemoveUTI(const VString& inIdentifier)
{
    auto found = fUTIs.find(inIdentifier);
    if (found != fUTIs.end())
    {
        VUTI* type = found->second;
        fUTIs.erase(found);
        type->_Detach();
        type->Release();
    }
}

VUTI* VUTIManager::GetUTI(const VString& inIdentifier)
{
    _LoadSystemTypes();
    auto found = fUTIs.find(inIdentifier);
    return found == fUTIs.end() ? nullptr : found->second;
}

void VUTIManager::SetSystemTypesFile(VFile* inFile)
{
    fSystemTypesFileSet = true;
    fSystemTypesFile.Set(inFile);
}

void VUTIManager::_LoadSystemTypes()
{
    if (fSystemTypesRead)
    {
        return;
    }
    fSystemTypesRead = true;
    VRefPtr<VFile> file = fSystemTypesFile;
    if (!fSystemTypesFileSet)
    {
        const std::string path = platform::FindSharedMimeInfoDatabase();
        if (!path.empty())
        {
            file.Adopt(new VFile(VString(path.c_str()), FPS_POSIX));
        }
    }
    if (!file)
    {
        return;
    }
    std::vector<VRefPtr<VUTI>> types;
    {
        // The caller asked for a type, not for the system's file: its errors stay here.
        StErrorContextInstaller quiet(false, true);
        if (!VSharedMimeInfoReader::ReadTypes(file.Get(), types))
        {
            return;
        }
    }
    std::vector<VString> added;
    for (const VRefPtr<VUTI>& type : types)
    {
        if (AddNewUTI(type.Get()))
        {
            fSystemIdentifiers.insert(type->GetIdentifier());
            added.push_back(type->GetIdentifier());
        }
    }
    if (!_LinkPlaceholders())
    {
        // Not the system's file as the table knows it: the registry holds the declared types only.
        for (const VString& identifier : added)
        {
            _RemoveUTI(identifier);
            fSystemIdentifiers.erase(identifier);
        }
    }
}

bool VUTIManager::_ParseDeclarations(IFile* inFile, std::vector<VString>& outAdded)
{
    outAdded.clear();
    if (inFile == nullptr)
    {
        return false;
    }
    fRootHandler->Reset();
    fAddedByParse = &outAdded;
    const bool parsed = fParser->Parse(inFile, fRootHandler.Get(), XML_ValidationNever);
    fAddedByParse = nullptr;
    if (!parsed)
    {
        // All or nothing: a file that does not parse leaves the registry as it was.
        for (const VString& identifier : outAdded)
        {
            _RemoveUTI(identifier);
        }
    }
    return parsed;
}

bool VUTIManager::LoadXMLFile(VFile* inFile)
{
    if (inFile == nullptr || !inFile->Exists())
    {
        return false;
    }
    _LoadSystemTypes();
    std::vector<VString> added;
    if (!_ParseDeclarations(inFile, added))
    {
        return false;
    }
    if (!_LinkPlaceholders())
    {
        for (const VString& identifier : added)
        {
            _RemoveUTI(identifier);
        }
        VXMLSecurity::Refusal refusal;
        refusal.fMessage = VString("the declared conformances need too many steps to link");
        inFile->GetPlatformPath(refusal.fSystemID, FPS_POSIX);
        VXMLSecurity::ReportRefusal(refusal);
        return false;
    }
    _RegisterFileKinds();
    return true;
}

bool VUTIManager::AnalyzeXMLFile(const VFile* inFile)
{
    _LoadSystemTypes();
    // The parser reads the file without changing it.
    std::vector<VString> added;
    _ParseDeclarations(const_cast<VFile*>(inFile), added);
    return false;
}

void VUTIManager::ProcessExtractedUTIs()
{
    _LinkPlaceholders();
    _RegisterFileKinds();
}

namespace
{

std::u16string_view TextOf(const VString& inText)
{
    return std::u16string_view(reinterpret_cast<const char16_t*>(inText.GetCPointer()),
                               static_cast<size_t>(inText.GetLength()));
}

// Identifiers grouped by identity: texts that compare equal (UTTypeEqual, the collated comparison
// without case and accents) share one class number. The distinct texts are sorted once by the same
// comparison and equal neighbours merged, so that the searches below compare numbers, not texts.
class IdentityClasses
{
public:
    void Add(const VString& inIdentifier)
    {
        if (!fClasses.contains(TextOf(inIdentifier)))
        {
            // Kept in a deque, which never moves them: the keys point into them.
            fTexts.push_back(inIdentifier);
            fClasses.emplace(TextOf(fTexts.back()), 0);
        }
    }

    void Close()
    {
        std::vector<const VString*> order;
        order.reserve(fTexts.size());
        for (const VString& text : fTexts)
        {
            order.push_back(&text);
        }
        std::sort(order.begin(), order.end(),
                  [](const VString* inA, const VString* inB)
                  { return inA->CompareToString(*inB, false) == CR_SMALLER; });
        uint32_t number = 0;
        for (size_t i = 0; i < order.size(); ++i)
        {
            if (i > 0 && !VUTIManager::UTTypeEqual(*order[i - 1], *order[i]))
            {
                ++number;
            }
            fClasses[TextOf(*order[i])] = number;
        }
    }

    uint32_t Of(const VString& inIdentifier) const { return fClasses.at(TextOf(inIdentifier)); }

private:
    std::deque<VString> fTexts;
    std::unordered_map<std::u16string_view, uint32_t> fClasses;
};

// The registry's graph as numbers, for the searches that linking asks: each type a node, each
// non-temporary entry of its parents (up) and children (down) a link, as the walks of VUTI follow
// them, and each link also reversed, so that a search can run from its targets too.
class LinkGraph
{
public:
    enum class EAnswer
    {
        kNo,
        kYes,
        kOverBudget
    };

    explicit LinkGraph(size_t inBudget) : fBudget(inBudget) {}

    uint32_t Add(const VUTI* inType)
    {
        auto [found, added] = fIndex.emplace(inType, static_cast<uint32_t>(fTypes.size()));
        if (added)
        {
            fTypes.push_back(inType);
            for (int side = 0; side < 2; ++side)
            {
                fLinks[side].emplace_back();
                fReversed[side].emplace_back();
            }
            fClass.push_back(0);
            fForwardStamp.push_back(0);
            fBackwardStamp.push_back(0);
        }
        return found->second;
    }
    uint32_t IndexOf(const VUTI* inType) const { return fIndex.at(inType); }
    size_t GetCount() const { return fTypes.size(); }
    const VUTI* GetType(uint32_t inNode) const { return fTypes[inNode]; }

    void AddLink(bool inUp, uint32_t inFrom, uint32_t inTo)
    {
        fLinks[inUp ? 0 : 1][inFrom].push_back(inTo);
        fReversed[inUp ? 0 : 1][inTo].push_back(inFrom);
    }

    void SetClass(uint32_t inNode, uint32_t inClass)
    {
        fClass[inNode] = inClass;
        fMembers[inClass].push_back(inNode);
    }
    uint32_t ClassOf(uint32_t inNode) const { return fClass[inNode]; }

    // Whether a node other than inFrom, reached from it over inUp links (never through inFrom
    // again), is of the class. The search runs from both ends in turn, forward from inFrom and
    // backward from the class's nodes, and ends when either side has nothing left: it costs about
    // as much as the smaller side. A class of many nodes (a hostile file may declare thousands of
    // spellings of one name) is searched forward only.
    EAnswer Reaches(uint32_t inFrom, bool inUp, uint32_t inClass)
    {
        constexpr size_t kFewNodes = 64;
        const std::vector<std::vector<uint32_t>>& links = fLinks[inUp ? 0 : 1];
        const std::vector<std::vector<uint32_t>>& reversed = fReversed[inUp ? 0 : 1];
        const std::vector<uint32_t>& members = fMembers[inClass];
        if (members.empty() || (members.size() == 1 && members.front() == inFrom))
        {
            return EAnswer::kNo;
        }
        if (++fEpoch == 0)
        {
            std::fill(fForwardStamp.begin(), fForwardStamp.end(), 0);
            std::fill(fBackwardStamp.begin(), fBackwardStamp.end(), 0);
            fEpoch = 1;
        }
        const bool bothWays = members.size() <= kFewNodes;
        fForward.assign(links[inFrom].begin(), links[inFrom].end());
        fForwardStamp[inFrom] = fEpoch;
        fBackward.clear();
        if (bothWays)
        {
            for (uint32_t member : members)
            {
                if (member != inFrom)
                {
                    fBackwardStamp[member] = fEpoch;
                    fBackward.push_back(member);
                }
            }
        }
        while (!fForward.empty() && (!bothWays || !fBackward.empty()))
        {
            const uint32_t node = fForward.back();
            fForward.pop_back();
            if (fForwardStamp[node] != fEpoch)
            {
                fForwardStamp[node] = fEpoch;
                if (fClass[node] == inClass)
                {
                    return EAnswer::kYes;
                }
                if (bothWays && fBackwardStamp[node] == fEpoch)
                {
                    return EAnswer::kYes;
                }
                if (!_Spend(1 + links[node].size()))
                {
                    return EAnswer::kOverBudget;
                }
                fForward.insert(fForward.end(), links[node].begin(), links[node].end());
            }
            if (!bothWays)
            {
                continue;
            }
            const uint32_t known = fBackward.back();
            fBackward.pop_back();
            if (!_Spend(1 + reversed[known].size()))
            {
                return EAnswer::kOverBudget;
            }
            for (uint32_t relative : reversed[known])
            {
                if (fForwardStamp[relative] == fEpoch)
                {
                    return EAnswer::kYes; // inFrom itself, or a node reached from it
                }
                if (fBackwardStamp[relative] != fEpoch)
                {
                    fBackwardStamp[relative] = fEpoch;
                    fBackward.push_back(relative);
                }
            }
        }
        return EAnswer::kNo;
    }

private:
    bool _Spend(size_t inSteps)
    {
        if (inSteps > fBudget)
        {
            return false;
        }
        fBudget -= inSteps;
        return true;
    }

    std::unordered_map<const VUTI*, uint32_t> fIndex;
    std::vector<const VUTI*> fTypes;
    std::vector<std::vector<uint32_t>> fLinks[2];    // [0] up, [1] down
    std::vector<std::vector<uint32_t>> fReversed[2]; // the same links, from their other end
    std::vector<uint32_t> fClass;
    std::unordered_map<uint32_t, std::vector<uint32_t>> fMembers;
    std::vector<uint32_t> fForwardStamp;
    std::vector<uint32_t> fBackwardStamp;
    uint32_t fEpoch = 0;
    std::vector<uint32_t> fForward;
    std::vector<uint32_t> fBackward;
    size_t fBudget;
};

// One link made, and what it replaced, so that it can be taken back.
struct MadeLink
{
    VUTI* fParent;
    VUTI* fChild;
    bool fAddedChild;
    bool fAddedParent;
    VRefPtr<VUTI> fParentPlaceholder;
    VRefPtr<VUTI> fChildPlaceholder;
};

void TakeBack(std::vector<MadeLink>& ioLinks)
{
    // Each map is rebuilt once, however many of its entries go (a type may have been linked under
    // thousands of others).
    std::unordered_map<VUTI*, std::vector<VString>> parentsToErase;
    std::unordered_map<VUTI*, std::vector<VString>> childrenToErase;
    for (const MadeLink& link : ioLinks)
    {
        if (link.fAddedParent)
        {
            parentsToErase[link.fChild].push_back(link.fParent->GetIdentifier());
        }
        if (link.fAddedChild)
        {
            childrenToErase[link.fParent].push_back(link.fChild->GetIdentifier());
        }
    }
    for (auto& [type, identifiers] : parentsToErase)
    {
        VUTIMap parents = type->GetParentUTIsMap();
        for (const VString& identifier : identifiers)
        {
            parents.erase(identifier);
        }
        type->SetParentUTIsMap(parents);
    }
    for (auto& [type, identifiers] : childrenToErase)
    {
        VUTIMap children = type->GetChildrenUTIsMap();
        for (const VString& identifier : identifiers)
        {
            children.erase(identifier);
        }
        type->SetChildrenUTIsMap(children);
    }
    for (auto link = ioLinks.rbegin(); link != ioLinks.rend(); ++link)
    {
        if (link->fParentPlaceholder)
        {
            link->fChild->AddParentUTI(link->fParentPlaceholder.Get());
        }
        if (link->fChildPlaceholder)
        {
            link->fChild->AddChildUTI(link->fChildPlaceholder.Get());
        }
    }
    ioLinks.clear();
}

// The temporary entry of the map under that identifier, retained; null when there is none.
VRefPtr<VUTI> RetainPlaceholder(const VUTIMap& inMap, const VString& inIdentifier)
{
    auto found = inMap.find(inIdentifier);
    return found != inMap.end() && found->second != nullptr && found->second->IsTemporary()
               ? VRefPtr<VUTI>(found->second)
               : VRefPtr<VUTI>();
}

} // namespace

bool VUTIManager::_LinkPlaceholders()
{
    // For every registered type A (identifier order) and every other registered type B (identifier
    // order) holding a placeholder parent named like A: B becomes A's child, unless B already
    // descends from A, A descends from B (a loop), or A conforms to a type of its own name. "Named
    // like" is the identity of UTTypeEqual throughout, decided once per text (IdentityClasses).
    std::vector<VUTI*> withPlaceholders;
    size_t placeholders = 0;
    for (const auto& [identifier, type] : fUTIs)
    {
        size_t count = 0;
        for (const auto& [parentID, parent] : type->GetParents())
        {
            count += parent != nullptr && parent->IsTemporary() ? 1 : 0;
        }
        if (count > 0)
        {
            withPlaceholders.push_back(type);
            placeholders += count;
        }
    }
    if (withPlaceholders.empty())
    {
        return true;
    }
    // Every type of the graph (a caller may have linked types that are not registered), so that
    // the searches know every type of a name, with its links.
    std::vector<const VUTI*> pending;
    auto node = [&](const VUTI* inType, LinkGraph& ioGraph)
    {
        const size_t before = ioGraph.GetCount();
        const uint32_t index = ioGraph.Add(inType);
        if (ioGraph.GetCount() != before)
        {
            pending.push_back(inType);
        }
        return index;
    };
    // The work allowed to the searches: far above what any real set of declarations needs, and
    // linear in the registry's size.
    size_t items = fUTIs.size() + placeholders;
    for (const auto& [identifier, type] : fUTIs)
    {
        items += type->GetParents().size() + type->GetChildren().size();
    }
    LinkGraph graph(std::max(kLinkStepsPerItem * items, kMinLinkSteps));
    for (const auto& [identifier, type] : fUTIs)
    {
        node(type, graph);
    }
    while (!pending.empty())
    {
        const VUTI* type = pending.back();
        pending.pop_back();
        const uint32_t from = graph.IndexOf(type);
        for (const bool up : {true, false})
        {
            for (const auto& [identifier, relative] : up ? type->GetParents() : type->GetChildren())
            {
                if (relative != nullptr && !relative->IsTemporary())
                {
                    graph.AddLink(up, from, node(relative, graph));
                }
            }
        }
    }
    IdentityClasses classes;
    for (uint32_t index = 0; index < graph.GetCount(); ++index)
    {
        classes.Add(graph.GetType(index)->GetIdentifier());
    }
    for (const VUTI* child : withPlaceholders)
    {
        for (const auto& [placeholderID, placeholder] : child->GetParents())
        {
            classes.Add(placeholderID);
        }
    }
    classes.Close();
    for (uint32_t index = 0; index < graph.GetCount(); ++index)
    {
        graph.SetClass(index, classes.Of(graph.GetType(index)->GetIdentifier()));
    }
    // The registered types holding a placeholder of each class, in identifier order.
    std::unordered_map<uint32_t, std::vector<VUTI*>> childrenOfClass;
    for (VUTI* child : withPlaceholders)
    {
        for (const auto& [placeholderID, placeholder] : child->GetParents())
        {
            if (placeholder != nullptr && placeholder->IsTemporary())
            {
                std::vector<VUTI*>& children = childrenOfClass[classes.Of(placeholderID)];
                if (children.empty() || children.back() != child)
                {
                    children.push_back(child);
                }
            }
        }
    }
    std::vector<MadeLink> made;
    for (const auto& [identifier, parent] : fUTIs)
    {
        const uint32_t parentNode = graph.IndexOf(parent);
        const uint32_t parentClass = graph.ClassOf(parentNode);
        auto candidates = childrenOfClass.find(parentClass);
        if (candidates == childrenOfClass.end())
        {
            continue;
        }
        for (VUTI* child : candidates->second)
        {
            if (child == parent)
            {
                continue;
            }
            // Still named there (a type named like A, linked before, may have taken the placeholder).
            const VUTIMap& parents = child->GetParents();
            if (std::none_of(parents.begin(), parents.end(),
                             [&](const auto& inEntry)
                             {
                                 return inEntry.second != nullptr && inEntry.second->IsTemporary() &&
                                        classes.Of(inEntry.first) == parentClass;
                             }))
            {
                continue;
            }
            const uint32_t childNode = graph.IndexOf(child);
            const uint32_t childClass = graph.ClassOf(childNode);
            // Already a descendant of A: nothing to add. (A descendant of one of A's ancestors
            // is linked all the same: it declared that it conforms to A, and would not
            // otherwise, depending only on the order of the identifiers.)
            LinkGraph::EAnswer answer = LinkGraph::EAnswer::kNo;
            for (const auto& [up, nameClass] :
                 {std::pair{false, childClass}, std::pair{true, parentClass}, std::pair{true, childClass}})
            {
                if (answer == LinkGraph::EAnswer::kNo)
                {
                    answer = graph.Reaches(parentNode, up, nameClass);
                }
            }
            if (answer == LinkGraph::EAnswer::kOverBudget)
            {
                TakeBack(made);
                return false;
            }
            if (answer == LinkGraph::EAnswer::kYes)
            {
                continue;
            }
            MadeLink link{parent,
                          child,
                          false,
                          false,
                          RetainPlaceholder(child->GetParents(), parent->GetIdentifier()),
                          RetainPlaceholder(child->GetChildren(), parent->GetIdentifier())};
            child->RemoveTemporaryUTI(parent->GetIdentifier());
            link.fAddedChild = parent->AddChildUTI(child);
            if (link.fAddedChild)
            {
                graph.AddLink(false, parentNode, childNode);
            }
            link.fAddedParent = child->AddParentUTI(parent);
            if (link.fAddedParent)
            {
                graph.AddLink(true, childNode, parentNode);
            }
            made.push_back(std::move(link));
        }
    }
    return true;
}

void VUTIManager::_RegisterFileKinds()
{
    VFileKindManager* kinds = VFileKindManager::Get();
    if (kinds == nullptr || fUTIs.empty())
    {
        return;
    }
    for (const auto& [identifier, type] : fUTIs)
    {
        if (fSystemIdentifiers.contains(identifier))
        {
            continue;
        }
        VString description = type->GetDescription();
        if (fLocalizationManager != nullptr && !description.IsEmpty())
        {
            VString localized;
            if (fLocalizationManager->LocalizeStringWithDotStringsKey(description, localized))
            {
                description = localized;
            }
        }
        std::vector<VString> parents;
        for (const auto& [parentID, parent] : type->GetParentUTIsMap())
        {
            parents.push_back(parentID);
        }
        kinds->RegisterPrivateFileKind(identifier, type->GetOSTypesVector(), description,
                                       type->GetExtensionsVector(), parents);
    }
}

namespace
{

enum class ETagClass
{
    kExtension,
    kOSType,
    kMIMEType,
    kOther
};

ETagClass TagClassOf(const VString& inTagClass)
{
    if (inTagClass.EqualToString(VUTIManager::GetExtensionTagClass(), false))
    {
        return ETagClass::kExtension;
    }
    if (inTagClass.EqualToString(VUTIManager::GetOSTypeTagClass(), false))
    {
        return ETagClass::kOSType;
    }
    if (inTagClass.EqualToString(VUTIManager::GetMIMETypeTagClass(), false))
    {
        return ETagClass::kMIMEType;
    }
    return ETagClass::kOther;
}

// Each registered type's holder of the tag of that class (its look-up for it), in identifier
// order, from one pass over the graph; null where none. Not for another class.
std::vector<VRefPtr<VUTI>> RetainHoldersOfTag(const VUTIMap& inTypes, ETagClass inClass, const VString& inTag)
{
    std::vector<VUTI*> types;
    types.reserve(inTypes.size());
    for (const auto& [identifier, type] : inTypes)
    {
        types.push_back(type);
    }
    const VUTI::ETagKind kind = inClass == ETagClass::kOSType     ? VUTI::ETagKind::kOSType
                                : inClass == ETagClass::kMIMEType ? VUTI::ETagKind::kMIMEType
                                                                  : VUTI::ETagKind::kExtension;
    return VUTI::RetainHoldersOfTag(types, kind, inTag);
}

} // namespace

std::unique_ptr<std::vector<VRefPtr<VUTI>>>
VUTIManager::UTTypeCreateAllIdentifiersForTag(const VString& inTagClass, const VString& inTag, const VString&)
{
    if (inTagClass.IsEmpty() || inTag.IsEmpty())
    {
        return nullptr;
    }
    _LoadSystemTypes();
    auto result = std::make_unique<std::vector<VRefPtr<VUTI>>>();
    const ETagClass tagClass = TagClassOf(inTagClass);
    if (tagClass == ETagClass::kOther)
    {
        return result;
    }
    const std::vector<VRefPtr<VUTI>> holders = RetainHoldersOfTag(fUTIs, tagClass, inTag);
    auto holder = holders.begin();
    for (const auto& [identifier, type] : fUTIs)
    {
        if (*holder++)
        {
            result->emplace_back(type);
        }
    }
    return result;
}

VUTI* VUTIManager::UTTypeCreatePreferredIdentifierForTag(const VString& inTagClass, const VString& inTag,
                                                         const VString& inConformingTo)
{
    if (inTagClass.IsEmpty() || inTag.IsEmpty())
    {
        return nullptr;
    }
    _LoadSystemTypes();
    const ETagClass tagClass = TagClassOf(inTagClass);
    if (tagClass == ETagClass::kOther)
    {
        return nullptr;
    }
    std::vector<VRefPtr<VUTI>> candidates;
    std::unordered_set<const VUTI*> present;
    bool anyPublic = false;
    bool anyPrivate = false;
    for (VRefPtr<VUTI>& candidate : RetainHoldersOfTag(fUTIs, tagClass, inTag))
    {
        if (!candidate || present.contains(candidate.Get()) ||
            (!inConformingTo.IsEmpty() && !candidate->ConformsToIdentifier(inConformingTo)))
        {
            continue;
        }
        present.insert(candidate.Get());
        (candidate->IsPublic() ? anyPublic : anyPrivate) = true;
        candidates.push_back(std::move(candidate));
    }
    for (VRefPtr<VUTI>& candidate : candidates)
    {
        // Public types win over the others.
        if (!anyPublic || !anyPrivate || candidate->IsPublic())
        {
            return RetainRefCountable(candidate.Get());
        }
    }
    return nullptr;
}

bool VUTIManager::UTTypeConformsTo(VFile* inFile, const VString& inIdentifier)
{
    if (inFile == nullptr || inIdentifier.IsEmpty() || !inFile->Exists())
    {
        return false;
    }
    VRefPtr<VUTI> byExtension;
    VString extension;
    inFile->GetExtension(extension);
    if (!extension.IsEmpty())
    {
        byExtension.Adopt(
            UTTypeCreatePreferredIdentifierForTag(GetExtensionTagClass(), extension, VString()));
    }
    // No OS type on Linux: MAC_GetKind answers 0, which names no type.
    VRefPtr<VUTI> byOSType;
    uint32_t kind = 0;
    if (inFile->MAC_GetKind(&kind) == VE_OK && kind != 0)
    {
        VString tag;
        tag.FromOsType(kind);
        byOSType.Adopt(UTTypeCreatePreferredIdentifierForTag(GetOSTypeTagClass(), tag, VString()));
    }
    VUTI* chosen = byExtension.Get();
    if (!byExtension)
    {
        chosen = byOSType.Get();
    }
    else if (byOSType && !UTTypeEqual(byOSType->GetIdentifier(), byExtension->GetIdentifier()) &&
             byOSType->IsParent(byExtension.Get()))
    {
        // The OS type names a more specific type than the extension does.
        chosen = byOSType.Get();
    }
    return chosen != nullptr && chosen->ConformsToIdentifier(inIdentifier);
}

} // namespace zorn
