/*
 * Routes the toolbox's allocations through one manager that chooses, when it is built, between a
 * full set of its own block-allocator back ends and a single C-library back end. The choice comes
 * from an argument, an environment variable or a bundle setting. In own mode, Malloc and Free
 * first try a per-thread small-block cache. On a miss they fall to out-of-line paths that take
 * fLock, walk the back ends in turn and, when all fail, run the purge handler once for each back
 * end before giving up. A recording mode keeps a stack crawl for each live block so leaks can be
 * dumped, and statistics and checks walk the back ends under a lock that first flushes the cache.
 */
#include "toolbox/kernel/memory/VCppMemMgr.h"

#include "platform/Bundle.h"
#include "toolbox/kernel/base/VObject.h"
#include "toolbox/kernel/memory/IMemCppImpl.h"
#include "toolbox/kernel/memory/VMemCppImpl.h"
#include "toolbox/kernel/memory/VMemSmallBlockCache.h"
#include "toolbox/kernel/memory/VMemStats.h"
#include "toolbox/kernel/memory/VMemoryHog.h"
#include "toolbox/kernel/system/VSystem.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zorn
{

// The global manager that the VMemory functions below forward to; sMemMgrLifetime creates it and
// clears it at exit.
VCppMemMgr* VObject::sCppMemMgr = nullptr;
VCppMemMgr* VObject::sAlternateCppMemMgr = nullptr;

namespace
{
// Tag given to the fresh block that Realloc copies data into.
constexpr OsType kTagGrow = MakeOsType('g', 'r', 'o', 'w');

// Default back-end factory, one back end per index. It returns null when memory is short, and
// _Init treats that null as the end of the list.
IMemCppImpl* MakeOwnBackEnd(int inIndex)
{
    return new (std::nothrow) VMemCppImpl(inIndex);
}

// Constant-initialised, so that it can be read by the static initialiser below.
constinit std::atomic<VCppMemMgr::BackEndFactory> sBackEndFactory{&MakeOwnBackEnd};

// Folds only A–Z in inText and leaves inExpected as it is, so inExpected must be lowercase: "ZoRn"
// matches "zorn", but nothing matches "Zorn". A length mismatch returns false before any character
// is read.
bool EqualsIgnoringASCIICase(const std::string& inText, const char* inExpected)
{
    size_t length = std::strlen(inExpected);
    if (inText.size() != length)
    {
        return false;
    }
    for (size_t i = 0; i < length; ++i)
    {
        char c = inText[i];
        if (c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != inExpected[i])
        {
            return false;
        }
    }
    return true;
}

// Builds the manager before any ordinary static object and deletes it after the last one is
// destroyed, so that statics of the toolbox can allocate while they are built.
struct MemMgrLifetime
{
    MemMgrLifetime()
    {
        // Leaves any manager already in place untouched.
        if (VObject::sCppMemMgr == nullptr)
        {
            VObject::sCppMemMgr = new VCppMemMgr(VCppMemMgr::eAllocatorDefault);
        }
    }
    ~MemMgrLifetime()
    {
        // Both globals are cleared after the delete, so VMemory calls made by later teardown get
        // null or zero instead of reaching a freed manager.
        delete VObject::sCppMemMgr;
        VObject::sCppMemMgr = nullptr;
        VObject::sAlternateCppMemMgr = nullptr;
    }
};
// Priority 101 is the earliest that GCC and Clang allow user code, so this object is built before
// default-priority statics and destroyed after them.
__attribute__((init_priority(101))) MemMgrLifetime sMemMgrLifetime;
} // namespace

VCppMemMgr::VCppMemMgr(EAllocatorKind inKind)
{
    // Both options default to false.
    _Init(inKind, false, false);
}

VCppMemMgr::VCppMemMgr(EAllocatorKind inKind, bool inOption1, bool inOption2)
{
    _Init(inKind, inOption1, inOption2);
}

// The lock held for a walk over the back ends: the cached blocks given back to their pages first,
// and the cache's fast paths stopped until the walk ends.
class VCppMemMgr::StWalkLocker
{
public:
    // fLocker is declared first, so the lock is taken before the body stops and flushes the cache,
    // and the walk then sees cached blocks back in their pages.
    explicit StWalkLocker(VCppMemMgr& inManager) : fLocker(&inManager.fLock), fCache(inManager.fCache)
    {
        if (fCache != nullptr)
        {
            fCache->Stop();
            fCache->FlushAll();
        }
    }
    // The body resumes the cache before fLocker's destructor runs, so the cache restarts while the
    // lock is still held.
    ~StWalkLocker()
    {
        if (fCache != nullptr)
        {
            fCache->Resume();
        }
    }
    StWalkLocker(const StWalkLocker&) = delete;
    StWalkLocker& operator=(const StWalkLocker&) = delete;

private:
    StLocker<VMemMgrLock> fLocker;
    VMemSmallBlockCache* fCache;
};

VCppMemMgr::~VCppMemMgr()
{
    // First, so that the back ends' releases of their regions no longer reach it.
    delete fCache;
    fCache = nullptr;
    for (IMemCppImpl* backEnd : fBackEnds)
    {
        // The back ends are deleted after the cache, so any region they release finds fCache null.
        delete backEnd;
    }
    delete fStdLibBackEnd;
    for (VMemoryHog* hog : fHogs)
    {
        delete hog;
    }
}

// Takes memory straight from the system rather than from the heap that the manager itself serves.
// A size_t header in front of the object records the total length that VirtualFree needs: with
// 8-byte size_t, a 200-byte manager asks for 208 bytes and gets back block+8.
void* VCppMemMgr::operator new(size_t inSize) noexcept
{
    static_assert(alignof(VCppMemMgr) <= sizeof(size_t), "the size header would misalign the object");
    size_t total = inSize + sizeof(size_t);
    void* block = VSystem::VirtualAlloc(total, nullptr);
    if (block == nullptr)
    {
        return nullptr;
    }
    *static_cast<size_t*>(block) = total;
    return static_cast<char*>(block) + sizeof(size_t);
}

void VCppMemMgr::operator delete(void* inBlock) noexcept
{
    if (inBlock == nullptr)
    {
        return;
    }
    // Steps back over the header written by operator new to recover the system block and its
    // length.
    void* block = static_cast<char*>(inBlock) - sizeof(size_t);
    VSystem::VirtualFree(block, *static_cast<size_t*>(block), false);
}

// Swaps the factory used by managers constructed after this call and returns the previous one. A
// null factory, or one that returns fewer than kOwnBackEndCount back ends, sends those managers to
// C-library mode.
VCppMemMgr::BackEndFactory VCppMemMgr::SetBackEndFactory(BackEndFactory inFactory)
{
    return sBackEndFactory.exchange(inFactory);
}

// An explicit kind wins. For the default kind, a non-empty ZORN_MEMORY_ALLOCATOR variable
// overrides the main bundle's MemoryAllocator entry, and only "zorn" in any letter case picks the
// own allocator. Any other value, or neither being set, gives the C library; for example "ZORN"
// selects own mode, while an empty variable falls through to the bundle entry.
VCppMemMgr::EAllocatorKind VCppMemMgr::ResolveAllocatorKind(EAllocatorKind inKind)
{
    if (inKind != eAllocatorDefault)
    {
        return inKind;
    }
    std::optional<std::string> choice;
    const char* variable = std::getenv("ZORN_MEMORY_ALLOCATOR");
    if (variable != nullptr && variable[0] != 0)
    {
        choice = variable;
    }
    else
    {
        choice = platform::GetMainBundleInfoString("MemoryAllocator");
    }
    return choice && EqualsIgnoringASCIICase(*choice, "zorn") ? eAllocatorOwn : eAllocatorStdLib;
}

void VCppMemMgr::_Init(EAllocatorKind inKind, bool inOption1, bool inOption2)
{
    // These fields are set before the kind is resolved, so they hold defined values in every mode.
    fPurgedBackEnd = -1;
    fPurgeHandler = nullptr;
    fOption1 = inOption1;
    fOption2 = inOption2;
    fMaxObjectSize = kMaxObjectSize;

    EAllocatorKind kind = ResolveAllocatorKind(inKind);
    if (kind == eAllocatorOwn)
    {
        BackEndFactory factory = sBackEndFactory.load();
        if (factory != nullptr)
        {
            // Stops at the first null from the factory, and the partial set is then discarded
            // below.
            for (int i = 0; i < kOwnBackEndCount; ++i)
            {
                IMemCppImpl* backEnd = factory(i);
                if (backEnd == nullptr)
                {
                    break;
                }
                fBackEnds.push_back(backEnd);
            }
        }
        // Only a complete set of kOwnBackEndCount back ends turns on own mode.
        if (fBackEnds.size() == kOwnBackEndCount)
        {
            fStdLib = false;
            // fCurrentBackEnd is where walks and purges start, and purges advance it.
            fCurrentBackEnd = 0;
            for (IMemCppImpl* backEnd : fBackEnds)
            {
                backEnd->Init(this);
                // Without it no back end would hold memory until AddVirtualAllocation, and every
                // request, those of start-up included, would fail.
                backEnd->SetAutoAllocationState(true);
            }
            for (int i = 0; i < kOwnBackEndCount; ++i)
            {
                // fOwnBackEnds is the typed view used by the fast path. If any single back end is
                // not a VMemCppImpl, the whole array is cleared below, which turns off the fast
                // path in _MallocOwn and the cache, and sends _Free to fBackEnds.front().
                fOwnBackEnds[i] = dynamic_cast<VMemCppImpl*>(fBackEnds[static_cast<size_t>(i)]);
            }
            if (std::find(std::begin(fOwnBackEnds), std::end(fOwnBackEnds), nullptr) !=
                std::end(fOwnBackEnds))
            {
                std::fill(std::begin(fOwnBackEnds), std::end(fOwnBackEnds), nullptr);
            }
            // Starts at kMaxObjectSize; AddVirtualAllocation raises it to its slice size.
            fMaxBlockSize = fMaxObjectSize;
            if (fOwnBackEnds[0] != nullptr)
            {
                // Made before any back end holds a region, so that its directory knows them all.
                fCache = new VMemSmallBlockCache(kOwnBackEndCount);
            }
            return;
        }
        // No own allocator in this program: C-library mode serves instead.
        for (IMemCppImpl* backEnd : fBackEnds)
        {
            delete backEnd;
        }
        fBackEnds.clear();
        kind = eAllocatorStdLib;
    }
    if (kind == eAllocatorStdLib)
    {
        // With nothrow, a failed allocation leaves fStdLib false and no back end at all.
        fStdLibBackEnd = new (std::nothrow) VMemCppImpl_stdlib();
        fStdLib = fStdLibBackEnd != nullptr;
    }
    else
    {
        // An undefined kind sets up no back end: every request fails.
        fStdLib = false;
    }
}

void* VCppMemMgr::Malloc(size_t inSize, bool inVirtual, OsType inTag, int inPreferredBackEnd)
{
    // The cache alone here, so that the common case needs no registers saved; all else out of line.
    if (fCache != nullptr && inPreferredBackEnd < 0 && inSize < VMemCppImpl::kSmallBlockLimit &&
        !fRecording.load(std::memory_order_relaxed))
    {
        if (void* block = fCache->TryToMalloc(inSize, inVirtual, static_cast<int>(inTag)))
        {
            return block;
        }
    }
    return _Malloc(inSize, inVirtual, inTag, inPreferredBackEnd, true);
}

// Like Malloc, but it never runs the purge handler and has no inline cache attempt (_Malloc still
// tries the cache).
void* VCppMemMgr::TryToMalloc(size_t inSize, bool inVirtual, OsType inTag, int inPreferredBackEnd)
{
    return _Malloc(inSize, inVirtual, inTag, inPreferredBackEnd, false);
}

__attribute__((noinline)) void* VCppMemMgr::_Malloc(size_t inSize, bool inVirtual, OsType inTag,
                                                    int inPreferredBackEnd, bool inMayPurge)
{
    void* block = nullptr;
    // This repeats the cache attempt because Malloc skips it while recording; here the result
    // still reaches _RecordBlock.
    if (fCache != nullptr && inPreferredBackEnd < 0 && inSize < VMemCppImpl::kSmallBlockLimit)
    {
        block = fCache->TryToMalloc(inSize, inVirtual, static_cast<int>(inTag));
    }
    if (block == nullptr)
    {
        block = fStdLib ? fStdLibBackEnd->Malloc(inSize, 0, inVirtual ? 1 : 0, static_cast<int>(inTag))
                        : _MallocOwn(inSize, inVirtual, inTag, inPreferredBackEnd, inMayPurge);
    }
    return fRecording.load(std::memory_order_relaxed) ? _RecordBlock(block, inSize, inTag) : block;
}

void* VCppMemMgr::_RecordBlock(void* inBlock, size_t inSize, OsType inTag)
{
    if (inBlock == nullptr)
    {
        return inBlock;
    }
    StLocker<VMemMgrLock> lock(&fLock);
    VDebugBlockInfo info;
    info.fSize = inSize;
    info.fTag = static_cast<int32_t>(inTag);
    // The checker fills in the stack crawl. A block is kept only if at least one frame was
    // captured, and fHasDebugBlocks then routes Free through _ForgetBlock.
    fLeaksChecker.RegisterBlock(info.fCrawl);
    if (info.fCrawl.GetCount() >= 1)
    {
        fDebugBlocks.Add(inBlock, info);
        fHasDebugBlocks.store(!fDebugBlocks.IsEmpty());
    }
    return inBlock;
}

void VCppMemMgr::_ForgetBlock(void* inBlock)
{
    StLocker<VMemMgrLock> lock(&fLock);
    VDebugBlockInfo info;
    // Blocks not in the table, such as those allocated before recording began, are ignored.
    if (fDebugBlocks.Remove(inBlock, info))
    {
        fLeaksChecker.UnregisterBlock(info.fCrawl);
        fHasDebugBlocks.store(!fDebugBlocks.IsEmpty());
    }
}

bool VCppMemMgr::SetLeaksCheck(bool inEnabled)
{
    StLocker<VMemMgrLock> lock(&fLock);
    // Only blocks allocated after enabling are recorded, since Malloc reads fRecording per call.
    fRecording.store(inEnabled);
    return fLeaksChecker.SetLeaksCheck(inEnabled);
}

void VCppMemMgr::SetLeaksStackFramesToSkip(int inCount)
{
    StLocker<VMemMgrLock> lock(&fLock);
    fLeaksChecker.SetStackFramesToSkip(inCount);
}

int32_t VCppMemMgr::GetRecordedBlockCount()
{
    StLocker<VMemMgrLock> lock(&fLock);
    return fLeaksChecker.GetRecordedBlockCount();
}

bool VCppMemMgr::DumpLeaks(const char* inName)
{
    // The walk lock keeps blocks from being added or freed during the dump. Returns false if the
    // file can't be opened or fails to close.
    StWalkLocker lock(*this);
    FILE* file = fLeaksChecker.OpenDumpFile(inName);
    if (file == nullptr)
    {
        return false;
    }
    fDebugBlocks.Dump(file);
    return std::fclose(file) == 0;
}

bool VCppMemMgr::CheckBackEnds()
{
    // C-library mode has nothing of its own to check and reports success.
    if (fStdLib)
    {
        return true;
    }
    StWalkLocker lock(*this);
    for (IMemCppImpl* backEnd : fBackEnds)
    {
        // Stops at the first back end that fails its check.
        if (!backEnd->Check(nullptr))
        {
            return false;
        }
    }
    return true;
}

void* VCppMemMgr::_Walk(size_t inSize, bool inVirtual, OsType inTag, int inSkip)
{
    int count = static_cast<int>(fBackEnds.size());
    int index = fCurrentBackEnd;
    for (int i = 0; i < count; ++i, index = index + 1 == count ? 0 : index + 1)
    {
        if (index == inSkip || index == fPurgedBackEnd)
        {
            continue;
        }
        if (void* block = fBackEnds[index]->Malloc(inSize, 0, inVirtual ? 1 : 0, static_cast<int>(inTag)))
        {
            return block;
        }
    }
    return nullptr;
}

void VCppMemMgr::_EndPurge()
{
    fPurgedBackEnd = -1;
    fPurgeThread = std::thread::id();
    // Waiters watch this generation rather than fPurgedBackEnd, so a purge that restarts at once
    // still counts as an end for them.
    fPurgeGeneration.fetch_add(1, std::memory_order_relaxed);
    fPurgeGeneration.notify_all();
}

void VCppMemMgr::_WaitForPurge()
{
    // The generation is read while fLock is still held, so an _EndPurge that runs between the
    // unlock and the wait changes the value and wait returns at once instead of missing the
    // wake-up. Caller holds fLock and gets it back on return.
    uint64_t generation = fPurgeGeneration.load(std::memory_order_relaxed);
    fLock.Unlock();
    fPurgeGeneration.wait(generation, std::memory_order_relaxed);
    fLock.Lock();
}

// Out of line, so that the cache's paths in Malloc stay short.
__attribute__((noinline)) void* VCppMemMgr::_MallocOwn(size_t inSize, bool inVirtual, OsType inTag,
                                                       int inPreferredBackEnd, bool inMayPurge)
{
    StLocker<VMemMgrLock> lock(&fLock);
    // The common case: the own block allocator serves at once, from the calling thread's own back
    // end, so that threads carve their blocks from pages of their own.
    int tried = -1;
    // The fast path needs the typed array, no preferred back end, no purge in progress and a size
    // a back end can hold.
    if (fOwnBackEnds[0] != nullptr && inPreferredBackEnd < 0 && fPurgedBackEnd == -1 &&
        inSize <= fMaxBlockSize)
    {
        // The cache assigns each thread its back end; without a cache the walk start is used.
        // tried is passed on so the walk doesn't ask the same back end twice.
        tried = fCache != nullptr ? fCache->GetThreadBackEnd() : fCurrentBackEnd;
        if (void* block = fOwnBackEnds[tried]->Malloc(inSize, 0, inVirtual ? 1 : 0, static_cast<int>(inTag)))
        {
            return block;
        }
    }
    return _MallocOwnLocked(inSize, inVirtual, inTag, inPreferredBackEnd, inMayPurge, tried);
}

void* VCppMemMgr::_MallocOwnLocked(size_t inSize, bool inVirtual, OsType inTag, int inPreferredBackEnd,
                                   bool inMayPurge, int inTried)
{
    // Caller holds fLock. Each round walks the back ends. After the first empty walk the cache is
    // flushed once, then come purges, and each purge is followed by another walk.
    int count = static_cast<int>(fBackEnds.size());
    // Sizes above fMaxBlockSize fail at once, without flushing or purging.
    if (count == 0 || inSize > fMaxBlockSize)
    {
        return nullptr;
    }
    void* block = nullptr;
    int skip = inTried;
    // An out-of-range or currently purged preference is ignored, and the walk then skips only
    // inTried.
    if (inPreferredBackEnd >= 0 && inPreferredBackEnd < count && inPreferredBackEnd != fPurgedBackEnd)
    {
        block = fBackEnds[inPreferredBackEnd]->Malloc(inSize, 0, inVirtual ? 1 : 0, static_cast<int>(inTag));
        skip = inPreferredBackEnd;
    }
    int purges = 0;
    bool flushed = false;
    while (block == nullptr)
    {
        block = _Walk(inSize, inVirtual, inTag, skip);
        // A purge may have freed memory in the preferred back end: later walks ask it too.
        skip = -1;
        if (block != nullptr)
        {
            break;
        }
        // Blocks that threads keep cached may free pages, and pages whole regions: one more walk.
        if (!flushed && fCache != nullptr)
        {
            flushed = true;
            fCache->Stop();
            bool any = fCache->FlushAll();
            fCache->Resume();
            // A flush that returned nothing can't help, so the loop goes straight on to purging.
            if (any)
            {
                continue;
            }
        }
        if (!inMayPurge)
        {
            break;
        }
        std::thread::id self = std::this_thread::get_id();
        // With no purge running, this thread purges fCurrentBackEnd itself while holding fLock,
        // unlike PurgeMem. The last handler argument is true only for the first purge of this
        // request.
        if (fPurgedBackEnd == -1)
        {
            // One purge per back end, each followed by a walk, then give up.
            if (purges == count)
            {
                break;
            }
            int index = fCurrentBackEnd;
            fPurgedBackEnd = index;
            fPurgeThread = self;
            if (fPurgeHandler != nullptr)
            {
                fPurgeHandler(index, inSize, purges == 0);
            }
            ++purges;
            _EndPurge();
            // The next walk and purge start one further on: with 2 back ends and current 1, back
            // end 1 is purged and current becomes 0.
            fCurrentBackEnd = (index + 1) % count;
        }
        else if (fPurgeThread == self)
        {
            // Called from this thread's own purge handler: waiting for the purge would never end.
            break;
        }
        else
        {
            // Another thread is purging, so this thread waits for it to end and then walks again;
            // this wait doesn't count toward purges.
            _WaitForPurge();
        }
    }
    return block;
}

void* VCppMemMgr::Calloc(int inCount, size_t inSize, OsType inTag)
{
    // Rejects negative counts and products past SIZE_MAX; inSize 16 allows at most SIZE_MAX/16
    // elements. A zero count or size asks Malloc for 0 bytes.
    if (inCount < 0 || (inSize != 0 && static_cast<size_t>(inCount) > SIZE_MAX / inSize))
    {
        return nullptr;
    }
    // The product can't overflow, because of the check above.
    size_t size = static_cast<size_t>(inCount) * inSize;
    void* block = Malloc(size, false, inTag, -1);
    if (block != nullptr)
    {
        std::memset(block, 0, size);
    }
    return block;
}

void VCppMemMgr::Free(void* inBlock)
{
    // The cache alone here, as in Malloc.
    int fullStep = -1;
    // The cache is skipped while any block is recorded, so a recorded block reaches _ForgetBlock
    // first. fullStep is an out-value of TryToFree that lets _Free call Trim under the lock.
    bool tried = fCache != nullptr && inBlock != nullptr && !fHasDebugBlocks.load(std::memory_order_relaxed);
    if (!tried || !fCache->TryToFree(inBlock, fullStep))
    {
        _Free(inBlock, tried, fullStep);
    }
}

__attribute__((noinline)) void VCppMemMgr::_Free(void* inBlock, bool inCacheTried, int inFullStep)
{
    if (fHasDebugBlocks.load(std::memory_order_relaxed) && inBlock != nullptr)
    {
        _ForgetBlock(inBlock);
    }
    // In C-library mode, null is passed to that back end too; in own mode null returns below.
    if (fStdLib)
    {
        fStdLibBackEnd->Free(inBlock);
        return;
    }
    // When the cache was skipped only because blocks were recorded, it is tried here, after the
    // block has been forgotten.
    if (inBlock == nullptr || (!inCacheTried && fCache != nullptr && fCache->TryToFree(inBlock, inFullStep)))
    {
        return;
    }
    StLocker<VMemMgrLock> lock(&fLock);
    // A non-negative step can only come from fCache's TryToFree, so fCache is non-null here.
    if (inFullStep >= 0)
    {
        fCache->Trim(inFullStep);
    }
    // Every own-mode free goes through the first typed back end, or through the first back end
    // when the typed array was cleared.
    if (fOwnBackEnds[0] != nullptr)
    {
        fOwnBackEnds[0]->Free(inBlock);
    }
    else if (!fBackEnds.empty())
    {
        fBackEnds.front()->Free(inBlock);
    }
}

void* VCppMemMgr::Realloc(void* inBlock, size_t inSize)
{
    // A null block acts as Malloc, and a zero size frees the block and returns null.
    if (inBlock == nullptr)
    {
        return Malloc(inSize, false, 0, -1);
    }
    if (inSize == 0)
    {
        Free(inBlock);
        return nullptr;
    }
    size_t oldSize = GetPtrSize(inBlock);
    // In own mode, a size of 0 means the first back end doesn't know the block as live, and
    // nothing is allocated or freed.
    if (!fStdLib && oldSize == 0)
    {
        return nullptr; // no live block of the back ends: nothing to move
    }
    // Always moves the data to a fresh block, even when shrinking. On failure the old block is
    // left valid and unchanged.
    void* block = Malloc(inSize, false, kTagGrow, -1);
    if (block == nullptr)
    {
        return nullptr;
    }
    // Copies the smaller size: 100 bytes grown to 300 copies 100, and 300 shrunk to 100 copies
    // 100.
    std::memcpy(block, inBlock, std::min(oldSize, inSize));
    Free(inBlock);
    return block;
}

size_t VCppMemMgr::GetPtrSize(const void* inBlock) const
{
    // C-library queries take no manager lock.
    if (fStdLib)
    {
        return fStdLibBackEnd->GetPtrSize(inBlock);
    }
    StLocker<VMemMgrLock> lock(&fLock);
    // Null, or having no back ends, gives 0.
    return inBlock == nullptr || fBackEnds.empty() ? 0 : fBackEnds.front()->GetPtrSize(inBlock);
}

bool VCppMemMgr::CheckPtr(const void* inBlock) const
{
    if (fStdLib)
    {
        return fStdLibBackEnd->CheckPtr(inBlock);
    }
    StLocker<VMemMgrLock> lock(&fLock);
    return inBlock != nullptr && !fBackEnds.empty() && fBackEnds.front()->CheckPtr(inBlock);
}

bool VCppMemMgr::CheckVObject(const void* inObject) const
{
    // Null or pointer-misaligned addresses fail at once.
    if (inObject == nullptr || reinterpret_cast<uintptr_t>(inObject) % alignof(void*) != 0)
    {
        return false;
    }
    // Anything that can't be checked here is reported as a valid object.
    if (fStdLib || fBackEnds.empty())
    {
        return true;
    }
    StLocker<VMemMgrLock> lock(&fLock);
    auto* backEnd = dynamic_cast<VMemCppImpl*>(fBackEnds.front());
    // Only addresses inside the first back end's regions are checked against its live virtual
    // blocks; others pass.
    if (backEnd == nullptr || !backEnd->OwnsAddress(inObject))
    {
        return true;
    }
    return backEnd->IsLiveVirtualBlock(inObject);
}

void VCppMemMgr::PurgeMem(int inBackEndIndex)
{
    if (fStdLib)
    {
        return;
    }
    StLocker<VMemMgrLock> lock(&fLock);
    std::thread::id self = std::this_thread::get_id();
    // A nested call from the thread already purging returns at once, since waiting for its own
    // purge would never end.
    if (fPurgedBackEnd != -1 && fPurgeThread == self)
    {
        return; // from this thread's own purge handler
    }
    while (fPurgedBackEnd != -1)
    {
        _WaitForPurge();
    }
    // -1 selects back end 0.
    int index = inBackEndIndex == -1 ? 0 : inBackEndIndex;
    fPurgedBackEnd = index;
    fPurgeThread = self;
    PurgeHandlerProc handler = fPurgeHandler;
    // Other threads go on allocating from the other back ends meanwhile.
    fLock.Unlock();
    if (handler != nullptr)
    {
        handler(index, 0, true);
    }
    // Relocks, because _EndPurge writes the purge fields that other threads read under fLock.
    fLock.Lock();
    _EndPurge();
}

VCppMemMgr::PurgeHandlerProc VCppMemMgr::SetPurgeHandlerProc(PurgeHandlerProc inProc)
{
    // Returns the previous handler so a caller can chain to it or restore it.
    StLocker<VMemMgrLock> lock(&fLock);
    PurgeHandlerProc previous = fPurgeHandler;
    fPurgeHandler = inProc;
    return previous;
}

bool VCppMemMgr::AddVirtualAllocation(size_t inSize, const void* inAddress, bool inPhysical)
{
    // C-library mode can't take extra regions.
    if (fStdLib)
    {
        return false;
    }
    // Requests below kMinVirtualAllocation are reported as success and do nothing.
    if (inSize < kMinVirtualAllocation)
    {
        return true;
    }
    StLocker<VMemMgrLock> lock(&fLock);
    if (fBackEnds.empty())
    {
        return false;
    }
    // Page-aligned slices placed one after the other, so that a given address serves them all.
    size_t slice = VSystem::RoundUpVMPageSize(inSize / fBackEnds.size());
    for (size_t i = 0; i < fBackEnds.size(); ++i)
    {
        const void* address =
            inAddress == nullptr
                ? nullptr
                : reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(inAddress) + i * slice);
        void* region = inPhysical ? VSystem::VirtualAllocPhysicalMemory(slice, address, nullptr)
                                  : VSystem::VirtualAlloc(slice, address);
        if (region == nullptr)
        {
            return false;
        }
        if (!fBackEnds[i]->AddAlreadyAllocatedMem(region, slice, inPhysical))
        {
            VSystem::VirtualFree(region, slice, inPhysical);
            return false;
        }
        // Lets requests up to a whole slice pass the size check in _MallocOwnLocked.
        fMaxBlockSize = std::max(fMaxBlockSize, slice);
    }
    return true;
}

