// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// XLinuxStaging: how the back ends put a whole new item in place without ever showing a half-made
// one: the item is made under a staging name beside its destination, made durable by the caller,
// then renamed into place. Whole-content writes, staged copies and moves, and application swaps
// share the naming, the placing and the removal of what killed processes left.
//
// Choices and limits:
// - Staging names are ".partial-<pid>-<n>": at most 30 bytes whatever the destination's name, so
//   a destination of NAME_MAX bytes can be staged too. A name proves nothing: each staging name
//   is claimed first by a marker file beside it, "<name>.owner", which says who made it (the
//   process's pid and start time, its pid namespace, the boot id, the machine id and the host
//   name). Only then is anything made under the name, and the marker goes only once nothing is
//   under the name any more, so no item of ours is ever without its marker. Where the file
//   system has unnamed files (O_TMPFILE) the marker appears whole; elsewhere a process killed
//   while writing it leaves a marker that proves nothing, which stays.
// - A leftover is what a marker names when the marker's process is gone: the marker is read
//   (XLinuxStagingMarker: strict and bounded, naming the item it is beside), and the process is
//   judged gone when, on this kernel's boot and in this pid namespace, no process has its pid with
//   its start time (a zombie is gone); or when the marker comes from an earlier boot of this
//   machine (same machine id and host name, another boot id). Anything else (another host or
//   container sharing the folder, an unreadable /proc, a marker that cannot be read) keeps the
//   item: when in doubt, nothing is touched. An item with no marker, whatever its name, is never
//   touched.
// - A leftover is judged only when its marker and its item (the staging item, the folder
//   ".aside-<pid>-<n>", or the item claimed for its disposal) are both the running user's own,
//   their owners read through the descriptors opened to judge them: root judges only root's.
//   Anything else stays, and when its marker proves its process gone it is reported once per
//   process (kLeftByAnotherUser). A root copy gives the items it makes their source's owner, the
//   staging item among them: such a leftover stays too.
// - A leftover staging item is removed (a tree with all it holds), then its marker; what is removed
//   is the item judged (the same device and inode under its name just before). While it handles a
//   leftover, a process holds an exclusive flock on its marker, so that two processes cleaning one
//   folder never both handle it.
// - An exchange by two renames (below) is recorded in the marker of the folder it sets aside, phase
//   by phase, before each step (XLinuxStagingMarker's journal). Before it judges anything else, the
//   clean-up goes on with every exchange that a gone process's journal shows under way: one cut
//   while the old item went aside or the new one went in is undone, the new item back to its
//   staging name, then the old one back under its name (kPutBack; the journal notes when the first
//   part is done); one cut while the old item went to the staging name is finished
//   (kMoveCompleted). Where that cannot be done (a side is unknown, or both sides hold an item),
//   both sides stay as they are and are reported (kKeptSplit).
// - An exchange may keep what it replaces (RecordReplacement, before the exchange): the staging
//   name's marker records the identity of the item that is to go in, and the names the replaced
//   item is to take, "<prefix><NNNN><suffix>". The identity is its device and inode number, with
//   what ties that number to the one item's life: its birth time (statx's STATX_BTIME, in
//   nanoseconds) and its file system's identity (statfs's f_fsid, which a new file system made on
//   the same partition changes on ext4, XFS and Btrfs), and what tells where the number lives: the
//   mount's unique ID (statx's STATX_MNT_ID_UNIQUE; a kernel without it, such as 6.1, gives none,
//   and reuses plain mount IDs) and the file system's type. It costs one statx and one fstatfs.
//   Once the process is gone, what the staging name holds is judged by that record
//   (JudgeRecorded), and only by what it proves:
//   - proven the recorded item (not exchanged, or exchanged back): its device, type, file
//     system's identity, inode number and birth time all equal the record's; and where numbers
//     live only in memory, on the mount of the same unique ID in the same boot. An item proven so
//     is removed as any other staging item (kRemoved);
//   - proven another item: the replaced one (the exchange was made and the process ended before it
//     moved that item on): its device, type and file system's identity equal the record's and its
//     number differs, on a file system that never hands a number out again while the recorded item
//     lives (one that keeps inode numbers on disk: ext2/3/4, XFS, Btrfs, F2FS and the like; or, in
//     the same boot on the mount of the same unique ID, tmpfs and ramfs), and it was born before
//     the recorded item (it was there before the copy was made: a copy of the copy made since, file
//     by file, has another number too, but a later birth). It is kept, renamed to the first free of
//     those names from 0001 to 9999 (kKeptReplaced);
//   - anything else proves nothing either way, and the item is kept the same way, never removed,
//     and reported as either (kKeptUnproven): another device, type or file system's identity (a
//     volume made anew, its files restored into it); the same number with another birth time, or
//     none (a number handed out again); another number born no earlier than the record's (within
//     the clock's tick, file systems stamp births with the kernel's coarse clock), or without a
//     birth time (a copy made since, or an item put there since); a record without a birth time (a
//     file system that reports none: a number alone proves nothing); a file system that has no
//     identity to give (f_fsid 0) where numbers live on disk; another mount or boot where they live
//     in memory (FAT and exFAT in the kernel and network file systems number items afresh at each
//     mount, and some within a mount once an item left the kernel's cache: there another number
//     proves nothing either); any FUSE file system (statfs type 0x65735546, whatever the mount's
//     subtype: fuseblk, exfat-fuse, mergerfs, virtiofs), whose numbers and times are its server's
//     to make (some number folders by a hash of their path, so that the replaced item under the
//     staging name takes the copy's number); and the records of before, with no birth time and no
//     file system's identity (with or without the mount and type), which are read and kept as
//     written.
//   Where no free name can be had it stays, with its marker, and the failure is reported at each
//   clean-up.
// - An item set aside is removed only where the name it had holds the item that replaced it and
//   its marker has no journal (a marker of before journals; every exchange now records one).
// - What the clean-up does is reported, item by item, to the process's cleanup observer (when
//   one is set), success or failure; this layer logs nothing.
// - A folder is listed for leftovers again only when it may hold one it has not judged: its
//   modification time changed since the last listing (read before that listing, so that a change
//   during it counts), or a marker kept then (its process running, or unreadable) now shows its
//   process gone (each such marker is read again, a few calls each), or a time noted in
//   the clock tick of a change (this process's own, NoteChanged, or one just before a listing) may
//   hide another process's change in the same tick: such a time is confirmed by listing again once
//   the tick is over, at most once per twenty times the last listing took, so that many stagings
//   into one folder stay linear. Folders are known by device, inode and birth time (an inode
//   number is reused once a folder is gone), and by the user who judges them; without a birth
//   time every call lists.
// - Placing: kNoReplace is renameat2(RENAME_NOREPLACE), kReplace a plain rename (atomic over a
//   file), kExchange renameat2(RENAME_EXCHANGE), after which the staging name holds the old item.
//   Busy failures (EBUSY, ETXTBSY, EAGAIN, EINTR) are tried again, five times in all, with a
//   growing pause (10 ms, doubled each time), unless the caller gives its own way to retry. A
//   mount point (a bind mount among them) stays busy for as long as it is mounted: its EBUSY is
//   not tried again. Where the file
//   system refuses the flag (EINVAL or ENOTSUP: FAT, exFAT, some FUSE and network file systems), no-replace
//   becomes "link, then unlink" and, where hard links are refused too, "check absent, then rename";
//   exchange becomes two renames (the old item aside, the new one in), undone when the second fails.
//   Between those two renames the destination is briefly absent; the old item then waits under its
//   own name in a folder ".aside-<pid>-<n>" beside it, claimed by its marker like a staging name.
//   Once that process is gone, the clean-up of leftovers puts such an item back, or finishes the
//   exchange (above).
// - A plain rename of a folder (the fallbacks above, and kReplace) is refused with ENOTSUP on a
//   file system that would leave what the folder holds behind (fusefat: XLinuxVolumes::
//   LosesEntries), so that no folder arrives empty there, and where that cannot be told (the
//   mount table cannot be read).
// - A disposal (an item its user is done with, such as an application's backup, on its way to the
//   Trash or deleted) is claimed too, so that a process killed on the way never leaves part of it
//   under its name, nor a Trash entry that names nothing: its marker ".dispose-<pid>-<n>.owner",
//   written first, records the item's name (the journal's "dispose" record); then the item is
//   renamed to ".dispose-<pid>-<n>", and kept there only where it is the item its caller names by
//   identity: anything else that had taken the name goes back under it (a process killed before
//   that leaves it to the clean-up, which puts it back as below). The Trash entry it takes is
//   recorded before the entry's info file is made (names taken in files/ or info/ passed over
//   first), and its deletion before anything of it goes. It goes to the Trash from the claimed
//   name as the item it was: the entry takes its name, and "Path=" names it, so that a restore
//   puts it back there. Once its process is gone, the clean-up finishes or undoes it: an item
//   whose deletion began is deleted, what is left of it (kDisposalFinished), never put back; one
//   not in the Trash goes back under its name (kDisposalUndone), the info file of the entry it was
//   on its way to removed first where it is that process's, as its text shows, and the entry holds
//   nothing (kTrashEntryRemoved); where the name is taken, it stays claimed and the failure is
//   reported, at each clean-up. A marker whose item never took the claimed name reports the item
//   still under its name (kDisposalNotBegun). Where the item is both under the claimed name and
//   in its entry, both stay and are reported (kKeptSplit).
// - Results are errno values (0 for success), as the back ends' other helpers return them.
#pragma once

