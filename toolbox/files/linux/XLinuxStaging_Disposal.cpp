// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// XLinuxStaging's disposals: an item claimed under a hidden name, then moved to the Trash or
// deleted, each step recorded first in the claim's marker, so that the clean-up of a gone
// process's leftovers finishes or undoes it (XLinuxStaging.h).
#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxFd.h"
#include "toolbox/files/linux/XLinuxIdentity.h"
#include "toolbox/files/linux/XLinuxStaging.h"
#include "toolbox/files/linux/XLinuxStagingMarker.h"

#include <cerrno>
#include <functional>

namespace zorn
{

namespace
{

using Marker = XLinuxStagingMarker;
using Move = XLinuxStaging::Move;
using Phase = XLinuxStaging::Move::Phase;

// The disposal this process claimed as inClaimed in the folder open at inDir: its record, the
// marker read in outOwner and held open at outMarker; null when the marker is no such claim.
const Move* OwnDisposal(int inDir, const std::string& inClaimed, XLinuxFd& outMarker,
                        XLinuxStaging::Owner& outOwner)
{
    if (!XLinuxStaging::ReadOwnClaim(inDir, inClaimed, outMarker, outOwner) || outOwner.fJournal.empty() ||
        outOwner.fJournal.front().fKind != Move::Kind::kDispose)
    {
        return nullptr;
    }
    return &outOwner.fJournal.front();
}

bool IsDeleting(const Move& inDisposal)
{
    return !inDisposal.fPhases.empty() && inDisposal.fPhases.back() == Phase::kDelete;
}

} // namespace

int XLinuxStaging::ClaimForDisposal(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName,
                                    const VFileIdentity& inIdentity, std::string& outClaimed, bool& outOther)
{
    outOther = false;
    if (inName.empty() || inName == "." || inName == ".." || inName.find('/') != std::string::npos)
    {
        return EINVAL;
    }
    // The marker names the item before it moves: a process killed right after leaves a marker
    // without its item, which names the item still in place.
    std::string claimed;
    if (const int failure = Claim(inCalls, inDir, Kind::kDisposal, claimed, inName); failure != 0)
    {
        return failure;
    }
    if (const int failure =
            Place(inCalls, inDir, inName.c_str(), inDir, claimed.c_str(), Placement::kNoReplace);
        failure != 0)
    {
        // Nothing under the claimed name: the marker goes (otherwise it stays for the clean-up).
        Release(inCalls, inDir, claimed);
        return failure;
    }
    // What the name held is judged where it is now, under the claimed name, which nobody else
    // takes: a look before the rename could be followed by another item taking the name.
    VFileIdentity identity;
    if (XLinuxIdentity::Read(inDir, claimed.c_str(), identity) == 0 && identity == inIdentity)
    {
        outClaimed = std::move(claimed);
        return 0;
    }
    // Another item (or one that cannot be told): back under its name, never over an item that has
    // taken the name since. Where it cannot go back, the marker keeps it for the clean-up.
    outOther = true;
    if (const int failure =
            Place(inCalls, inDir, claimed.c_str(), inDir, inName.c_str(), Placement::kNoReplace);
        failure != 0)
    {
        outClaimed = std::move(claimed);
        return failure;
    }
    Release(inCalls, inDir, claimed);
    return 0;
}

int XLinuxStaging::TrashClaimed(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inClaimed)
{
    XLinuxFd marker;
    Owner owner;
    const Move* disposal = OwnDisposal(inDir, inClaimed, marker, owner);
    if (disposal == nullptr || IsDeleting(*disposal))
    {
        return EPERM;
    }
    const std::string markerName = Marker::NameOf(inClaimed);
    const std::function<int(const std::string&)> record = [&](const std::string& inEntry)
    { return Marker::Append(inCalls, inDir, markerName, marker.Get(), Marker::FormatTrashPhase(inEntry)); };
    if (const VError code = XLinuxCopyEngine::MoveToTrashAs(inDir, inClaimed, disposal->fTo, record);
        code != VE_OK)
    {
        return NumberOfVError(code);
    }
    Release(inCalls, inDir, inClaimed);
    return 0;
}

int XLinuxStaging::BeginDeletion(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inClaimed)
{
    XLinuxFd marker;
    Owner owner;
    const Move* disposal = OwnDisposal(inDir, inClaimed, marker, owner);
    if (disposal == nullptr)
    {
        return EPERM;
    }
    if (IsDeleting(*disposal))
    {
        return 0;
    }
    return Marker::Append(inCalls, inDir, Marker::NameOf(inClaimed), marker.Get(),
                          Marker::FormatPhase(Phase::kDelete));
}

} // namespace zorn