int32_t VCppMemMgr::CountVirtualAllocations()
{
    if (fStdLib)
    {
        return fStdLibBackEnd->CountAllocations();
    }
    StWalkLocker lock(*this);
    int32_t count = 0;
    for (IMemCppImpl* backEnd : fBackEnds)
    {
        // Sums across back ends while the cache is flushed, so blocks held in the cache don't
        // distort the counts.
        count += backEnd->CountAllocations();
    }
    return count;
}

size_t VCppMemMgr::GetAllocatedMem()
{
    if (fStdLib)
    {
        return fStdLibBackEnd->GetTotalAllocation();
    }
    StWalkLocker lock(*this);
    size_t total = 0;
    for (IMemCppImpl* backEnd : fBackEnds)
    {
        total += backEnd->GetTotalAllocation();
    }
    return total;
}

void VCppMemMgr::GetMemStatistics(size_t& outA, size_t& outB, size_t& outAllocated, size_t& outC,
                                  size_t& outD, size_t& outE, size_t& outF, size_t& outG, size_t& outH)
{
    // Only the allocated total is filled in; every other output is zero.
    outA = outB = outC = outD = outE = outF = outG = outH = 0;
    outAllocated = GetAllocatedMem();
}

void VCppMemMgr::GetMemUsageInfo(size_t& outTotal, size_t& outUsed)
{
    if (fStdLib)
    {
        fStdLibBackEnd->GetMemUsageInfo(outTotal, outUsed);
        return;
    }
    StWalkLocker lock(*this);
    outTotal = 0;
    outUsed = 0;
    for (IMemCppImpl* backEnd : fBackEnds)
    {
        size_t total = 0;
        size_t used = 0;
        backEnd->GetMemUsageInfo(total, used);
        outTotal += total;
        outUsed += used;
    }
}