#include "toolbox/files/VFileIdentity.h"
#include "toolbox/files/linux/XLinuxCopyEngine.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorn
{

class XLinuxFd;

class XLinuxStaging
{
public:
    enum class Placement
    {
        kNoReplace,
        kReplace,
        kExchange
    };

    // What a claimed name is for: an item being made, a folder holding an item set aside, or an
    // item being disposed of (below).
    enum class Kind
    {
        kStaging,
        kAside,
        kDisposal
    };

    // How a rename that meets a busy item tries again: attempts in all, and what runs before each
    // new attempt (given the number of the attempt that failed); without it, a growing pause.
    struct Retry
    {
        int fAttempts = 5;
        std::function<void(int)> fBeforeRetry;
    };

    // One step that a marker's journal records (XLinuxStagingMarker).
    struct Move
    {
        enum class Kind
        {
            kExchange, // the item fTo set aside while the item fFrom (empty: not beside it) takes its name
            kDispose,  // the item named fTo beside it, claimed as fFrom, on its way out (below)
            kReplace   // the staging item (its identity below) is to replace an item kept as
                       // fFrom NNNN fTo
        };
        enum class Phase
        {
            kAside,  // the old item on its way into the folder set aside
            kIn,     // the new item on its way to the name
            kOut,    // the old item on its way to the new one's former name
            kDone,   // no move under way
            kTrash,  // a disposal: the item on its way to the Trash (its entry's name in fTrashNames)
            kDelete, // a disposal: the item being deleted, no longer whole
        };
        // kReplace: what the record holds besides the device and inode. Only the form written now
        // proves anything; the older ones are read and kept as written.
        enum class Proof
        {
            kNone,  // nothing else (of before the mount was kept)
            kMount, // fMount and fFileSystem (of before the birth time was kept)
            kBirth  // fMount, fFileSystem, fBirth and fFileSystemID (written now)
        };
        Kind fKind = Kind::kExchange;
        std::string fFrom;
        std::string fTo;
        std::vector<Phase> fPhases;
        std::vector<std::string> fTrashNames; // the Trash entry of each kTrash phase, in order
        uint64_t fDevice = 0;                 // kReplace: the identity of the item that goes in
        uint64_t fInode = 0;
        uint64_t fMount = 0;        // kReplace: the unique ID of its mount, 0 where the kernel has none
        uint64_t fFileSystem = 0;   // kReplace: its file system's type (statfs's f_type)
        uint64_t fBirth = 0;        // kReplace: its birth time, nanoseconds since the epoch; 0 where
                                    // the file system reports none (or one before 1970, or past 2554)
        uint64_t fFileSystemID = 0; // kReplace: its file system's identity, statfs's f_fsid as one
                                    // number (the first word high); 0 where it has none
        Proof fProof = Proof::kNone;
    };

    // What a replacement record proves of the item now under its staging name (above).
    enum class Identity
    {
        kRecorded, // the item that was to go in
        kOther,    // another item: the one the exchange replaced
        kUnproven  // either
    };

    // Who made a staging item: what its marker says. Unknown texts are "-", unknown numbers 0.
    struct Owner
    {
        std::string fItem; // the item's name in its folder
        int32_t fPid = 0;
        uint64_t fStart = 0;        // the process's start, clock ticks since boot
        uint64_t fPidNamespace = 0; // the inode of its pid namespace
        std::string fBoot;          // the kernel's boot id
        std::string fMachine;       // the installation's machine id
        std::string fHost;          // the host name
        std::vector<Move> fJournal; // the moves recorded, oldest first (the last one is current)
        uint32_t fRoom = 0;         // bytes kept free after the journal for its next lines
    };

    // What the clean-up did with one item that a gone process left.
    struct Cleanup
    {
        enum class Action
        {
            kRemoved,           // a staging item, removed
            kPutBack,           // an item set aside, back under its name
            kRemovedSetAside,   // an item set aside whose name the item that replaced it took, removed
            kMoveCompleted,     // the move of fItem, set aside by an exchange, to fPlace, finished
            kKeptSplit,         // fItem and fPlace kept: the exchange between them can be neither
                                // finished nor undone
            kLeftByAnotherUser, // a leftover whose marker or item is another user's, kept
            kDisposalUndone,    // an item claimed for its disposal, back under its name (fPlace)
            kDisposalFinished,  // what was left of an item being deleted, removed (fPlace: its name)
            kDisposalNotBegun,  // fItem kept under its name: its process ended before it claimed it
            kTrashEntryRemoved, // fItem, the info file of a Trash entry an item never reached, removed
            kKeptReplaced,      // fItem, the item an exchange replaced, kept under the name fPlace
            kKeptUnproven,      // fItem, either the item its process made to go in or the item the
                                // exchange replaced (which cannot be proven), kept under fPlace
        };
        Action fAction = Action::kRemoved;
        std::string fItem;  // the leftover's full path
        std::string fPlace; // the full path of the other side (the name it had, or where it went)
        bool fIsFolder = false;
        int32_t fOwnerPid = 0;
        uint32_t fOwnerUid = 0; // kLeftByAnotherUser: the user whose marker or item it is
        int fErrno = 0;         // 0, or why it failed (the leftover then stays)
    };
    using CleanupObserver = std::function<void(const Cleanup&)>;

    // The marker's text for inOwner, and its reading (false for any text FormatMarker would not
    // write, so that what is read is what was written): XLinuxStagingMarker.
    static std::string FormatMarker(const Owner& inOwner);
    static bool ParseMarker(std::string_view inText, Owner& outOwner);
    // This process as the owner of the item inItem.
    static Owner GetOwnIdentity(const std::string& inItem);
    // Whether the process a marker names is gone (above); false when it runs or in doubt.
    static bool IsOwnerGone(const Owner& inOwner);

    // Claims a new name of the kind in the folder open at inDir: writes its marker, and gives the
    // name, free, in outName. A disposal's marker is written with its record, naming inDisposed (the
    // item it is for). 0 or the errno.
    static int Claim(const XLinuxCopyCalls& inCalls, int inDir, Kind inKind, std::string& outName,
                     const std::string& inDisposed = std::string());
    // Whether the marker of inName in the folder open at inDir is this process's; the marker read,
    // and its descriptor open, in outMarker and outOwner.
    static bool ReadOwnClaim(int inDir, const std::string& inName, XLinuxFd& outMarker, Owner& outOwner);
    // Lets go of a claimed name: removes its marker, unless something is still under the name
    // (then EEXIST, and the marker stays so that the item is found once this process is gone).
    static int Release(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName);
    // Records in the marker of the staging name inStaging, which this process claimed in the folder
    // open at inDir, that the item under it is to replace another by an exchange, and that the
    // replaced item is to be kept under the first free name inKeepPrefix + NNNN + inKeepSuffix
    // (above). EPERM when the marker is not this process's, EINVAL where the prefix or the suffix
    // is no name (an empty suffix is allowed), EFBIG where the marker has no room for the record;
    // nothing is recorded then. Names the file system refuses as too long are recorded all the
    // same: the clean-up then keeps the item under the staging name, and reports why.
    static int RecordReplacement(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inStaging,
                                 const std::string& inKeepPrefix, const std::string& inKeepSuffix);
    // What the record inRecord (a kReplace move written by a process of the boot inBoot, as its
    // marker says) proves of the item open at inItem (above).
    static Identity JudgeRecorded(const Move& inRecord, const std::string& inBoot, int inItem);
    // Removes what is under a name this process claimed (a tree with all it holds), then the
    // marker; EPERM, touching nothing, when the marker beside it is not this process's.
    static int Discard(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName);
    // Removes the marker of a name this process claimed and keeps what is under the name, as an
    // item that no clean-up touches; EPERM, touching nothing, when the marker is not this
    // process's.
    static int Keep(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName);

    // The disposal of an item (XLinuxStaging_Disposal.cpp, above): ClaimForDisposal renames
    // inName, in the folder open at inDir, to a new claimed name of kind kDisposal (outClaimed),
    // whose marker names inName before anything moves, and claims it only where what the claimed
    // name then holds has the identity inIdentity (XLinuxIdentity; looked at once it is there,
    // since a look before the rename would race it). Anything else (outOther) goes back under
    // inName, never replacing an item, and the claim is let go of: 0, outClaimed empty. Where it
    // cannot go back it stays claimed, for the clean-up to put back once this process is gone:
    // the errno of the failed rename, outClaimed naming it. ENOENT where inName names nothing.
    // TrashClaimed moves the claimed item to the Trash as the item inName was
    // (XLinuxCopyEngine::MoveToTrashAs), each Trash entry recorded before its info file is made,
    // then lets go of the marker; BeginDeletion records that the claimed item is being deleted,
    // for the caller to delete it and let go (Release). EPERM, touching nothing, when the marker
    // is not this process's.
    static int ClaimForDisposal(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName,
                                const VFileIdentity& inIdentity, std::string& outClaimed, bool& outOther);
    static int TrashClaimed(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inClaimed);
    static int BeginDeletion(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inClaimed);

    // Removes from the folder open at inDir (whose path is inFolder, for the reports) the staging
    // items of processes that are gone, and puts back what their exchanges had set aside (above).
    static void RemoveLeftovers(int inDir, const std::string& inFolder);
    // The process's one cleanup observer (none: an empty function); returns the one it replaces.
    // It is called on the thread that cleans, never with a lock of this layer held.
    static CleanupObserver SetCleanupObserver(CleanupObserver inObserver);
    // Notes the folder's present state after this process's own change to it (see above).
    static void NoteChanged(int inDir);
    // Renames inFrom (in inFromDir) to inTo (in inToDir) as inPlacement says, with the calls of
    // inCalls (the back ends' fault seam), busy items tried again as inRetry says (the default
    // above when null); 0 or the errno.
    static int Place(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir,
                     const char* inTo, Placement inPlacement, const Retry* inRetry = nullptr);
    // Place kNoReplace of inFrom where it names an item; 0 where it names nothing (a step of an
    // exchange taken back or finished that was made already).
    static int MoveIfThere(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir,
                           const char* inTo);
};

// A claimed staging name for a scope: let go (XLinuxStaging::Release) when the object goes,
// unless Keep() handed it on.
class StStagingClaim
{
public:
    StStagingClaim(const XLinuxCopyCalls& inCalls, int inDir) : fCalls(inCalls), fDir(inDir) {}
    ~StStagingClaim();
    StStagingClaim(const StStagingClaim&) = delete;
    StStagingClaim& operator=(const StStagingClaim&) = delete;

    // 0 or the errno (XLinuxStaging::Claim).
    int Make(XLinuxStaging::Kind inKind = XLinuxStaging::Kind::kStaging);
    const std::string& GetName() const { return fName; }
    // The name and its marker outlive the object (XLinuxStaging::Discard removes them).
    void Keep() { fName.clear(); }

private:
    XLinuxCopyCalls fCalls;
    int fDir;
    std::string fName;
};

} // namespace zorn
