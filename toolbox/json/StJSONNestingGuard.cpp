#include "toolbox/json/StJSONNestingGuard.h"

#include "toolbox/kernel/tasks/VTaskMgr.h"

namespace zorn
{

namespace
{

thread_local uint32_t tDepth = 0;
// The deepest level whose stack was measured in the thread's current outermost walk: a walk that
// goes up and down between the same levels (a document's many small containers) measures each
// of them once, not at every entry (on a thread without a task the measure is a system call).
thread_local uint32_t tMeasuredDepth = 0;

// The stack is measured on the first level and then every this many levels: fewer levels than
// that never use kMinFreeStack.
constexpr uint32_t kStackCheckInterval = 8;

} // namespace

StJSONNestingGuard::StJSONNestingGuard() : fFailed(false)
{
    uint32_t depth = ++tDepth;
    if (depth == 1)
    {
        tMeasuredDepth = 0;
    }
    bool measure = depth % kStackCheckInterval == 1 && depth > tMeasuredDepth;
    if (measure)
    {
        tMeasuredDepth = depth;
    }
    if (depth > kMaxDepth || (measure && VTaskMgr::GetCurrentFreeStackSize() < kMinFreeStack))
    {
        fFailed = true;
        _ThrowError(VE_JSON_NESTING_TOO_DEEP);
    }
}

StJSONNestingGuard::~StJSONNestingGuard()
{
    --tDepth;
}

uint32_t StJSONNestingGuard::GetDepth()
{
    return tDepth;
}

} // namespace zorn