void VCppMemMgr::GetStatistics(VMemStats& ioStats, int inBackEnd)
{
    // The walk lock is taken even in C-library mode, before any back end is read.
    StWalkLocker lock(*this);
    ioStats.Clear();
    if (fStdLib)
    {
        fStdLibBackEnd->GetStats(ioStats, 0);
        return;
    }
    int count = static_cast<int>(fBackEnds.size());
    // An index in range reports that back end alone; any other index, such as -1, adds every back
    // end into ioStats under its own index. C-library mode reports as index 0.
    if (inBackEnd >= 0 && inBackEnd < count)
    {
        fBackEnds[inBackEnd]->GetStats(ioStats, static_cast<short>(inBackEnd));
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        fBackEnds[i]->GetStats(ioStats, static_cast<short>(i));
    }
}

void VCppMemMgr::RegionAdded(const VMemImplAllocation* inRegion)
{
    // Only the regions of this manager's own back ends: a back end made apart and told of the
    // manager has blocks the cache must not take.
    if (fCache != nullptr && std::find(std::begin(fOwnBackEnds), std::end(fOwnBackEnds), inRegion->fOwner) !=
                                 std::end(fOwnBackEnds))
    {
        fCache->RegionAdded(inRegion);
    }
}

void VCppMemMgr::RegionReleasing(const VMemImplAllocation* inRegion)
{
    // Forwarded for every region, without the owner check that RegionAdded applies.
    if (fCache != nullptr)
    {
        fCache->RegionReleasing(inRegion);
    }
}

