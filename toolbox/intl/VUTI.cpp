/*
 * Implements one type node: tags kept without duplicates, and parent and child maps that each hold
 * a reference on their types. Conformance, tag look-ups, extension gathering and ancestry tests
 * all run on _FindInWalk, a depth-first walk over non-temporary relatives in identifier order that
 * expands each type once. RetainHoldersOfTag answers many types in one pass through
 * _ComputeHoldersOfTag, and falls back to one walk per type when that pass meets a loop. Parents
 * and children retain each other, so _Detach must empty both maps before the last release can free
 * a linked type.
 */
#include "toolbox/intl/VUTI.h"

#include "toolbox/kernel/base/VRefPtr.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace zorn
{

VUTI::~VUTI()
{
    // Releases the reference this type's maps held on each parent and child.
    _Detach();
}

bool VUTI::IsPublic() const
{
    // Prefix test on the whole identifier: "public.jpeg" counts, "com.x.public" does not.
    return fIdentifier.BeginsWith(VString("public"), false);
}

void VUTI::_AddTag(std::vector<VString>& ioTags, const VString& inTag)
{
    // A linear scan, so adding n tags one by one costs about n squared comparisons; on a
    // duplicate, the spelling added first is kept.
    if (std::none_of(ioTags.begin(), ioTags.end(),
                     [&inTag](const VString& inPresent) { return inPresent.EqualToString(inTag, false); }))
    {
        ioTags.push_back(inTag);
    }
}

bool VUTI::_AddToMap(VUTIMap& ioMap, VUTI* inType)
{
    // A refused type gets no reference, so the caller's count is unchanged. Keys compare by exact
    // code units, so "Public.text" is accepted beside "public.text" even though EqualToString
    // calls them equal.
    if (inType == nullptr || inType->GetIdentifier().IsEmpty() || ioMap.contains(inType->GetIdentifier()))
    {
        return false;
    }
    // The map's own reference, given back by _ReleaseAll or RemoveTemporaryUTI.
    inType->Retain();
    ioMap.emplace(inType->GetIdentifier(), inType);
    return true;
}

void VUTI::_ReplaceMap(VUTIMap& ioMap, const VUTIMap& inNew)
{
    // Retain the new ones first: the two maps may share types.
    for (const auto& [identifier, type] : inNew)
    {
        if (type != nullptr)
        {
            type->Retain();
        }
    }
    // The old entries are released only after the new ones are retained. For a type T in both maps
    // with a count of 1, the count goes 1 to 2 to 1 and never reaches zero in between.
    VUTIMap old;
    old.swap(ioMap);
    ioMap = inNew;
    _ReleaseAll(old);
}

void VUTI::_ReleaseAll(VUTIMap& ioMap)
{
    // The map is emptied before any release runs, so it no longer points at a type that a release
    // frees.
    VUTIMap held;
    held.swap(ioMap);
    for (const auto& [identifier, type] : held)
    {
        if (type != nullptr)
        {
            type->Release();
        }
    }
}

bool VUTI::_HasTag(const std::vector<VString>& inTags, const VString& inTag)
{
    return std::any_of(inTags.begin(), inTags.end(),
                       [&inTag](const VString& inPresent) { return inPresent.EqualToString(inTag, false); });
}

const std::vector<VString>& VUTI::_TagsOf(ETagKind inKind) const
{
    // kExtension, and any value not listed, falls through to fExtensions.
    switch (inKind)
    {
    case ETagKind::kOSType:
        return fOSTypes;
    case ETagKind::kMIMEType:
        return fMIMETypes;
    case ETagKind::kExtension:
        break;
    }
    return fExtensions;
}

template <class TMatch>
const VUTI* VUTI::_FindInWalk(bool inUp, bool inIncludeSelf, const TMatch& inMatch) const
{
    // Depth first in identifier order: the relatives of a type are pushed in reverse order so that
    // the first one is taken next. A type is expanded once.
    std::vector<const VUTI*> pending;
    std::unordered_set<const VUTI*> seen;
    // Reverse order on a stack keeps identifier order: for parents {a, b}, b is pushed, then a,
    // and a is popped first. Null and temporary entries are never pushed.
    auto pushRelatives = [&pending, inUp](const VUTI* inType)
    {
        const VUTIMap& relatives = inUp ? inType->fParents : inType->fChildren;
        for (auto it = relatives.rbegin(); it != relatives.rend(); ++it)
        {
            if (it->second != nullptr && !it->second->IsTemporary())
            {
                pending.push_back(it->second);
            }
        }
    };
    if (inIncludeSelf && inMatch(this))
    {
        return this;
    }
    pushRelatives(this);
    // A type without relatives answers here, without building the seen set.
    if (pending.empty())
    {
        return nullptr; // most types of a registry are leaves or roots: no set needed
    }
    // This type is marked seen, so a loop leading back to it never tests it, even when
    // inIncludeSelf is false.
    seen.insert(this);
    while (!pending.empty())
    {
        const VUTI* type = pending.back();
        pending.pop_back();
        // Types are marked when popped, not when pushed, so one may sit on the stack several
        // times. Only the first pop tests and expands it, which keeps the order of the recursive
        // definition.
        if (!seen.insert(type).second)
        {
            continue;
        }
        if (inMatch(type))
        {
            return type;
        }
        pushRelatives(type);
    }
    return nullptr;
}

bool VUTI::ConformsToIdentifier(const VString& inIdentifier) const
{
    // An empty identifier never conforms, even for a type whose own identifier is empty.
    if (inIdentifier.IsEmpty())
    {
        return false;
    }
    return _FindInWalk(true, true,
                       [&inIdentifier](const VUTI* inType)
                       { return inType->fIdentifier.EqualToString(inIdentifier, false); }) != nullptr;
}

VUTI* VUTI::_RetainHolderOfTag(ETagKind inKind, const VString& inTag) const
{
    // The first match of the walk is the nearest holder: this type, then its ancestors depth
    // first. The caller receives the added reference.
    const VUTI* found = _FindInWalk(
        true, true, [inKind, &inTag](const VUTI* inType) { return _HasTag(inType->_TagsOf(inKind), inTag); });
    if (found != nullptr)
    {
        found->Retain();
    }
    // The walk reaches only types of this graph, which callers may change.
    return const_cast<VUTI*>(found);
}

bool VUTI::_ComputeHoldersOfTag(const std::vector<VUTI*>& inTypes, ETagKind inKind, const VString& inTag,
                                std::vector<const VUTI*>& outHolders)
{
    // Depth first over the parents, each type finished once all its parents are: its holder is
    // then known from theirs. A type that carries the tag is its own holder, whatever lies above
    // it, and is not expanded: the walk of each type stops there too. A parent reached again
    // before it is finished closes a loop.
    struct Node
    {
        const VUTI* fHolder = nullptr;
        bool fFinished = false;
    };
    std::unordered_map<const VUTI*, Node> nodes;
    struct Frame
    {
        const VUTI* fType;
        VUTIMap::const_iterator fNext; // the next parent to look at
    };
    std::vector<Frame> path;
    auto enter = [&](const VUTI* inType)
    {
        // Creates the node. A type carrying the tag is finished at once and never put on the path,
        // so nothing above it is examined.
        Node& node = nodes[inType];
        if (_HasTag(inType->_TagsOf(inKind), inTag))
        {
            node.fHolder = inType;
            node.fFinished = true;
        }
        else
        {
            path.push_back(Frame{inType, inType->fParents.begin()});
        }
    };
    for (const VUTI* start : inTypes)
    {
        // Nodes persist across starts, so an ancestry shared by many inputs is computed once.
        if (start == nullptr || nodes.contains(start))
        {
            continue;
        }
        enter(start);
        while (!path.empty())
        {
            Frame& frame = path.back();
            const VUTI* unfinished = nullptr;
            while (unfinished == nullptr && frame.fNext != frame.fType->fParents.end())
            {
                // A finished parent is skipped here; its holder is read once every parent is
                // finished.
                const VUTI* parent = (frame.fNext++)->second;
                if (parent == nullptr || parent->IsTemporary())
                {
                    continue;
                }
                auto found = nodes.find(parent);
                if (found == nodes.end())
                {
                    unfinished = parent;
                }
                else if (!found->second.fFinished)
                {
                    // A parent that is known but unfinished is still on the path, so the ancestry
                    // loops. The caller then falls back to separate walks.
                    return false;
                }
            }
            if (unfinished != nullptr)
            {
                enter(unfinished); // may grow the path: frame is not used again in this turn
                continue;
            }
            // Every parent is finished here. The holder is the first parent, in identifier order,
            // that has one. For parents {a, b}, where a has none and b's holder is X, the holder
            // is X: the walk crosses all of a's ancestry without a match before reaching b's.
            Node& node = nodes[frame.fType];
            for (const auto& [identifier, parent] : frame.fType->fParents)
            {
                if (parent != nullptr && !parent->IsTemporary() && nodes[parent].fHolder != nullptr)
                {
                    node.fHolder = nodes[parent].fHolder;
                    break;
                }
            }
            node.fFinished = true;
            path.pop_back();
        }
    }
    // Filled in input order, with null for null inputs, so index i answers inTypes[i].
    outHolders.clear();
    outHolders.reserve(inTypes.size());
    for (const VUTI* type : inTypes)
    {
        outHolders.push_back(type != nullptr ? nodes[type].fHolder : nullptr);
    }
    return true;
}

std::vector<VRefPtr<VUTI>> VUTI::RetainHoldersOfTag(const std::vector<VUTI*>& inTypes, ETagKind inKind,
                                                    const VString& inTag)
{
    std::vector<VRefPtr<VUTI>> holders;
    holders.reserve(inTypes.size());
    std::vector<const VUTI*> computed;
    if (_ComputeHoldersOfTag(inTypes, inKind, inTag, computed))
    {
        // The holders are types of the graph the caller handed over, which it may change.
        for (const VUTI* holder : computed)
        {
            // Built without the second argument, unlike the fallback below, whose pointers
            // _RetainHolderOfTag has already retained and which passes true.
            holders.emplace_back(const_cast<VUTI*>(holder));
        }
        return holders;
    }
    // Each separate walk expands every type once, so it still ends on a looping graph.
    for (VUTI* type : inTypes)
    {
        holders.emplace_back(type != nullptr ? type->_RetainHolderOfTag(inKind, inTag) : nullptr, true);
    }
    return holders;
}

VUTI* VUTI::GetHighestParentThatConformsToExtension(const VString& inTag)
{
    // Returns the walk's first holder, which is this type when it carries the tag; the caller owns
    // the reference.
    return _RetainHolderOfTag(ETagKind::kExtension, inTag);
}

VUTI* VUTI::GetHighestParentThatConformsToOSType(const VString& inTag)
{
    return _RetainHolderOfTag(ETagKind::kOSType, inTag);
}

VUTI* VUTI::GetHighestParentThatConformsToMIMEType(const VString& inTag)
{
    return _RetainHolderOfTag(ETagKind::kMIMEType, inTag);
}

bool VUTI::ConformsToExtension(const VString& inTag) const
{
    // The reference lives only for this test and goes when found leaves scope.
    VRefPtr<VUTI> found(_RetainHolderOfTag(ETagKind::kExtension, inTag), true);
    return found.Get() != nullptr;
}

bool VUTI::ConformsToOSType(const VString& inTag) const
{
    VRefPtr<VUTI> found(_RetainHolderOfTag(ETagKind::kOSType, inTag), true);
    return found.Get() != nullptr;
}

bool VUTI::ConformsToMIMEType(const VString& inTag) const
{
    VRefPtr<VUTI> found(_RetainHolderOfTag(ETagKind::kMIMEType, inTag), true);
    return found.Get() != nullptr;
}

void VUTI::GetAllExtensionsVector(std::vector<VString>& ioExtensions) const
{
    // The match always fails, so the walk visits every reachable type. The result starts with this
    // type's own extensions, and tags already in ioExtensions are not added again.
    _FindInWalk(true, true,
                [&ioExtensions](const VUTI* inType)
                {
                    for (const VString& extension : inType->fExtensions)
                    {
                        if (!_HasTag(ioExtensions, extension))
                        {
                            ioExtensions.push_back(extension);
                        }
                    }
                    return false;
                });
}

bool VUTI::_HasRelative(const VUTIMap& inFirstLevel, bool inUp, const VUTI* inOther,
                        bool inCountTemporary) const
{
    if (inOther == nullptr)
    {
        return false;
    }
    const VString& identifier = inOther->fIdentifier;
    // Walks skip temporary types, so placeholders are checked here, and only among direct
    // relatives.
    if (inCountTemporary)
    {
        for (const auto& [key, type] : inFirstLevel)
        {
            if (type != nullptr && type->IsTemporary() && type->fIdentifier.EqualToString(identifier, false))
            {
                return true;
            }
        }
    }
    // Matching is by identifier, not by pointer, so a distinct type with an equal identifier
    // counts; this type itself is never tested.
    return _FindInWalk(inUp, false,
                       [&identifier](const VUTI* inType)
                       { return inType->fIdentifier.EqualToString(identifier, false); }) != nullptr;
}

bool VUTI::IsParent(const VUTI* inOther) const
{
    return _HasRelative(fParents, true, inOther, false);
}

bool VUTI::IsChild(const VUTI* inOther) const
{
    return _HasRelative(fChildren, false, inOther, false);
}

bool VUTI::CouldBeAParent(const VUTI* inOther) const
{
    return _HasRelative(fParents, true, inOther, true);
}

bool VUTI::CouldBeAChild(const VUTI* inOther) const
{
    return _HasRelative(fChildren, false, inOther, true);
}

bool VUTI::IsChildOrChildOfAParent(const VUTI* inOther) const
{
    if (inOther == nullptr)
    {
        return false;
    }
    // The descendants of this type and of each of its ancestors: one walk down from all of them.
    std::vector<const VUTI*> ancestry;
    // Collects this type and all its non-temporary ancestors.
    _FindInWalk(true, true,
                [&ancestry](const VUTI* inType)
                {
                    ancestry.push_back(inType);
                    return false;
                });
    const VString& identifier = inOther->fIdentifier;
    std::unordered_set<const VUTI*> seen;
    std::vector<const VUTI*> pending;
    // Reverse order pushes this type's own children last, so they are explored first. Order
    // affects only speed, not the answer.
    for (auto it = ancestry.rbegin(); it != ancestry.rend(); ++it)
    {
        for (const auto& [key, child] : (*it)->fChildren)
        {
            if (child != nullptr && !child->IsTemporary())
            {
                pending.push_back(child);
            }
        }
    }
    while (!pending.empty())
    {
        const VUTI* type = pending.back();
        pending.pop_back();
        // Since this type is a child of each of its parents, it is itself reached and tested
        // whenever it has a non-temporary parent.
        if (!seen.insert(type).second)
        {
            continue;
        }
        if (type->fIdentifier.EqualToString(identifier, false))
        {
            return true;
        }
        for (const auto& [key, child] : type->fChildren)
        {
            if (child != nullptr && !child->IsTemporary())
            {
                pending.push_back(child);
            }
        }
    }
    return false;
}

void VUTI::RemoveTemporaryUTI(const VString& inIdentifier)
{
    for (VUTIMap* map : {&fParents, &fChildren})
    {
        auto found = map->find(inIdentifier);
        // Only a temporary entry goes; a real type under that identifier stays. The lookup
        // compares code units exactly.
        if (found != map->end() && found->second != nullptr && found->second->IsTemporary())
        {
            VUTI* placeholder = found->second;
            map->erase(found);
            placeholder->Release();
        }
    }
}

void VUTI::_Detach()
{
    // Each relative's map keeps its own entry for this type.
    _ReleaseAll(fParents);
    _ReleaseAll(fChildren);
}

} // namespace zorn
