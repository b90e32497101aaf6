/*
 * Tracks groups of JSON objects and arrays that hold one another, so that a group whose references
 * form a cycle can be freed once only its own members hold it. Each member's extras block points
 * to its graph, and each member holds one reference on that graph. The graph keeps three things:
 * the sum of its members' reference counts (fReferenceTotal), the number of references between
 * members (fInternal, kept per member in fContainerCount), and whether a cycle was seen. Connect
 * adds a stored value, collecting unattached containers and merging graphs; Uncount, Disconnect
 * and Leave take references away. _RetainLinked and _ReleaseLinked keep the total in step with
 * each retain and release, and when a cyclic graph's total equals its internal references plus
 * one, the release frees every member.
 */
#include "toolbox/json/VJSONGraph.h"

#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VJSONValue.h"
#include "toolbox/json/VStorageLocker.h"
#include "toolbox/kernel/base/VRefPtr.h"

#include <utility>

namespace zorn
{

VJSONGraph::VJSONGraph(bool inCycle, bool inShared) : fCycle(inCycle), fShared(inShared) {}

VJSONGraph::~VJSONGraph() = default;

// ------------------------------------------------------------------------------------------------
// Members

const void* VJSONGraph::Node::Key() const
{
    // The identity of a node in the sets below: the object when there is one, else the array, and
    // null when the node has neither.
    return fObject != nullptr ? static_cast<const void*>(fObject) : static_cast<const void*>(fArray);
}

VJSONGraph::Node VJSONGraph::_NodeOf(const VJSONValue& inValue)
{
    return Node{inValue.GetObject(), inValue.GetArray()};
}

std::atomic<VJSONGraph*>& VJSONGraph::_Slot(Node inNode)
{
    // Makes the container's extras block on first need, so it can throw std::bad_alloc; every
    // graph pointer of a member lives in that block.
    return inNode.fObject != nullptr ? inNode.fObject->fExtras.Make().fGraph
                                     : inNode.fArray->fExtras.Make().fGraph;
}

VJSONGraph* VJSONGraph::_GraphOf(Node inNode)
{
    return inNode.fObject != nullptr ? inNode.fObject->GetGraph() : inNode.fArray->GetGraph();
}

uint32_t& VJSONGraph::_ContainerCount(Node inNode)
{
    // Counts the references to this container from containers of its graph, as opposed to
    // references from outside it.
    return inNode.fObject != nullptr ? inNode.fObject->fContainerCount : inNode.fArray->fContainerCount;
}

uint32_t VJSONGraph::_RefCount(Node inNode)
{
    return inNode.fObject != nullptr ? inNode.fObject->GetRefCount() : inNode.fArray->GetRefCount();
}

bool VJSONGraph::_IsShared(Node inNode)
{
    // An array has no shared flag of its own: it counts as shared once it has a storage locker.
    return inNode.fObject != nullptr ? inNode.fObject->IsShared() : inNode.fArray->HasStorageLocker();
}

const VStorageLocker* VJSONGraph::_Locker(Node inNode)
{
    return inNode.fObject != nullptr ? inNode.fObject->_Locker() : inNode.fArray->_Locker();
}

template <class TVisit>
void VJSONGraph::_ForEachChild(Node inNode, TVisit&& inVisit)
{
    // Only object and array values are children; scalars are skipped, and a container held twice
    // by the same parent is visited twice.
    auto visit = [&inVisit](const VJSONValue& inValue)
    {
        if (inValue.IsObject() || inValue.IsArray())
        {
            inVisit(_NodeOf(inValue));
        }
    };
    if (inNode.fObject != nullptr)
    {
        for (const VJSONObject::OwnProperty& property : inNode.fObject->fProperties)
        {
            visit(property.fValue);
        }
    }
    else
    {
        for (const VJSONValue& value : inNode.fArray->fValues)
        {
            visit(value);
        }
    }
}

VJSONGraph* VJSONGraph::GraphOf(const VJSONObject* inObject)
{
    return inObject->GetGraph();
}

VJSONGraph* VJSONGraph::GraphOf(const VJSONArray* inArray)
{
    return inArray->GetGraph();
}

uint32_t VJSONGraph::ContainerCountOf(const VJSONObject* inObject)
{
    return inObject->fContainerCount;
}

uint32_t VJSONGraph::ContainerCountOf(const VJSONArray* inArray)
{
    return inArray->fContainerCount;
}

void VJSONGraph::_CountReference(Node inValue)
{
    // Each reference between members is counted twice, on the referenced container and in the
    // graph's internal total, so both must always be changed together.
    ++_ContainerCount(inValue);
    fInternal.fetch_add(1, std::memory_order_relaxed);
}

void VJSONGraph::_Join(Node inNode)
{
    std::atomic<VJSONGraph*>& slot = _Slot(inNode); // may throw, before anything changed
    // The member's reference on the graph, given back in _Leave, _Merge or _FreeMembers.
    Retain();
    slot.store(this, std::memory_order_release);
    if (inNode.fObject != nullptr)
    {
        fObjects.insert(inNode.fObject);
    }
    else
    {
        fArrays.insert(inNode.fArray);
    }
    // The member brings its whole current reference count, outside and internal references alike.
    fReferenceTotal.fetch_add(_RefCount(inNode), std::memory_order_acq_rel);
    // One shared member makes the whole graph shared, and from then on the graph is locked for
    // every change.
    if (_IsShared(inNode))
    {
        MakeShared();
    }
}

void VJSONGraph::_Merge(VJSONGraph* inOther)
{
    if (inOther == this || inOther == nullptr)
    {
        return;
    }
    // The other graph goes with its members' references; it is kept until they are all moved.
    VRefPtr<VJSONGraph> other(inOther);
    // A cycle seen in either graph is still a cycle in the merged one.
    if (inOther->HasCycle())
    {
        fCycle.store(true, std::memory_order_relaxed);
    }
    if (inOther->IsShared())
    {
        MakeShared();
    }
    // The counts are moved rather than added, so the other graph ends at zero and never counts
    // them twice.
    fReferenceTotal.fetch_add(inOther->fReferenceTotal.exchange(0), std::memory_order_acq_rel);
    fInternal.fetch_add(inOther->fInternal.exchange(0), std::memory_order_relaxed);
    // Each moved member retains this graph and its slot is pointed here before the other graph
    // gives up its reference on that member.
    for (VJSONObject* member : inOther->fObjects)
    {
        Retain();
        _Slot(Node{member, nullptr}).store(this, std::memory_order_release);
        fObjects.insert(member);
    }
    for (VJSONArray* member : inOther->fArrays)
    {
        Retain();
        _Slot(Node{nullptr, member}).store(this, std::memory_order_release);
        fArrays.insert(member);
    }
    // The other graph held one reference per member; releasing as many gives them back, while the
    // local reference keeps it alive until this call returns.
    size_t moved = inOther->fObjects.size() + inOther->fArrays.size();
    inOther->fObjects.clear();
    inOther->fArrays.clear();
    for (size_t i = 0; i < moved; ++i)
    {
        inOther->Release();
    }
}

// With inFlagOldMembers true, reaching by reference any container already in this graph marks a
// cycle; with false, only reaching one collected in this same call does.
void VJSONGraph::_Collect(Node inStart, bool inFlagOldMembers)
{
    // Iterative, so that no depth of tree can exhaust the stack.
    std::unordered_set<const void*> collected;
    std::vector<Node> pending;
    auto reach = [&](Node inNode, bool inByReference)
    {
        VJSONGraph* graph = _GraphOf(inNode);
        // The start itself is reached without a reference, so it alone never marks a cycle here.
        if (graph == this)
        {
            if (inByReference && (inFlagOldMembers || collected.contains(inNode.Key())))
            {
                fCycle.store(true, std::memory_order_relaxed);
            }
            return;
        }
        // Another graph's containers are taken whole by merging and are not walked again.
        if (graph != nullptr)
        {
            // A container of another graph: that graph's references are counted already.
            _Merge(graph);
            return;
        }
        // An unattached container joins and is queued so that its own children are walked.
        _Join(inNode);
        collected.insert(inNode.Key());
        pending.push_back(inNode);
    };
    reach(inStart, false);
    while (!pending.empty())
    {
        Node node = pending.back();
        pending.pop_back();
        // The node's storage locker is held while its children are read.
        VSharedObjectLocker section(_Locker(node));
        _ForEachChild(node,
                      [&](Node inChild)
                      {
                          // Every reference from a newly collected container is counted, whether
                          // its child is new, already a member or in a merged graph.
                          _CountReference(inChild);
                          reach(inChild, true);
                      });
    }
}

void VJSONGraph::CollectReferences(VJSONObject* inObject, VJSONArray* inArray)
{
    if (inObject != nullptr || inArray != nullptr)
    {
        // Old members count as cycle points here: any path back into the graph closes one.
        _Collect(Node{inObject, inArray}, true);
    }
}

// ------------------------------------------------------------------------------------------------
// Reference counting

template <class TContainer>
uint32_t VJSONGraph::_RetainLinked(const TContainer* inContainer, const char* inDebugInfo)
{
    // The graph lock is taken only when the container's graph is shared.
    StGraphLockerIf lock(inContainer->IsSharedGraph());
    if (VJSONGraph* graph = inContainer->GetGraph())
    {
        // The graph's total rises with every retain of one of its members, so it stays equal to
        // the sum of their counts.
        graph->fReferenceTotal.fetch_add(1, std::memory_order_acq_rel);
    }
    return inContainer->IRefCountable::Retain(inDebugInfo);
}

template <class TContainer>
uint32_t VJSONGraph::_ReleaseLinked(const TContainer* inContainer, const char* inDebugInfo)
{
    StGraphLockerIf lock(inContainer->IsSharedGraph());
    if (VJSONGraph* graph = inContainer->GetGraph())
    {
        // Runs before the count drops: it either frees the whole cycle, when this is its last
        // outside reference, or lowers the graph's total by one.
        ReleaseGraphDependenciesIfNecessary(graph);
    }
    return inContainer->IRefCountable::Release(inDebugInfo);
}

// Explicit instantiations for both container types, so the template bodies can stay in this file.
template uint32_t VJSONGraph::_RetainLinked(const VJSONObject*, const char*);
template uint32_t VJSONGraph::_RetainLinked(const VJSONArray*, const char*);
template uint32_t VJSONGraph::_ReleaseLinked(const VJSONObject*, const char*);
template uint32_t VJSONGraph::_ReleaseLinked(const VJSONArray*, const char*);

// ------------------------------------------------------------------------------------------------
// Linking

namespace
{

bool NeedsGraphLock(VJSONObject* inObject, VJSONArray* inArray)
{
    if (inObject != nullptr)
    {
        VJSONGraph* graph = inObject->GetGraph();
        // A lock is needed when the container or its graph may be reached from other tasks.
        return inObject->IsShared() || (graph != nullptr && graph->IsShared());
    }
    if (inArray != nullptr)
    {
        VJSONGraph* graph = inArray->GetGraph();
        return inArray->HasStorageLocker() || (graph != nullptr && graph->IsShared());
    }
    return false;
}

} // namespace

void VJSONGraph::Connect(VJSONObject* inTargetObject, VJSONArray* inTargetArray, VJSONObject* inValueObject,
                         VJSONArray* inValueArray, bool inHeldByTarget)
{
    const Node target{inTargetObject, inTargetArray};
    const Node value{inValueObject, inValueArray};
    // A missing target or value changes nothing.
    if (target.Key() == nullptr || value.Key() == nullptr)
    {
        return;
    }
    StGraphLockerIf lock(NeedsGraphLock(inTargetObject, inTargetArray) ||
                         NeedsGraphLock(inValueObject, inValueArray));
    VJSONGraph* targetGraph = _GraphOf(target);
    VJSONGraph* valueGraph = _GraphOf(value);
    // Example: unattached A stores unattached B and already holds it; collecting A joins A, counts
    // B (B's count 1, internal 1) and joins B, with no cycle.
    if (targetGraph == nullptr && valueGraph == nullptr)
    {
        // A new graph, held by its members only. Collecting the target meets the value when the
        // target holds it (a self-reference sets the cycle flag there).
        VRefPtr<VJSONGraph> graph(new VJSONGraph(false, false), true);
        graph->_Collect(target, true);
        // When the target does not yet hold the value, the reference is counted here, and a value
        // already pulled into the graph through the target means the value leads back to the
        // target.
        if (!inHeldByTarget)
        {
            graph->_CountReference(value);
            if (_GraphOf(value) == graph.Get())
            {
                graph->fCycle.store(true, std::memory_order_relaxed);
            }
            graph->_Collect(value, true);
        }
        return;
    }
    if (targetGraph == nullptr)
    {
        // The target joins the value's graph: nothing in that graph can lead back to the target,
        // so only references between the newly collected containers can close a cycle.
        VRefPtr<VJSONGraph> graph(valueGraph);
        // As above, the reference is counted only when collecting the target will not meet it.
        if (!inHeldByTarget)
        {
            graph->_CountReference(value);
        }
        graph->_Collect(target, false);
        return;
    }
    VRefPtr<VJSONGraph> graph(targetGraph);
    // The target is already a member, so its new child is counted here rather than by a walk.
    graph->_CountReference(value);
    if (valueGraph == targetGraph)
    {
        // A value already in the target's graph is treated as closing a cycle, without checking
        // for a path back to the target.
        graph->fCycle.store(true, std::memory_order_relaxed);
    }
    else if (valueGraph == nullptr)
    {
        // Collecting the value with old members flagged catches any path from it back into the
        // target's graph.
        graph->_Collect(value, true);
    }
    else
    {
        // Nothing of the value's graph leads into the target's: joining them closes no cycle.
        graph->_Merge(valueGraph);
    }
}

void VJSONGraph::Connect(VJSONObject* inTargetObject, VJSONArray* inTargetArray, const VJSONValue& inValue,
                         bool inHeldByTarget)
{
    if (inValue.IsObject() || inValue.IsArray())
    {
        Connect(inTargetObject, inTargetArray, inValue.GetObject(), inValue.GetArray(), inHeldByTarget);
    }
}

void VJSONGraph::_Uncount(Node inNode)
{
    uint32_t& count = _ContainerCount(inNode);
    // A count already at zero is left there, so the container count and the internal total never
    // go below zero.
    if (count > 0)
    {
        --count;
        fInternal.fetch_sub(1, std::memory_order_relaxed);
    }
}

void VJSONGraph::Uncount(VJSONGraph* inGraph, const VJSONValue& inValue)
{
    if (inGraph != nullptr && (inValue.IsObject() || inValue.IsArray()))
    {
        // Only the counts change here; no check for a freeable cycle is made, unlike Disconnect.
        inGraph->_Uncount(_NodeOf(inValue));
    }
}

void VJSONGraph::Disconnect(VJSONGraph* inGraph, const VJSONValue& inValue)
{
    if (inGraph == nullptr || !(inValue.IsObject() || inValue.IsArray()))
    {
        return;
    }
    Node node = _NodeOf(inValue);
    StGraphLockerIf lock(NeedsGraphLock(node.fObject, node.fArray));
    inGraph->_Uncount(node);
    // Removing the reference may leave the value held only by its graph and the caller, which this
    // check looks for.
    _ReleaseDependenciesOf(node);
}

void VJSONGraph::_Leave(Node inNode)
{
    VJSONGraph* graph = _GraphOf(inNode);
    if (graph == nullptr)
    {
        return;
    }
    StGraphLockerIf lock(graph->IsShared());
    // The leaving container's references to its children no longer come from a member, so each is
    // uncounted.
    _ForEachChild(inNode, [graph](Node inChild) { graph->_Uncount(inChild); });
    if (inNode.fObject != nullptr)
    {
        graph->fObjects.erase(inNode.fObject);
    }
    else
    {
        graph->fArrays.erase(inNode.fArray);
    }
    // The slot is cleared before the graph's reference is given back, so the container never
    // points to a freed graph.
    _Slot(inNode).store(nullptr, std::memory_order_release);
    graph->Release();
}

void VJSONGraph::Leave(VJSONObject* inObject)
{
    _Leave(Node{inObject, nullptr});
}

void VJSONGraph::Leave(VJSONArray* inArray)
{
    _Leave(Node{nullptr, inArray});
}

// ------------------------------------------------------------------------------------------------
// Freeing cycles

void VJSONGraph::_FreeMembers(const std::vector<Node>& inMembers)
{
    // Each member leaves the graph with all its references, and is held here while the
    // references between the members are dropped, so that none is freed half emptied.
    VRefPtr<VJSONGraph> keep(this);
    // First pass: each member leaves the graph and has its count taken off the total, and is
    // retained here so that emptying another member cannot free it.
    for (Node member : inMembers)
    {
        if (member.fObject != nullptr)
        {
            fObjects.erase(member.fObject);
        }
        else
        {
            fArrays.erase(member.fArray);
        }
        _Slot(member).store(nullptr, std::memory_order_release);
        fReferenceTotal.fetch_sub(_RefCount(member), std::memory_order_acq_rel);
        if (member.fObject != nullptr)
        {
            member.fObject->Retain();
        }
        else
        {
            member.fArray->Retain();
        }
        Release();
    }
    // Second pass: the references between members vanish with the members' contents, so the
    // internal total and the counts drop with them.
    for (Node member : inMembers)
    {
        _ForEachChild(member, [this](Node) { fInternal.fetch_sub(1, std::memory_order_relaxed); });
        _ContainerCount(member) = 0;
        if (member.fObject != nullptr)
        {
            member.fObject->_EmptyForGraph();
        }
        else
        {
            member.fArray->_EmptyForGraph();
        }
    }
    // Last pass: the retains taken above are dropped, and members that only the cycle held are
    // freed here.
    for (Node member : inMembers)
    {
        if (member.fObject != nullptr)
        {
            member.fObject->Release();
        }
        else
        {
            member.fArray->Release();
        }
    }
}

int64_t VJSONGraph::ReleaseDependenciesIfNecessary(VJSONGraph* inGraph,
                                                   const std::vector<VJSONObject*>& inObjects,
                                                   const std::vector<VJSONArray*>& inArrays,
                                                   int64_t inReferences)
{
    int64_t sum = 0;
    for (VJSONObject* object : inObjects)
    {
        sum += object->GetRefCount();
    }
    for (VJSONArray* array : inArrays)
    {
        sum += array->GetRefCount();
    }
    // Only when the counts of all listed containers add up exactly to the references found by the
    // walk is nothing held from outside; any difference leaves them alone.
    if (sum != inReferences || inGraph == nullptr)
    {
        return sum;
    }
    std::vector<Node> members;
    members.reserve(inObjects.size() + inArrays.size());
    for (VJSONObject* object : inObjects)
    {
        members.push_back(Node{object, nullptr});
    }
    for (VJSONArray* array : inArrays)
    {
        members.push_back(Node{nullptr, array});
    }
    inGraph->_FreeMembers(members);
    return sum;
}

void VJSONGraph::_ReleaseDependenciesOf(Node inNode)
{
    // Held by containers and by one more reference (the caller's) only: it may be a cycle's last
    // link to the outside.
    const uint32_t count = _ContainerCount(inNode);
    VJSONGraph* graph = _GraphOf(inNode);
    // The container must be held only by containers plus one more reference; e.g. with a count of
    // 1 it must have a reference count of 2.
    if (graph == nullptr || count == 0 || count + 1 != _RefCount(inNode))
    {
        return;
    }
    std::vector<VJSONObject*> objects;
    std::vector<VJSONArray*> arrays;
    std::unordered_set<const void*> listed{inNode.Key()};
    std::vector<Node> pending{inNode};
    // Example: A and B hold each other and the caller holds A: the walk counts 3 references
    // (caller, A to B, B to A) against counts 2 plus 1, so both are freed.
    int64_t references = 1; // the caller's
    bool cycle = false;
    while (!pending.empty())
    {
        Node node = pending.back();
        pending.pop_back();
        if (node.fObject != nullptr)
        {
            objects.push_back(node.fObject);
        }
        else
        {
            arrays.push_back(node.fArray);
        }
        VSharedObjectLocker section(_Locker(node));
        _ForEachChild(node,
                      [&](Node inChild)
                      {
                          ++references;
                          if (!listed.insert(inChild.Key()).second)
                          {
                              // A container met a second time, through a cycle or a shared child,
                              // is not walked again; that sets the flag that lets the counts be
                              // compared.
                              cycle = true;
                              return;
                          }
                          pending.push_back(inChild);
                      });
    }
    if (cycle)
    {
        ReleaseDependenciesIfNecessary(graph, objects, arrays, references);
    }
}

void VJSONGraph::ReleaseObjectDependenciesIfNecessary(VJSONObject* inObject)
{
    if (inObject != nullptr)
    {
        StGraphLockerIf lock(NeedsGraphLock(inObject, nullptr));
        _ReleaseDependenciesOf(Node{inObject, nullptr});
    }
}

void VJSONGraph::ReleaseArrayDependenciesIfNecessary(VJSONArray* inArray)
{
    if (inArray != nullptr)
    {
        StGraphLockerIf lock(NeedsGraphLock(nullptr, inArray));
        _ReleaseDependenciesOf(Node{nullptr, inArray});
    }
}

bool VJSONGraph::ReleaseGraphDependenciesIfNecessary(VJSONGraph* inGraph)
{
    // One compare-and-swap decides between "the last reference from outside" and "one of several",
    // so two tasks releasing the last two outside references at once cannot both see another.
    int64_t total = inGraph->fReferenceTotal.load(std::memory_order_acquire);
    for (;;)
    {
        if (inGraph->HasCycle() && total == static_cast<int64_t>(inGraph->GetInternalReferences()) + 1)
        {
            std::vector<Node> members;
            members.reserve(inGraph->GetMemberCount());
            for (VJSONObject* object : inGraph->fObjects)
            {
                members.push_back(Node{object, nullptr});
            }
            for (VJSONArray* array : inGraph->fArrays)
            {
                members.push_back(Node{nullptr, array});
            }
            inGraph->_FreeMembers(members);
            return true;
        }
        // A failed compare-and-swap reloads the total and the test is made again on the fresh
        // value.
        if (inGraph->fReferenceTotal.compare_exchange_weak(total, total - 1, std::memory_order_acq_rel))
        {
            return false;
        }
    }
}

} // namespace zorn