int32_t VCppMemMgr::GetAllocationBlockNumber(void* inBlock)
{
    if (fStdLib)
    {
        // C-library mode has no block numbers and reports 0.
        return 0;
    }
    StLocker<VMemMgrLock> lock(&fLock);
    return fBackEnds.empty() ? 0 : fBackEnds.front()->GetAllocationBlockNumber(inBlock);
}

VMemoryHog* VCppMemMgr::RegisterMemHog()
{
    // From here on the manager owns the hog: UnRegisterMemHog or the destructor deletes it.
    // fHogLock is separate from fLock, so this never waits on allocation.
    VMemoryHog* hog = new (std::nothrow) VMemoryHog();
    if (hog == nullptr)
    {
        return nullptr;
    }
    StLocker<VCriticalSection> lock(&fHogLock);
    try
    {
        fHogs.push_back(hog);
    }
    catch (const std::bad_alloc&)
    {
        // If the list can't grow, the hog is deleted and the caller gets null.
        delete hog;
        return nullptr;
    }
    return hog;
}

bool VCppMemMgr::UnRegisterMemHog(VMemoryHog* inHog)
{
    // An unknown or already removed hog returns false and nothing is deleted.
    StLocker<VCriticalSection> lock(&fHogLock);
    auto found = std::find(fHogs.begin(), fHogs.end(), inHog);
    if (found == fHogs.end())
    {
        return false;
    }
    fHogs.erase(found);
    delete inHog;
    return true;
}

