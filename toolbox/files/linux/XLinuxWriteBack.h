// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// XLinuxWriteBack: makes what one operation writes on a file system durable, and starts that work
// while the operation still writes, so that the barrier at its end finds little left to wait for.
// The copy engine's staged copies use it: without it, a large copy would write its whole tree to
// the page cache first and then wait at the end while all of it goes to the disk.
//
// Choices and limits:
// - Barrier is the durability step: syncfs on the caller's descriptor, on the caller's thread,
//   through the back ends' table of calls. Everything the operation wrote (every byte and every
//   name) is on the disk when it returns 0, as with a lone syncfs; the early write-back changes
//   when the data goes, never what the barrier waits for.
// - The early write-back: once kStep bytes have been written since the last one began, a helper
//   thread (made at the first step, so small operations start none) calls syncfs. The kernel's own
//   write-back threads do the writing while the operation's thread goes on; the helper only waits.
//   It runs at most one call at a time and ignores what its calls return.
// - The helper syncs through a descriptor of its own (a new open of the caller's folder): syncfs
//   reports a write-back error once for each open file description, so a call of the helper on the
//   caller's descriptor could take an error away from the barrier.
// - syncfs writes everything the file system holds dirty, other processes' writes too, as the
//   barrier alone would; the helper makes that happen earlier, beside the operation. A helper call
//   still under way when the barrier starts runs beside it; the barrier then joins the helper.
// - Failures to open the helper's descriptor or to start its thread only leave the write-back to
//   the barrier. Dropping the object without a barrier (a failed operation) stops the helper and
//   waits for its call under way, if any.
// - One operation's thread calls Add and Barrier; the object is not shared.
#pragma once

#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxFd.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zorn
{

class XLinuxWriteBack
{
public:
    static constexpr uint64_t kStep = uint64_t{16} << 20;

    // inDir: an open folder on the file system written to, kept open by the caller while the
    // object lives. inStep: the bytes written between two early write-backs (tests make it small).
    XLinuxWriteBack(const XLinuxCopyCalls& inCalls, int inDir, uint64_t inStep = kStep);
    ~XLinuxWriteBack();
    XLinuxWriteBack(const XLinuxWriteBack&) = delete;
    XLinuxWriteBack& operator=(const XLinuxWriteBack&) = delete;

    // Counts bytes the operation has just written (to the page cache); a step's worth starts an
    // early write-back.
    void Add(uint64_t inBytes);
    // The durability step (above); 0 or the errno of syncfs. Call it once, after the last write.
    int Barrier();

private:
    void _Start();
    void _Run();
    void _Stop();

    const XLinuxCopyCalls fCalls;
    const int fDir;
    const uint64_t fStep;
    uint64_t fPending = 0;     // written since the last request, by the operation's thread alone
    bool fUnavailable = false; // the helper could not be started: the barrier does it all
    XLinuxFd fHelperDir;
    std::mutex fMutex;
    std::condition_variable fWake;
    bool fRequested = false; // under fMutex
    bool fStopping = false;  // under fMutex
    std::thread fHelper;
};

} // namespace zorn
