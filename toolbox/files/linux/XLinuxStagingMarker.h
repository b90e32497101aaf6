// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// XLinuxStagingMarker: the marker file "<name>.owner" that claims a staging name (XLinuxStaging):
// its names, its text, and its writing, reading and journal. The text is outside input (any user
// who can write the folder can leave one): the reader is strict and bounded, and what it accepts
// is exactly what the writer makes of what it read, so a text never means two things.
//
// Choices and limits:
// - The text: a heading line "zorn-staging-marker 1", then "item", "pid", "start", "pidns",
//   "boot", "machine" and "host" lines in that order (XLinuxStaging::Owner), then the journal:
//   zero or more lines, each ended by a newline, then its room: newlines only, up to the end.
//   Texts are printable ASCII without blanks ("-" when unknown); numbers are decimal without
//   leading zeros. At most kLimit bytes.
// - The journal's lines are written over its room (pwrite, within the file's size), so that a line
//   needs no new space on the file system (a full one among them); a claim leaves kRoom bytes of
//   room. A marker without room (one of before) gets its lines at its end where the file system
//   allows.
// - The journal records what the clean-up must know of the claimed name once its process is gone.
//   A folder set aside holds one record at most, "exchange <name> <with>" (the item <name> set
//   aside there while the item <with> takes its name; "-" when <with> is not beside it), written
//   before its first step, then its phases, one line each: "phase aside" (the old item going into
//   the folder set aside), "phase in" (the new item going to the name), "phase out" (the old item
//   going to the new one's former name), "phase done" (no step under way any more). The last phase
//   is where the exchange stands.
// - A staging name may hold one record, "replaces <device> <inode> <mount> <type> <birth>
//   <file system> <prefix> <suffix>", with no phases: the item under it is to replace another by an
//   exchange, and the replaced item is to be kept under "<prefix><NNNN><suffix>" (XLinuxStaging.h);
//   the suffix is "-" when empty. The item's identity, each an unsigned decimal number: its device
//   and inode; the unique ID of its mount, 0 where the kernel has none; its file system's type
//   (statfs's f_type); its birth time as nanoseconds since the epoch, one number (0: none, which
//   is also what a birth before 1970 or past the year 2554 is recorded as, so that no time is
//   written two ways); its file system's identity, statfs's f_fsid as one 64-bit number, its first
//   word in the high 32 bits (0: none). The records of before are read as written and prove
//   nothing: "replaces <device> <inode> <mount> <type> <prefix> <suffix>" and, older still,
//   "replaces <device> <inode> <prefix> <suffix>" (XLinuxStaging::Move::Proof).
// - The marker of a disposal (".dispose-<pid>-<n>") is written with its one record, "dispose
//   <claimed> <name>" (the claimed item, and the name it had), which no marker of that kind lacks;
//   its phases are "phase trash <entry>" (the item on its way to the Trash entry <entry>; again
//   for each entry begun) and "phase delete" (being deleted), after which no line follows. It has
//   no "done": the marker goes once nothing is under the claimed name.
// - Names in the journal are one component (no '/', not "." or "..", 1 to 255 bytes) written byte
//   for byte, where each byte outside printable ASCII, each '%', and a name that is just "-" are
//   written %XX (upper-case hex); nothing else is escaped.
// - A marker without a journal is one written before journals existed, or one whose claim has
//   recorded nothing yet; it keeps the meaning it always had (XLinuxStaging).
// - Reading looks at the item before opening it (a regular file, not a link: opening a device may
//   do something), reads at most kLimit + 1 bytes through the descriptor it opened and keeps that
//   descriptor open for the caller, whose checks (owner, lock, identity) then concern the file
//   that was read.
// - Results are errno values (0 for success).
#pragma once

#include "toolbox/files/linux/XLinuxStaging.h"

#include <string>
#include <string_view>
#include <vector>

namespace zorn
{

class XLinuxFd;

class XLinuxStagingMarker
{
public:
    XLinuxStagingMarker() = delete;

    static constexpr size_t kLimit = 8192;
    // The room a claim leaves for the journal: a record with two names of 255 bytes escaped (765
    // bytes each), and its phases. A replacement takes at most 8 + 8 blanks + six numbers of 20
    // digits + 2 x 765 + a newline = 1,667 bytes; an exchange 9 + 765 + 1 + 765 + 1 = 1,541, and
    // each of its phase lines 9 to 12.
    static constexpr uint32_t kRoom = 2048;
    static constexpr std::string_view kSuffix = ".owner";

    // The prefix of the names that a claim of the kind makes (".partial-", ".aside-", ".dispose-").
    static std::string_view PrefixOf(XLinuxStaging::Kind inKind);
    // A text value as the marker holds it: printable ASCII without blanks ('?' for any other
    // byte), "-" when empty.
    static std::string Text(const std::string& inText);
    // Whether inName is a name that a claim of the kind makes ("<prefix><pid>-<n>").
    static bool IsClaimableName(std::string_view inName, XLinuxStaging::Kind inKind);
    // Whether inName is the marker of a claimable name; that name and its kind.
    static bool IsMarkerName(const std::string& inName, std::string& outItem, XLinuxStaging::Kind& outKind);
    static std::string NameOf(const std::string& inItem) { return inItem + std::string(kSuffix); }

    static std::string Format(const XLinuxStaging::Owner& inOwner);
    static bool Parse(std::string_view inText, XLinuxStaging::Owner& outOwner);
    // Whether inName is a name the journal holds: one component of 1 to NAME_MAX bytes.
    static bool IsName(std::string_view inName);
    // The step that inJournal shows under way: its last record, unless that one is done or records
    // a replacement (which has no phases); null when none is.
    static const XLinuxStaging::Move* MoveUnderWay(const std::vector<XLinuxStaging::Move>& inJournal);
    // The journal's lines that make a record, and that record a phase (a disposal's kTrash phase
    // with the Trash entry's name: FormatTrashPhase).
    static std::string FormatRecord(const XLinuxStaging::Move& inMove);
    static std::string FormatPhase(XLinuxStaging::Move::Phase inPhase);
    static std::string FormatTrashPhase(const std::string& inEntry);

    // Writes the marker inName in the folder open at inDir, never over an existing item (EEXIST):
    // where the file system has unnamed files (O_TMPFILE), written whole before it has a name.
    static int Write(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName,
                     std::string_view inText);
    // Reads the marker inName in the folder open at inDir into outOwner, its open descriptor in
    // outFd; false for anything that is no marker this layer wrote.
    static bool Read(int inDir, const std::string& inName, XLinuxFd& outFd, XLinuxStaging::Owner& outOwner);
    // Adds inLines (whole journal lines) to the journal of the marker inName in the folder open at
    // inDir, which must be the file open at inHeld (same device and inode; ESTALE otherwise): over
    // its room, or at its end when it has none; EFBIG, nothing written, where they do not fit. One
    // write, through inCalls.fPwrite.
    static int Append(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName, int inHeld,
                      std::string_view inLines);
};

} // namespace zorn