void* VMemory::NewPtr(size_t inSize, OsType inTag)
{
    VCppMemMgr* manager = VObject::sCppMemMgr;
    // Returns null when no manager exists, whether before sMemMgrLifetime is built or after it is
    // destroyed.
    return manager == nullptr ? nullptr : manager->Malloc(inSize, false, inTag);
}

void* VMemory::NewPtrClear(size_t inSize, OsType inTag)
{
    void* block = NewPtr(inSize, inTag);
    if (block != nullptr)
    {
        // Clears the full requested size, not a size rounded up by the back end.
        std::memset(block, 0, inSize);
    }
    return block;
}

void VMemory::DisposePtr(void* inBlock)
{
    VCppMemMgr* manager = VObject::sCppMemMgr;
    // Null blocks and calls made with no manager are ignored.
    if (inBlock != nullptr && manager != nullptr)
    {
        manager->Free(inBlock);
    }
}

void* VMemory::SetPtrSize(void* inBlock, size_t inSize)
{
    VCppMemMgr* manager = VObject::sCppMemMgr;
    // Same rules as Realloc: the block may move, and a zero size frees it and returns null.
    return manager == nullptr ? nullptr : manager->Realloc(inBlock, inSize);
}

size_t VMemory::GetPtrSize(const void* inBlock)
{
    VCppMemMgr* manager = VObject::sCppMemMgr;
    // Returns 0 when no manager exists.
    return manager == nullptr ? 0 : manager->GetPtrSize(inBlock);
}

} // namespace zorn
