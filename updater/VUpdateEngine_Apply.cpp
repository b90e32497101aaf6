// Applying the update: the bundle checks, the caller's handshake and wait, the swap of the
// bundles, the restart and the disposal of the backup.
//
// Choices and limits:
// - The install location is never partly written. The up-to-date bundle is copied whole beside
//   the install location under a staging name of the file library (VFolder::StageCopyBeside),
//   which is then exchanged with the installed bundle in one step; the staging name, which then
//   holds the old bundle, is renamed to the backup name without replacing anything (a taken name
//   moves on to the next counter); then the staging name's marker goes (VFolder::DiscardStaging).
//   The exchange is recorded first in the staging name's marker (VFolderDesc::ExchangeItems with
//   the backup names), so that a run killed between the exchange and the backup rename leaves the
//   old bundle to the next run's clean-up as a backup: it is kept under the first free backup
//   name and logged, never removed as a leftover copy. The clean-up removes what such a staging
//   name holds only where the recorded identity still proves it the copy (a volume mounted again
//   or a restart since can take that proof on FAT, exFAT, FUSE and network file systems); an item
//   it cannot tell is kept the same way, and the log says that it may be either bundle, with its
//   version and the installed one's.
//   What a killed run leaves under a staging name is removed by the next run in that folder, once
//   the file library proves the run's process gone; a look-alike name without its proof is never
//   touched. Each removal and put-back of a leftover, in that clean-up or in passing during the
//   run, is logged (VFolder::SetStagingCleanupObserver).
// - Only a busy install location (the file library's kBusy) makes the exchange try again: five
//   attempts, the pause between them 3 s; a mount point (a bind-mounted install location) stays
//   busy and is not tried again. A busy failure gives one 'UPZq' 11 per attempt followed by
//   another (at least one). Any other failure stops at once with 'UPZq' 13. Where the file
//   system cannot exchange (FAT, exFAT, some FUSE and network file systems), the file library
//   does it with two renames, and the install location is empty for a moment between them; where
//   a run is killed there, the next run puts the installed bundle back before its checks.
// - A failure after the exchange exchanges back, so that the old bundle is in place again. When
//   that fails too, the up-to-date bundle stays installed: it is restarted, the backup is kept
//   where it is, and the log says which version is installed and where the other one is.
// - A folder the run writes into (the install location's, the outdated bundle's, and the
//   up-to-date bundle when the client customization writes into it) on a file system that loses
//   entries whatever the run does (FAT mounted through FUSE, fusefat: VFolderDesc::LosesEntries)
//   is refused before anything is made there, the lock file included: 'UPZq' 17, naming the
//   folder, and the log says to mount the volume with the kernel's vfat driver. Where that cannot
//   be told (the mount table cannot be read) it is refused the same way with 'UPZq' 18, whose
//   "reason" and log line say what could not be read and why. FAT and exFAT through the kernel, or
//   exFAT through FUSE, take the two renames.
// - Every failure says what and why: the system's error and the file library's error (the item
//   or the folder concerned and the system's cause) are kept on the run's context before the
//   updater's own; 'UPZq' 11 carries the cause ("cause"), and 'UPZq' 100 the description of the
//   error that says most ("reason": the newest file error or 'UPZq' 11, else the newest error),
//   so that the alert, which shows the newest error, says it too. "Rolling back up-to-date
//   application install" is logged only when something is put back.
// - An up-to-date bundle given as a symbolic link (".../Current.app -> 2.0/My.app", absolute or
//   relative) is never installed as the link, which would dangle or vanish with the download: the
//   bundle it names (the link followed to its real folder) is checked and copied, its own inner
//   links staying links. The log names both. A link that leads nowhere is an up-to-date bundle
//   that does not exist ('UPZq' 2, naming the link).
// - What was checked is what is changed. At its checks the run opens the up-to-date bundle (its
//   real folder) and the install location's folder (its path as it stands then, links and all), and
//   notes the identity (device, inode number and birth time: VFileIdentity) of what the install
//   location's name holds (VFolderDesc). Every later step goes through them, whatever the paths
//   name after the caller's wait: the client customization works below the bundle held
//   (VUpdateEngine_Customization.cpp), the copy reads the bundle held (a link put in its place is
//   never installed; one that no longer holds the executable its Info.plist names by then is
//   refused with 'UPZq' 4), and the staging, exchange, backup rename, Trash and deletion are names
//   in the folder held. Right before the swap the install location's name must still hold what was
//   checked, else nothing is changed ('UPZq' 3). The opener is given a path checked, by identity,
//   to name the copy installed right before it starts: the install location's path, else the held
//   folder's present path (logged), else, where no path the system takes whole (PATH_MAX) names it,
//   the bundle's name in the held folder, the opener started there; else the restart fails ('UPZq'
//   120).
// - The caller's process counts as gone once the process list lacks it, once it is a zombie
//   (ended, waiting for its parent to reap it), or once its pid belongs to a process that started
//   at another time than the one that had it when the wait began. A list that cannot be read
//   counts as the caller still running.
// - The restart runs the opener (zq-open in this executable's folder, never one found on PATH)
//   with an argument vector; the log shows the designed "open -a" command text. A non-zero exit
//   status of the opener is a failed restart: the backup is then kept, and the line that says so
//   carries what the opener wrote on its standard error (its first 4 KiB, on one line). The
//   opener needs milliseconds; it is waited for at most 30 s, then killed and reaped: a failed
//   restart too. 'UPZq' 120 says why ("reason": the opener's message without the program's name,
//   or why no opener ran or finished) and where the previous version is kept ("backup": a path
//   checked, by identity, to name it when the restart failed); where no path names it any more
//   (it or its folder was moved), its text says so and gives the path it was kept under.
// - Once the handshake line is written the standard streams are put on /dev/null (not closed), so
//   no file opened later takes their numbers and later writes go nowhere.
// - One update at a time per install location: before any check but the bundle guard's (which
//   reads only the paths' texts, so that a refused path gets no lock file beside it) a run takes
//   an exclusive lock on the install location's name in the parent folder it holds open from then
//   on (platform::NameLock: the hidden lock file
//   ".<name>.lock" beside it, kept between runs, which a killed run cannot leave held and which
//   a user who can only read the folder can neither open nor hold) and keeps it to its end;
//   updates of other bundles in the same folder go on meanwhile. A run that finds it held fails
//   at once with 'UPZq' 15, one that cannot take it (the lock file cannot be made or opened, or is
//   a link or not a plain file) with 'UPZq' 16: either touches and restarts nothing, and the log
//   names the lock file, its owner and what stood in the way. No run goes on without the lock.
// - Once the new bundle is installed and restarted the update has succeeded: the backup goes to
//   the Trash, or where the Trash refuses it, is deleted; a refused Trash, the delete and its
//   outcome (with the causes) are logged, and none makes the run fail. The backup is first
//   claimed under a hidden name (VFolderDesc::ClaimForDisposal), so that a run killed while it
//   disposes of it never leaves part of it under its name, nor a Trash entry that names nothing:
//   the next run in that folder puts it back under its name, or finishes deleting it, and logs it.
//   Only the folder the swap renamed to the backup name is disposed of, told by its identity once
//   it is claimed: where the backup was moved during the update (while the opener ran), whatever
//   took its name since, or nothing, is left as it is, the backup where it went with it, and the
//   log and standard error say that the previous version was moved and not disposed of, in the
//   words of a failed restart's (the update still succeeded). A number handed out again to an item
//   made under the backup's name (ext4 gives an empty folder made there the number of a backup
//   moved to another volume) does not make it the backup: the birth time tells them apart, where
//   the file system gives one.
// - A termination signal (SIGTERM, SIGINT, SIGQUIT) ends the run with exit status 2 and 'UPZq'
//   130, and the log says where it came. Before the install (the checks, the wait for the caller,
//   which the signal wakes at once) nothing has been changed and nothing is restarted. During the
//   copy of the new bundle the copy stops and its staging folder goes; up to the exchange the
//   install is undone, so the outdated bundle stays installed. From the exchange on the swap is
//   completed (the backup renamed), and the run then ends without restarting, the backup kept. A
//   signal after the restart began does not cut the wait for the opener short (30 s at most): the
//   update then completes, or ends as a failed restart.
// - SIGHUP (a closed terminal) counts as a termination signal until the caller is told to quit;
//   from then on the run outlives the caller and its terminal: a SIGHUP is ignored, and logged once.
// - Where the install location's file system cannot hold modes, owners or extended attributes
//   (FAT through FUSE refuses chmod), the new bundle is installed without them and the log says
//   once what was not kept.
// - Bundle guard: an install location or outdated bundle that is "/", the home folder or one of
//   its ancestors, or whose name does not end in ".app", is refused with 'UPZq' 4 before anything
//   is touched. So is an up-to-date bundle that the opener could not start (UpdaterBundle.h: its
//   Contents/Info.plist no property list whose root is a dict, no plain CFBundleExecutable in it,
//   or no regular file Contents/MacOS/<name> reached below the bundle without following a link),
//   checked through the bundle held before anything is waited for or changed (the client
//   customization included) and again right before the copy. The error's "reason" and the log
//   line say what is wrong, naming the item. The executable's mode is not asked: the client
//   customization sets the execute bits, and an executable that cannot run is a failed restart.
#include "updater/VUpdateEngine.h"

#include "platform/Bundle.h"
#include "platform/NameLock.h"
#include "platform/ProcessSelf.h"
#include "toolbox/files/VCopyControl.h"
#include "toolbox/files/VFile.h"
#include "toolbox/files/VFileError.h"
#include "toolbox/files/VFolder.h"
#include "toolbox/files/VFolderDesc.h"
#include "toolbox/files/linux/XLinuxFile.h"
#include "toolbox/intl/VLocalizationManager.h"
#include "toolbox/kernel/errors/VErrorBase.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/system/VSystem.h"
#include "toolbox/kernel/tasks/VTask.h"
#include "toolbox/kernel/values/VValueBag.h"
#include "toolbox/process/VProcessLauncher.h"
#include "updater/FileFailure.h"
#include "updater/UpdaterBundle.h"
#include "updater/UpdaterErrors.h"
#include "updater/UpdaterLog.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace zorn
{

namespace
{

constexpr int kExchangeAttempts = 5;
constexpr int32_t kLastCounter = 9999;

// ---------------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------------

bool HasErrors(const StErrorContextInstaller& inContext)
{
    return inContext.GetContext() != nullptr && !inContext.GetContext()->IsEmpty();
}

VFilePath ParentPath(const VFilePath& inPath)
{
    VFilePath parent;
    inPath.GetParent(parent);
    return parent;
}

VString FolderName(const VFilePath& inPath)
{
    VString name;
    inPath.GetFolderName(name, true);
    return name;
}

bool SamePath(const VFilePath& inLeft, const VFilePath& inRight)
{
    return PlainPosixText(inLeft).EqualToStringRaw(PlainPosixText(inRight));
}

// 'UPZq' 11 with the cause of the failed rename.
void PushRenameFailed(const VFilePath& inOutdated, const VFilePath& inBackup, const FileFailure& inFailure)
{
    auto* error = new VErrorBase(VE_UPDATER_RENAME_FAILED);
    error->SetString(VString("srcPath"), PosixText(inOutdated));
    error->SetString(VString("dstPath"), PosixText(inBackup));
    error->SetString(VString("cause"), inFailure.Cause());
    _PushRetainedError(error);
}

// 'UPZq' 100, with the description of the error of inContext that says most about the failure:
// the newest file error or 'UPZq' 11 (each names the item and the system's cause), else the newest
// error.
void PushInstallFailed(const VErrorContext* inContext)
{
    VString reason;
    if (inContext != nullptr && !inContext->IsEmpty())
    {
        const auto& errors = inContext->GetErrorList();
        const VErrorBase* chosen = inContext->GetLast();
        for (auto error = errors.rbegin(); error != errors.rend(); ++error)
        {
            if (dynamic_cast<const VFileError*>(*error) != nullptr ||
                (*error)->GetError() == VE_UPDATER_RENAME_FAILED)
            {
                chosen = *error;
                break;
            }
        }
        chosen->GetErrorDescription(reason);
    }
    auto* error = new VErrorBase(VE_UPDATER_INSTALL_FAILED);
    error->SetString(VString("reason"), reason);
    _PushRetainedError(error);
}

// The version a bundle's Info.plist gives (CFBundleShortVersionString, else CFBundleVersion), or
// "unknown"; inBundle is the bytes of a path to the bundle.
VString BundleVersion(const std::string& inBundle)
{
    platform::PlistValue info;
    if (platform::ReadBundleInfo(inBundle, info))
    {
        for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"})
        {
            if (const platform::PlistValue* value = info.Find(key); value != nullptr && value->IsString())
            {
                VString version;
                version.FromBlock(value->GetText().data(), value->GetText().size(), CharSet::VTC_UTF_8);
                return version;
            }
        }
    }
    return VString("unknown");
}

VError PushCopyFailed(const VFilePath& inFrom, const VFilePath& inTo)
{
    auto* error = new VErrorBase(VE_UPDATER_COPY_FAILED);
    error->SetString(VString("from"), PosixText(inFrom));
    error->SetString(VString("to"), PosixText(inTo));
    _PushRetainedError(error);
    return VE_UPDATER_COPY_FAILED;
}

// The opener's message as the cause of a failed restart: without the program's name that begins
// its line.
VString OpenerCause(const VString& inMessage)
{
    const VString program("zq-open: ");
    if (!inMessage.BeginsWithRawString(program))
    {
        return inMessage;
    }
    VString cause;
    inMessage.GetSubString(program.GetLength() + 1, inMessage.GetLength() - program.GetLength(), cause);
    return cause;
}

// 'UPZq' 120 for a restart that failed for inReason, with where the previous version is kept: the
// item inName of inFolder, which the swap left there with the identity inIdentity, by a path
// checked (by identity) to name it now. Where none does (it or its folder was moved where no path
// the system takes whole reaches it, or its name was given to something else since), the text says
// so, and names the path it was kept under.
void PushRestartFailed(const VString& inReason, const VFolderDesc* inFolder, const VString& inName,
                       const VFileIdentity& inIdentity)
{
    VFilePath kept;
    const bool present = inFolder != nullptr && inFolder->GetPresentItemPath(
                                                    inName, inIdentity, inFolder->GetItemPath(inName), kept);
    if (!present && inFolder != nullptr)
    {
        kept = inFolder->GetItemPath(inName);
    }
    auto* error = new VErrorBase(VE_UPDATER_RESTART_FAILED);
    error->SetString(VString("reason"), inReason);
    error->SetString(VString("backup"), PlainPosixText(kept));
    if (!present)
    {
        VString text =
            LocalizeString(VString("RestartFailedBackupMoved"),
                           "The updated application could not be restarted: {reason}. The previous "
                           "version was kept as '{backup}', which no longer names it: it or its folder "
                           "was moved during the update.");
        VRefPtr<VValueBag> values(new VValueBag(), true);
        values->SetString(VValueBag::StKey("reason"), inReason);
        values->SetString(VValueBag::StKey("backup"), PlainPosixText(kept));
        text.Format(values.Get(), true);
        error->SetString(VString("message"), text);
    }
    _PushRetainedError(error);
}

// Says, in the log and on standard error, that the backup kept as inBackup (its path) was moved
// during the update, so that nothing was disposed of: what its name holds now is not the backup. The
// words are those of a failed restart's (RestartFailedBackupMoved).
void SayBackupMoved(const VString& inBackup)
{
    VString text = LocalizeString(VString("BackupMovedNotDisposed"),
                                  "The previous version was kept as '{backup}', which no longer names it: it "
                                  "or its folder was moved during the update. It was neither moved to the "
                                  "Trash nor deleted.");
    VRefPtr<VValueBag> values(new VValueBag(), true);
    values->SetString(VValueBag::StKey("backup"), inBackup);
    text.Format(values.Get(), true);
    LogError("%S", &text);
    SayOnStandardError(text);
}

// The backup path of inFolder for one counter: its name without extension, "_" + prefix and the
// counter in four digits, with its extension.
VFilePath BackupPathFor(const VFilePath& inFolder, const VString& inPrefix, int32_t inCounter)
{
    VString name;
    inFolder.GetFolderName(name, false);
    VString suffix;
    if (inPrefix.IsEmpty())
    {
        suffix.Printf("%04d", inCounter);
    }
    else
    {
        suffix.Printf("_%S%04d", &inPrefix, inCounter);
    }
    name.AppendString(suffix);
    VFilePath path(inFolder);
    path.SetFolderName(name, false);
    return path;
}

// The backup names of inOutdated, BackupPathFor's, as the file library keeps a bundle under them:
// what comes before the counter and after it.
VKeptName BackupNamesOf(const VFilePath& inOutdated)
{
    VString stem;
    inOutdated.GetFolderName(stem, false);
    VKeptName names;
    names.fPrefix = stem + VString("_old");
    const VString first = FolderName(BackupPathFor(inOutdated, VString("old"), 1));
    const int32_t after = names.fPrefix.GetLength() + 4;
    if (first.GetLength() > after)
    {
        first.GetSubString(after + 1, first.GetLength() - after, names.fSuffix);
    }
    return names;
}

// The counter of the first backup name that inTaken does not find taken; the last counter, and
// false in outFree, when all are taken.
int32_t FirstFreeCounter(const VFilePath& inFolder, const VString& inPrefix,
                         const std::function<bool(const VFilePath&)>& inTaken, bool* outFree = nullptr)
{
    for (int32_t counter = 1; counter <= kLastCounter; ++counter)
    {
        if (!inTaken(BackupPathFor(inFolder, inPrefix, counter)))
        {
            if (outFree != nullptr)
            {
                *outFree = true;
            }
            return counter;
        }
    }
    if (outFree != nullptr)
    {
        *outFree = false;
    }
    return kLastCounter;
}

// The counter of the first backup name of inOutdated that names nothing in inFolder (its folder).
int32_t FirstFreeBackupCounter(const VFolderDesc& inFolder, const VFilePath& inOutdated)
{
    return FirstFreeCounter(inOutdated, VString("old"),
                            [&inFolder](const VFilePath& inPath)
                            { return inFolder.HasItem(FolderName(inPath)); });
}

// Renames inItem, in inFolder (the outdated bundle's), to the backup name of inOutdated with the
// first free counter, never replacing: a name taken meanwhile (by a file or a folder) moves on to
// the next counter. False, with the failure in outFailure, when it could not be renamed; outName
// and outPath are the last name tried and its path.
bool MoveToBackupName(const VFolderDesc& inFolder, const VString& inItem, const VFilePath& inOutdated,
                      VString& outName, VFilePath& outPath, FileFailure& outFailure)
{
    outFailure = FileFailure();
    for (int32_t counter = FirstFreeBackupCounter(inFolder, inOutdated);; ++counter)
    {
        outPath = BackupPathFor(inOutdated, VString("old"), counter);
        outName = FolderName(outPath);
        {
            StErrorContextInstaller attempt(false, true);
            if (inFolder.RenameItem(inItem, outName) == VE_OK)
            {
                return true;
            }
            outFailure = FileFailure(attempt);
        }
        if (outFailure.fKind != EFileFailure::kExists || counter >= kLastCounter)
        {
            return false;
        }
    }
}

// The identity of inName in inFolder, which this run has just renamed there, where it is still the
// item checked as inChecked: an overlay copies a folder of its lower layer up as it renames it,
// which keeps its device and number and gives it a new birth time. Anything else keeps inChecked,
// which no longer matches it.
VFileIdentity AsRenamed(const VFolderDesc& inFolder, const VString& inName, const VFileIdentity& inChecked)
{
    VFileIdentity now;
    return inFolder.GetItemIdentity(inName, now) && now.fDevice == inChecked.fDevice &&
                   now.fInode == inChecked.fInode
               ? now
               : inChecked;
}

// An up-to-date bundle given as a symbolic link stands for the bundle it names: ioBundle becomes
// that bundle's real path, and the log says so. False, with the error on the context, when the
// link cannot be followed.
bool FollowUpToDateLink(VFilePath& ioBundle)
{
    VFolder* folder = new VFolder(ioBundle);
    const VError code = VFolder::ResolveAliasFolder(&folder, false);
    VRefPtr<VFolder> resolved(folder, true);
    if (code != VE_OK)
    {
        return false;
    }
    const VString link = PlainPosixText(ioBundle);
    const VString target = resolved ? PlainPosixText(resolved->GetPathRef()) : link;
    if (!target.EqualToStringRaw(link))
    {
        ioBundle = resolved->GetPathRef();
        LogInfo(
            "The up-to-date application %S is a symbolic link: the application it names, %S, is installed",
            &link, &target);
    }
    return true;
}

// The bytes of a path's last component, as the system names it.
std::string LastComponentBytes(const VFilePath& inPath)
{
    std::string path = XLinuxFile::AllocatePosixPathFromFilePath(inPath);
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    return path.substr(path.rfind('/') + 1);
}

// Takes the lock that keeps other runs off the install location; false, with the error on the
// context and the log saying which lock file stood in the way and why, when it cannot be had: a
// run never goes on without it.
// The lock is taken in the folder held open (inFolder, when it could be opened), so that it guards
// the folder the run works in whatever the parent's path names later.
bool TakeBundleLock(platform::NameLock& ioLock, const VFilePath& inInstall, const VFilePath& inParent,
                    const VFolderDesc& inFolder)
{
    const std::string name = LastComponentBytes(inInstall);
    const std::string folder = inFolder.IsOpen() ? inFolder.GetAccessPath(VString())
                                                 : XLinuxFile::AllocatePosixPathFromFilePath(inParent);
    const platform::NameLock::Outcome outcome = ioLock.TryLock(folder, name);
    if (outcome == platform::NameLock::Outcome::kLocked)
    {
        return true;
    }
    VString lockName;
    const std::string lockBytes = platform::NameLock::LockFileName(name);
    XLinuxFile::DecodeNameBytes(lockBytes.data(), lockBytes.size(), lockName);
    VFilePath lockPath(inParent);
    lockPath.ToSubFile(lockName);
    // "its lock file '/Apps/.My.app.lock' (owner root) is held by process 4242"
    VString what("its lock file '");
    what.AppendString(PlainPosixText(lockPath));
    what.AppendUniChar('\'');
    if (ioLock.OwnerUid() != static_cast<uid_t>(-1))
    {
        what.AppendString(VString(" (owner "));
        what.AppendString(VString(platform::NameLock::UserText(ioLock.OwnerUid()).c_str()));
        what.AppendUniChar(')');
    }
    what.AppendUniChar(' ');
    what.AppendString(VString(ioLock.Problem().c_str()));
    const VString text = PlainPosixText(inInstall);
    const bool held = outcome == platform::NameLock::Outcome::kHeld;
    if (held)
    {
        LogError("Another update of %S is running: %S", &text, &what);
    }
    else
    {
        LogError("The update of %S cannot be kept apart from other updates: %S", &text, &what);
    }
    auto* error = new VErrorBase(held ? VE_UPDATER_ALREADY_RUNNING : VE_UPDATER_LOCK_FAILED);
    error->SetString(VString("path"), PosixText(inInstall));
    error->SetString(VString(held ? "holder" : "reason"), what);
    _PushRetainedError(error);
    return false;
}

// Removes what the staging name holds, if anything, and the marker that claimed it.
void RemoveStaging(const VFolderDesc& inFolder, const VString& inStaging)
{
    StErrorContextInstaller dropped(false, true);
    if (inFolder.DiscardStaging(inStaging) != VE_OK)
    {
        VString text = PosixText(inFolder.GetItemPath(inStaging));
        LogError("Could not remove the staging folder %S", &text);
    }
}

// Whether inFolder (held, when it could be opened) may be worked in: not where its file system
// loses entries whatever the run does (fusefat), nor where that cannot be told (the mount table
// cannot be read). There the refusal is logged and raised, before anything is made in it.
bool RefuseFolderThatLosesEntries(const VFolderDesc& inFolder)
{
    if (!inFolder.IsOpen())
    {
        return true;
    }
    bool loses = false;
    VString reason;
    {
        // The file error (what could not be read, and the system's cause) stays on the run's
        // context, before the updater's own.
        StErrorContextInstaller question(true, true);
        if (inFolder.LosesEntries(loses) == VE_OK)
        {
            if (!loses)
            {
                return true;
            }
        }
        else
        {
            // "<the mount table> could not be read: <the system's cause>"
            const FileFailure failure(question);
            const VFileError* file = failure.File();
            const VString unread = PlainPosixText(file != nullptr ? file->GetFilePath() : inFolder.GetPath());
            reason = unread + VString(" could not be read: ") + failure.Cause();
        }
    }
    const VString text = PlainPosixText(inFolder.GetPath());
    if (reason.IsEmpty())
    {
        LogError(
            "Refusing to update in %S: it is on a FAT volume mounted through FUSE (fusefat), which loses "
            "entries when it renames or removes them; mount the volume with the kernel's vfat driver "
            "(mount -t vfat) and update again",
            &text);
        ThrowErrorWithPath(VE_UPDATER_LOSES_ENTRIES, inFolder.GetPath());
        return false;
    }
    LogError("Refusing to update in %S: it cannot be told whether it is on a FAT volume mounted through FUSE "
             "(fusefat), which loses entries when it renames or removes them: %S",
             &text, &reason);
    auto* error = new VErrorBase(VE_UPDATER_VOLUME_UNKNOWN);
    error->SetString(VString("path"), PosixText(inFolder.GetPath()));
    error->SetString(VString("reason"), reason);
    _PushRetainedError(error);
    return false;
}

// 'UPZq' 4 for inPath, with what makes it no bundle that can be updated.
void PushNotABundle(const VFilePath& inPath, const VString& inReason)
{
    auto* error = new VErrorBase(VE_UPDATER_NOT_A_BUNDLE);
    error->SetString(VString("path"), PosixText(inPath));
    error->SetString(VString("reason"), inReason);
    _PushRetainedError(error);
}

// Whether the up-to-date bundle held open (at inPath when checked) holds the executable that the
// opener will start (UpdaterBundle.h); else the refusal is logged and raised, with what is wrong.
bool HoldsStartableBundle(const VFolderDesc& inBundle, const VFilePath& inPath)
{
    VString reason;
    if (CheckBundleExecutable(inBundle, reason))
    {
        return true;
    }
    const VString text = PlainPosixText(inPath);
    LogError("Refusing to install %S: %S", &text, &reason);
    PushNotABundle(inPath, reason);
    return false;
}

// Opens inFolder at inPath, dropping the error: a missing folder is for the checks to report.
void OpenQuietly(VFolderDesc& ioFolder, const VFilePath& inPath, bool inFollowLink)
{
    StErrorContextInstaller dropped(false, true);
    ioFolder.Open(inPath, inFollowLink);
}

// The system's cause of a failure, as a sentence.
VString CauseOf(VError inError)
{
    VString cause;
    VRefPtr<VErrorBase>(new VErrorBase(inError), true)->GetErrorDescription(cause);
    return cause;
}

// One item of the file layer's clean-up of leftovers that gone runs left, in the log; inInstall is
// the run's install location, whose version a line about an item that may be either bundle gives.
void LogStagingCleanup(const VStagingCleanup& inCleanup, const VFilePath& inInstall)
{
    const VString item = PlainPosixText(inCleanup.fItem);
    const VString place = PlainPosixText(inCleanup.fPlace);
    const VString cause = inCleanup.fError != VE_OK ? CauseOf(inCleanup.fError) : VString();
    const int32_t pid = inCleanup.fOwnerPid;
    const bool failed = inCleanup.fError != VE_OK;
    switch (inCleanup.fAction)
    {
    case VStagingCleanup::EAction::kRemoved:
        if (failed)
        {
            LogError("Could not remove %S, left by process %d, which has ended: %S", &item, pid, &cause);
        }
        else
        {
            LogInfo("Removed %S, left by process %d, which has ended", &item, pid);
        }
        break;
    case VStagingCleanup::EAction::kPutBack:
        if (failed)
        {
            LogError("Could not put %S back from %S, where process %d had set it aside: %S", &place, &item,
                     pid, &cause);
        }
        else
        {
            LogInfo("Put %S back from %S, where process %d had set it aside before it ended", &place, &item,
                    pid);
        }
        break;
    case VStagingCleanup::EAction::kRemovedSetAside:
        if (failed)
        {
            LogError("Could not remove %S, set aside by process %d, which has ended: %S", &item, pid, &cause);
        }
        else
        {
            LogInfo("Removed %S, set aside by process %d before it ended: %S holds what replaced it", &item,
                    pid, &place);
        }
        break;
    case VStagingCleanup::EAction::kMoveCompleted:
        if (failed)
        {
            LogError("Could not complete the move of %S to %S that process %d had begun: %S", &item, &place,
                     pid, &cause);
        }
        else
        {
            LogInfo("Completed the move of %S to %S that process %d had begun before it ended", &item, &place,
                    pid);
        }
        break;
    case VStagingCleanup::EAction::kKeptSplit:
        LogError(
            "Kept %S and %S as they are: process %d ended while exchanging them, and the exchange can be "
            "neither completed nor undone",
            &item, &place, pid);
        break;
    case VStagingCleanup::EAction::kKeptReplaced:
        if (failed)
        {
            LogError(
                "Could not keep %S, the application that process %d had replaced before it ended, under a "
                "backup name (last tried: %S): %S; it stays where it is",
                &item, pid, &place, &cause);
        }
        else
        {
            LogInfo("Kept %S, the application that process %d had replaced before it ended, as the backup %S",
                    &item, pid, &place);
        }
        break;
    case VStagingCleanup::EAction::kKeptUnproven:
    {
        // Which of the two it is, the versions tell the user.
        const VFilePath& kept = failed ? inCleanup.fItem : inCleanup.fPlace;
        const VString version = BundleVersion(XLinuxFile::AllocatePosixPathFromFilePath(kept));
        const VString installed = BundleVersion(XLinuxFile::AllocatePosixPathFromFilePath(inInstall));
        const VString install = PlainPosixText(inInstall);
        if (failed)
        {
            LogError(
                "Could not keep %S, either the copy of the up-to-date application that process %d made or "
                "the application that copy replaced (version %S; version %S is installed at %S), under a "
                "backup name (last tried: %S): %S; it stays where it is",
                &item, pid, &version, &installed, &install, &place, &cause);
        }
        else
        {
            LogInfo(
                "Kept %S as the backup %S: it is either the copy of the up-to-date application that process "
                "%d made or the application that copy replaced, which nothing left proves (its file system "
                "keeps no lasting proof of an item, or the volume was mounted again or made anew, or the "
                "system restarted, or the item was copied since); it holds version %S, and version %S is "
                "installed at %S",
                &item, &place, pid, &version, &installed, &install);
        }
        break;
    }
    case VStagingCleanup::EAction::kLeftByAnotherUser:
    {
        const int32_t uid = static_cast<int32_t>(inCleanup.fOwnerUid);
        LogInfo("Kept %S, left by another user (uid %d)", &item, uid);
        break;
    }
    case VStagingCleanup::EAction::kDisposalUndone:
        if (failed)
        {
            LogError("Could not put %S back from %S, where process %d had begun to dispose of it: %S", &place,
                     &item, pid, &cause);
        }
        else
        {
            LogInfo("Put %S back from %S, where process %d had begun to dispose of it before it ended",
                    &place, &item, pid);
        }
        break;
    case VStagingCleanup::EAction::kDisposalFinished:
        if (failed)
        {
            LogError("Could not finish deleting %S, which process %d had begun to delete as %S: %S", &place,
                     pid, &item, &cause);
        }
        else
        {
            LogInfo("Deleted what was left of %S at %S, which process %d had begun to delete before it ended",
                    &place, &item, pid);
        }
        break;
    case VStagingCleanup::EAction::kDisposalNotBegun:
        LogInfo("Kept %S: process %d ended before it disposed of it", &item, pid);
        break;
    case VStagingCleanup::EAction::kTrashEntryRemoved:
        if (failed)
        {
            LogError("Could not remove %S, a Trash entry that process %d began for an item it did not move "
                     "there: %S",
                     &item, pid, &cause);
        }
        else
        {
            LogInfo("Removed %S, a Trash entry that process %d began for an item it did not move there",
                    &item, pid);
        }
        break;
    }
}

// Logs the clean-up of leftovers for the life of the object.
class StLoggedStagingCleanup
{
public:
    explicit StLoggedStagingCleanup(const VFilePath& inInstall)
        : fPrevious(VFolder::SetStagingCleanupObserver([inInstall](const VStagingCleanup& inCleanup)
                                                       { LogStagingCleanup(inCleanup, inInstall); }))
    {
    }
    ~StLoggedStagingCleanup() { VFolder::SetStagingCleanupObserver(std::move(fPrevious)); }
    StLoggedStagingCleanup(const StLoggedStagingCleanup&) = delete;
    StLoggedStagingCleanup& operator=(const StLoggedStagingCleanup&) = delete;

private:
    VStagingCleanupObserver fPrevious;
};

} // namespace

// What a run checked, held open from its checks to its end, so that the swap changes what was
// checked whatever the paths name by then: the up-to-date bundle itself; the install location's
// folder, with what its name held (fInstallHeld, fInstalled); the same for the outdated bundle (in
// the install location's folder when it lies there); and the identity of the copy put in place.
struct VUpdateEngine::CheckedItems
{
    VFilePath fInstall;
    VFolderDesc fUpToDate;
    VFolderDesc fInstallFolder;
    VString fInstallName;
    bool fInstallHeld = false;
    VFileIdentity fInstalled;
    VFolderDesc fOutdatedOwnFolder; // opened only when the outdated bundle lies in another folder
    const VFolderDesc* fOutdatedFolder = nullptr;
    VString fOutdatedName;
    VFileIdentity fOutdated;
    VFileIdentity fStaged;
};

// ---------------------------------------------------------------------------------------------
// The update
// ---------------------------------------------------------------------------------------------

void VUpdateEngine::_DisposeOfBackup(const KeptItem& inBackup)
{
    // The new bundle is installed and running by now: what becomes of the backup is logged, and
    // neither a refused Trash nor a failed delete makes the update a failure. The backup is claimed
    // first (a hidden name whose marker records the backup's), so that where this run is killed on
    // the way, the next run in that folder puts it back or finishes deleting it, and removes a Trash
    // entry it did not reach: no part of it stays under its name. Only the folder the swap left
    // there is claimed: where the backup was moved during the update (the run holds its folder, not
    // the backup), what has taken its name since stays as it is.
    const VFolderDesc& folder = *inBackup.fFolder;
    const VString text = PlainPosixText(folder.GetItemPath(inBackup.fName));
    VString claimed;
    {
        StErrorContextInstaller claim(false, true);
        switch (folder.ClaimForDisposal(inBackup.fName, inBackup.fIdentity, claimed))
        {
        case EDisposalClaim::kClaimed:
            break;
        case EDisposalClaim::kFailed:
            LogError("The backup %S could not be moved to the Trash nor deleted; it stays in place", &text);
            DumpErrorStack(claim.GetContext(), true);
            return;
        case EDisposalClaim::kKept:
        {
            const VString left = PlainPosixText(folder.GetItemPath(claimed));
            const VString place = PlainPosixText(folder.GetPath());
            LogError(
                "%S holds an item other than the backup, which could not be put back under that name: it "
                "stays at %S until the next update in %S puts it back",
                &text, &left, &place);
            DumpErrorStack(claim.GetContext(), true);
            SayBackupMoved(text);
            return;
        }
        case EDisposalClaim::kMissing:
        case EDisposalClaim::kPutBack:
            SayBackupMoved(text);
            return;
        }
    }
    {
        StErrorContextInstaller trash(false, true);
        if (folder.TrashClaimed(claimed, inBackup.fName) == VE_OK && trash.GetContext()->IsEmpty())
        {
            // The usual outcome adds no line: the run's lines stay as they have always been.
            return;
        }
        LogError("The backup %S could not be moved to the Trash; it is deleted instead", &text);
        DumpErrorStack(trash.GetContext(), true);
    }
    StErrorContextInstaller removal(false, true);
    if (folder.DeleteClaimed(claimed) == VE_OK && removal.GetContext()->IsEmpty())
    {
        LogInfo("Backup %S deleted", &text);
        return;
    }
    // A mount point inside it (a bind mount among them) is never entered: it stays with what it
    // holds, and the rest is deleted.
    for (VErrorBase* error : removal.GetContext()->GetErrorList())
    {
        if (const auto* kept = dynamic_cast<const VFileError*>(error);
            kept != nullptr && kept->GetError() == VE_FILE_MOUNT_POINT_KEPT)
        {
            const VString mountPoint = PlainPosixText(kept->GetFilePath());
            LogError("The backup %S is partly deleted: %S is a mount point and stays", &text, &mountPoint);
        }
    }
    if (GetFileFailure(*removal.GetContext()) != EFileFailure::kMountPoint)
    {
        const VString left = PlainPosixText(folder.GetItemPath(claimed));
        const VString place = PlainPosixText(folder.GetPath());
        LogError(
            "The backup %S could not be deleted; what is left of it stays at %S until the next update in %S",
            &text, &left, &place);
        DumpErrorStack(removal.GetContext(), true);
    }
}

bool VUpdateEngine::_ApplyUpdate()
{
    StErrorContextInstaller errors(true, true);
    const VFilePath install = fInstallLocation.IsValid() ? fInstallLocation : fOutdatedBundle;
    const StLoggedStagingCleanup loggedCleanup(install);
    CheckedItems checked;
    checked.fInstall = install;

    // The guard reads only the paths' texts: a path it refuses gets no lock file beside it.
    if (!_CheckBundleArguments())
    {
        return false;
    }
    platform::NameLock lock;
    VFilePath parent;
    if (install.GetParent(parent))
    {
        // The install location's folder, held from here on (the path as it stands now, links and
        // all): the run works in this folder whatever its path names later, the lock among it.
        OpenQuietly(checked.fInstallFolder, parent, true);
        if (!RefuseFolderThatLosesEntries(checked.fInstallFolder) ||
            !TakeBundleLock(lock, install, parent, checked.fInstallFolder))
        {
            return false;
        }
        // A run killed between the two renames of an exchange (where the file system has none)
        // left the installed bundle set aside: it is put back before anybody looks for it.
        if (checked.fInstallFolder.IsOpen())
        {
            checked.fInstallFolder.RemoveStagingLeftovers();
        }
    }

    VRefPtr<VFolder> outdated(new VFolder(fOutdatedBundle), true);
    VRefPtr<VFolder> upToDate(new VFolder(fUpToDateBundle), true);
    if (!outdated->Exists())
    {
        ThrowErrorWithPath(VE_UPDATER_OUTDATED_MISSING, fOutdatedBundle);
    }
    if (!upToDate->Exists())
    {
        ThrowErrorWithPath(VE_UPDATER_UPTODATE_MISSING, fUpToDateBundle);
    }
    if (HasErrors(errors) || !FollowUpToDateLink(fUpToDateBundle) || !_HoldCheckedItems(checked) ||
        _StopIfInterrupted())
    {
        return false;
    }
    // Where the outdated bundle lies in another folder, its backups are made there: a disposal that
    // a killed run began there is finished or undone too.
    if (checked.fOutdatedOwnFolder.IsOpen())
    {
        checked.fOutdatedOwnFolder.RemoveStagingLeftovers();
    }

    if (fClientInfoFile.IsValid() && !fClientInfoFile.IsFolder())
    {
        // The customization writes into the up-to-date bundle: not on fusefat either. Without it
        // the bundle is only read.
        if (!RefuseFolderThatLosesEntries(checked.fUpToDate))
        {
            return false;
        }
        _FinishClientCustomization(checked.fUpToDate);
        if (HasErrors(errors))
        {
            return false;
        }
    }

    if (fReportToCaller)
    {
        // The run outlives its caller from here on, and the terminal the caller may close as it
        // quits: a hang-up is only logged. Said before the line, which the caller may act on at once.
        IgnoreHangUp(
            [] { LogInfo("SIGHUP came after the caller was told to quit: ignored, the update goes on"); });
        // The caller reads this line and quits; nobody reads the standard streams afterwards.
        _LogProgressToCaller("waitquit", -1);
        platform::DetachStandardStreams();
        fReportToCaller = false;
    }

    LogInfo("Waiting for external process to quit");
    if (!_WaitForPidToQuit() || HasErrors(errors))
    {
        if (_StopIfInterrupted())
        {
            return false;
        }
        LogError("External process wait failed");
        _PushRetainedError(new VErrorBase(VE_UPDATER_WAIT_TIMED_OUT));
        return false;
    }

    if (_StopIfInterrupted())
    {
        return false;
    }
    LogInfo("Proceeding with up-to-date application install...");
    const KeptItem backup = _SwapApplications(checked);
    const VFilePath backupPath =
        backup.fFolder != nullptr ? backup.fFolder->GetItemPath(backup.fName) : VFilePath();
    if (errors.Find(VE_UPDATER_INTERRUPTED) != nullptr)
    {
        return false; // undone, and said so
    }
    if (backup.fFolder != nullptr && !HasErrors(errors) && GetInterruptSignal() != 0)
    {
        // The swap completed; nothing is restarted and the backup stays.
        _LogInterruptedInstall(install, &backupPath);
        return false;
    }
    if (HasErrors(errors) && backup.fFolder != nullptr)
    {
        // The outdated bundle could be neither renamed to its backup name nor put back: the
        // up-to-date one stays installed. What is installed is restarted (unless a termination
        // signal came: the run then ends); the backup is kept.
        const VString installText = PlainPosixText(install);
        const VString keptText = PlainPosixText(backupPath);
        const VString installed = BundleVersion(checked.fInstallFolder.GetAccessPath(checked.fInstallName));
        const VString kept = BundleVersion(backup.fFolder->GetAccessPath(backup.fName));
        LogError("Version %S is installed at %S; the other version, %S, is kept at %S", &installed,
                 &installText, &kept, &keptText);
        if (GetInterruptSignal() != 0)
        {
            return false;
        }
        LogInfo("Proceeding with up-to-date application restart...");
        if (_RestartInstalled(checked, backup))
        {
            LogInfo("Up-to-date application restarted");
        }
        return false;
    }
    if (HasErrors(errors))
    {
        LogError("Up-to-date application install failed");
        PushInstallFailed(errors.GetContext());
        return false;
    }

    LogInfo("Proceeding with up-to-date application restart...");
    if (!_RestartInstalled(checked, backup) || HasErrors(errors))
    {
        // The backup stays beside the install location.
        LogError("Up-to-date application restart failed");
        return false;
    }

    LogInfo("Up-to-date application restarted");
    if (backup.fFolder != nullptr)
    {
        _DisposeOfBackup(backup);
    }
    if (GetInterruptSignal() != 0)
    {
        LogInfo("%s came after the restart began: the update was completed", GetInterruptSignalName());
    }
    return !HasErrors(errors);
}

bool VUpdateEngine::_StopIfInterrupted()
{
    if (GetInterruptSignal() == 0)
    {
        return false;
    }
    LogError("Update interrupted by %s before the install: nothing was changed or restarted",
             GetInterruptSignalName());
    _PushRetainedError(new VErrorBase(VE_UPDATER_INTERRUPTED));
    return true;
}

void VUpdateEngine::_LogInterruptedInstall(const VFilePath& inInstall, const VFilePath* inBackup)
{
    const VString install = PlainPosixText(inInstall);
    if (inBackup == nullptr)
    {
        LogError("Update interrupted by %s during the install: it was undone, the outdated application is "
                 "still installed at %S",
                 GetInterruptSignalName(), &install);
    }
    else
    {
        const VString backup = PlainPosixText(*inBackup);
        LogError("Update interrupted by %s during the install: it was completed, the up-to-date application "
                 "is installed at %S and the outdated one kept at %S; nothing was restarted",
                 GetInterruptSignalName(), &install, &backup);
    }
    _PushRetainedError(new VErrorBase(VE_UPDATER_INTERRUPTED));
}

void VUpdateEngine::_LogUnkeptMetadata(uint32_t inUnkept, const VFilePath& inFolder)
{
    std::vector<const char*> kinds;
    for (const auto& [bit, name] :
         {std::pair{VCopyControl::kUnkeptModes, "modes"}, std::pair{VCopyControl::kUnkeptOwners, "owners"},
          std::pair{VCopyControl::kUnkeptExtendedAttributes, "extended attributes"}})
    {
        if ((inUnkept & bit) != 0)
        {
            kinds.push_back(name);
        }
    }
    if (kinds.empty())
    {
        return;
    }
    VString list(kinds.front());
    for (size_t index = 1; index < kinds.size(); ++index)
    {
        list.AppendCString(index + 1 == kinds.size() ? " and " : ", ");
        list.AppendCString(kinds[index]);
    }
    const VString folder = PlainPosixText(inFolder);
    LogInfo("The file system of %S cannot keep the %S of the copied items: the application is installed "
            "without them",
            &folder, &list);
}

bool VUpdateEngine::_CheckBundleArguments()
{
    VString home;
    if (VRefPtr<VFolder> homeFolder(VFolder::RetainSystemFolder(eFK_Home), true); homeFolder)
    {
        home = PlainPosixText(homeFolder->GetPathRef());
    }
    const VFilePath install = fInstallLocation.IsValid() ? fInstallLocation : fOutdatedBundle;
    std::vector<VFilePath> installed{install};
    if (!PlainPosixText(install).EqualToStringRaw(PlainPosixText(fOutdatedBundle)))
    {
        installed.push_back(fOutdatedBundle);
    }
    for (const VFilePath& path : installed)
    {
        const VString text = PlainPosixText(path);
        const char* reason = nullptr;
        if (text.IsEmpty() || text.EqualToStringRaw(VString("/")))
        {
            reason = "it is the root folder";
        }
        else if (!home.IsEmpty() &&
                 (home.EqualToStringRaw(text) || home.BeginsWithRawString(text + VString("/"))))
        {
            reason = "it is the home folder or one of its ancestors";
        }
        else
        {
            // Bundles are often made on case-insensitive volumes: ".APP" is a bundle too.
            const VString name = FolderName(path);
            VString extension;
            if (name.GetLength() > 4)
            {
                name.GetSubString(name.GetLength() - 3, 4, extension);
            }
            if (extension.CompareToStringRawCase(VString(".app")) != CR_EQUAL)
            {
                reason = "its name does not end in \".app\"";
            }
        }
        if (reason != nullptr)
        {
            LogError("Refusing to replace %S: %s", &text, reason);
            PushNotABundle(path, VString(reason));
            return false;
        }
    }
    return true;
}

bool VUpdateEngine::_HoldCheckedItems(CheckedItems& ioChecked)
{
    // The up-to-date bundle is its real folder by now (a link given was followed): a link put in
    // its place from here on changes nothing, what is copied is what this descriptor holds.
    OpenQuietly(ioChecked.fUpToDate, fUpToDateBundle, false);
    if (!ioChecked.fUpToDate.IsOpen())
    {
        ThrowErrorWithPath(VE_UPDATER_UPTODATE_MISSING, fUpToDateBundle);
        return false;
    }
    if (!HoldsStartableBundle(ioChecked.fUpToDate, fUpToDateBundle))
    {
        return false;
    }
    ioChecked.fInstallName = FolderName(ioChecked.fInstall);
    ioChecked.fInstallHeld =
        ioChecked.fInstallFolder.IsOpen() &&
        ioChecked.fInstallFolder.GetItemIdentity(ioChecked.fInstallName, ioChecked.fInstalled);
    ioChecked.fOutdatedName = FolderName(fOutdatedBundle);
    ioChecked.fOutdatedFolder = &ioChecked.fInstallFolder;
    if (!SamePath(ParentPath(fOutdatedBundle), ParentPath(ioChecked.fInstall)))
    {
        OpenQuietly(ioChecked.fOutdatedOwnFolder, ParentPath(fOutdatedBundle), true);
        ioChecked.fOutdatedFolder = &ioChecked.fOutdatedOwnFolder;
        // Its backup is made there.
        if (!RefuseFolderThatLosesEntries(ioChecked.fOutdatedOwnFolder))
        {
            return false;
        }
    }
    if (!ioChecked.fOutdatedFolder->IsOpen() ||
        !ioChecked.fOutdatedFolder->GetItemIdentity(ioChecked.fOutdatedName, ioChecked.fOutdated))
    {
        ThrowErrorWithPath(VE_UPDATER_OUTDATED_MISSING, fOutdatedBundle);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The caller's process
// ---------------------------------------------------------------------------------------------

bool VUpdateEngine::_WaitForPidToQuit()
{
    if (fCallerPid < 0)
    {
        LogInfo("Skipping process wait (negative pid)");
        return true;
    }
    // The caller is the process that has its pid now: one that takes the pid later (once the
    // caller is gone) starts later.
    uint64_t callerStart = 0;
    const bool knowsStart = VSystem::GetProcessStartTime(fCallerPid, callerStart);
    LogInfo("Waiting for process %d to quit", fCallerPid);
    const uint32_t start = VSystem::GetCurrentTime();
    uint32_t now = start;
    bool found = true;
    std::vector<int32_t> pids;
    while (found && static_cast<int64_t>(now - start) < fWaitLimitMs)
    {
        // The list appends: a list kept from the last poll would still name the caller.
        pids.clear();
        VSystem::GetProcessList(pids);
        uint64_t startNow = 0;
        found = pids.empty() || (std::find(pids.begin(), pids.end(), fCallerPid) != pids.end() &&
                                 !VSystem::IsProcessZombie(fCallerPid) &&
                                 (!knowsStart || (VSystem::GetProcessStartTime(fCallerPid, startNow) &&
                                                  startNow == callerStart)));
        // A termination signal ends the sleep at once; the caller then reports the interruption.
        if (SleepUnlessInterrupted(fWaitPollMs))
        {
            return false;
        }
        now = VSystem::GetCurrentTime();
    }
    if (found)
    {
        LogError("Process %d still exists after maximum wait time. Giving up.", fCallerPid);
        _PushRetainedError(new VErrorBase(VE_UPDATER_WAIT_TIMED_OUT));
        return false;
    }
    if (SleepUnlessInterrupted(fWaitSettleMs))
    {
        return false;
    }
    LogInfo("Process %d has quit. Proceeding.", fCallerPid);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The swap
// ---------------------------------------------------------------------------------------------

bool VUpdateEngine::_ComputeTempFolderPath(const VFilePath& inFolder, VFilePath& outPath,
                                           const VString& inPrefix)
{
    bool free = false;
    const auto taken = [](const VFilePath& inPath)
    { return VRefPtr<VFolder>(new VFolder(inPath), true)->Exists(); };
    outPath = BackupPathFor(inFolder, inPrefix, FirstFreeCounter(inFolder, inPrefix, taken, &free));
    return free;
}

VUpdateEngine::KeptItem VUpdateEngine::_SwapApplications(CheckedItems& ioChecked)
{
    const VFilePath& outdatedPath = fOutdatedBundle;
    const VFolder outdated(outdatedPath);
    const VFolder upToDateFolder(fUpToDateBundle);
    VFileIdentity upToDate;
    if (outdated.IsSameFolder(&upToDateFolder) || fUpToDateBundle.IsChildOf(outdatedPath) ||
        (ioChecked.fUpToDate.GetIdentity(upToDate) && upToDate == ioChecked.fOutdated))
    {
        ThrowErrorWithPath(VE_UPDATER_SAME_BUNDLE, outdatedPath);
        return {};
    }

    const VFilePath& installPath = ioChecked.fInstall;
    const VFilePath parentPath = ParentPath(installPath);
    const VFolderDesc& folder = ioChecked.fInstallFolder;
    if (!folder.IsOpen())
    {
        // There was no folder to check: it is made now, and held from here on.
        VRefPtr<VFolder> parent(new VFolder(parentPath), true);
        if ((!parent->Exists() && parent->CreateRecursive(false) != VE_OK) ||
            ioChecked.fInstallFolder.Open(parentPath, false) != VE_OK)
        {
            ThrowErrorWithPath(VE_UPDATER_PARENT_MISSING, parentPath);
            return {};
        }
    }
    // What is copied is the bundle that was checked, which must be a bundle still (a download
    // cleaned away during the wait leaves an empty folder behind the descriptor).
    if (!HoldsStartableBundle(ioChecked.fUpToDate, fUpToDateBundle))
    {
        return {};
    }

    // The whole new bundle beside the install location first: the install location keeps the old
    // one meanwhile. A termination signal stops the copy; up to the exchange the install is undone.
    VString staging;
    VCopyControl control;
    control.fShouldStop = [] { return GetInterruptSignal() != 0; };
    VError copied = VE_OK;
    {
        StErrorContextInstaller copying(true, true);
        copied = folder.StageCopyOf(ioChecked.fUpToDate, ioChecked.fInstallName, staging, &control);
        if (copied != VE_OK && GetInterruptSignal() != 0)
        {
            copying.Flush(); // stopped, not failed
        }
    }
    if (copied == VE_OK && GetInterruptSignal() != 0)
    {
        RemoveStaging(folder, staging);
    }
    if (GetInterruptSignal() != 0)
    {
        _LogInterruptedInstall(installPath, nullptr);
        return {};
    }
    if (copied != VE_OK)
    {
        // Nothing was renamed: nothing to roll back.
        PushCopyFailed(fUpToDateBundle, installPath);
        return {};
    }
    _LogUnkeptMetadata(control.fUnkept, parentPath);

    // What was checked must be where it was, in the folder held: a name that holds something else
    // by now is left alone, with nothing changed. The swap itself goes by name, right after.
    VFileIdentity now;
    const bool installMoved =
        ioChecked.fInstallHeld &&
        !(folder.GetItemIdentity(ioChecked.fInstallName, now) && now == ioChecked.fInstalled);
    const bool outdatedMoved = !(ioChecked.fOutdatedFolder->GetItemIdentity(ioChecked.fOutdatedName, now) &&
                                 now == ioChecked.fOutdated);
    if (installMoved || outdatedMoved)
    {
        const VFilePath& moved = installMoved ? installPath : outdatedPath;
        const VString text = PlainPosixText(moved);
        LogError("%S is no longer the application that was checked (it was moved or replaced during the "
                 "wait): nothing was changed",
                 &text);
        ThrowErrorWithPath(VE_UPDATER_OUTDATED_MISSING, moved);
        RemoveStaging(folder, staging);
        return {};
    }
    if (!ioChecked.fInstallHeld)
    {
        return _PlaceIntoEmptyLocation(ioChecked, staging);
    }
    const VFilePath backupPath = BackupPathFor(
        outdatedPath, VString("old"), FirstFreeBackupCounter(*ioChecked.fOutdatedFolder, outdatedPath));
    // Where the installed bundle is the outdated one, it becomes the backup: the exchange records
    // that first, so that a run killed before the backup rename leaves it to be kept, not removed.
    const bool installIsOutdated = SamePath(installPath, outdatedPath);
    const VKeptName keep = BackupNamesOf(outdatedPath);

    // The new bundle in, the old one out, in one step; a busy install location is tried again.
    int retries = 0;
    const VBusyRetry retry{kExchangeAttempts, [this, &retries](int)
                           {
                               ++retries;
                               LogDebug("Install location busy, trying again in %d ms", fRetryPauseMs);
                               VTask::Sleep(fRetryPauseMs);
                           }};
    FileFailure failure;
    {
        StErrorContextInstaller attempt(false, true);
        if (folder.ExchangeItems(staging, ioChecked.fInstallName, &retry,
                                 installIsOutdated ? &keep : nullptr) != VE_OK)
        {
            failure = FileFailure(attempt);
        }
    }
    if (failure.fKind != EFileFailure::kNone)
    {
        // Nothing was renamed (the file library undoes a half-done exchange): nothing to roll back.
        failure.Push();
        if (failure.fKind == EFileFailure::kBusy)
        {
            // One error for each attempt that was followed by another; one when a mount point
            // was not tried again.
            for (int error = 0; error < std::max(retries, 1); ++error)
            {
                PushRenameFailed(outdatedPath, backupPath, failure);
            }
        }
        else
        {
            PushCopyFailed(fUpToDateBundle, installPath);
        }
        RemoveStaging(folder, staging);
        return {};
    }
    // What is installed now, for the restart.
    folder.GetItemIdentity(ioChecked.fInstallName, ioChecked.fStaged);

    // The staging name now holds what was installed. When that was the outdated bundle it becomes
    // the backup; otherwise the outdated bundle does, and the replaced item goes.
    const VFolderDesc& backupFolder = installIsOutdated ? folder : *ioChecked.fOutdatedFolder;
    VString backupName;
    VFilePath lastTried;
    const bool renamed = MoveToBackupName(backupFolder, installIsOutdated ? staging : ioChecked.fOutdatedName,
                                          outdatedPath, backupName, lastTried, failure);
    if (!renamed)
    {
        failure.Push();
        LogInfo("Rolling back up-to-date application install");
        bool undone = false;
        {
            StErrorContextInstaller undoErrors(true, true);
            undone = folder.ExchangeItems(staging, ioChecked.fInstallName) == VE_OK;
        }
        // Last, so that the alert, which shows the newest error, tells what failed first.
        PushRenameFailed(outdatedPath, lastTried, failure);
        if (undone)
        {
            RemoveStaging(folder, staging);
            return {};
        }
        // The up-to-date bundle stays installed; the staging folder keeps what was installed, no
        // longer as a staging item, so that no later clean-up removes it. The caller restarts the
        // one and keeps the other.
        VString text = PlainPosixText(folder.GetItemPath(staging));
        LogError("Could not put the installed application back; it is kept as %S", &text);
        {
            StErrorContextInstaller dropped(false, true);
            folder.KeepStaging(staging);
        }
        return {&folder, staging, AsRenamed(folder, staging, ioChecked.fInstalled)};
    }
    // Moved away or not, the staging name lets go of its marker.
    RemoveStaging(folder, staging);
    return {
        &backupFolder, backupName,
        AsRenamed(backupFolder, backupName, installIsOutdated ? ioChecked.fInstalled : ioChecked.fOutdated)};
}

VUpdateEngine::KeptItem VUpdateEngine::_PlaceIntoEmptyLocation(CheckedItems& ioChecked,
                                                               const VString& inStaging)
{
    // Nothing to exchange with: the outdated bundle to its backup name, the new one to the install
    // location, the backup put back when the second step fails.
    const VFilePath& outdatedPath = fOutdatedBundle;
    const VFolderDesc& folder = ioChecked.fInstallFolder;
    const VFolderDesc& outdatedFolder = *ioChecked.fOutdatedFolder;
    VString backupName;
    VFilePath backupPath;
    FileFailure failure;
    if (!MoveToBackupName(outdatedFolder, ioChecked.fOutdatedName, outdatedPath, backupName, backupPath,
                          failure))
    {
        // Nothing was renamed: nothing to roll back.
        failure.Push();
        PushRenameFailed(outdatedPath, backupPath, failure);
        RemoveStaging(folder, inStaging);
        return {};
    }
    {
        StErrorContextInstaller attempt(false, true);
        if (folder.RenameItem(inStaging, ioChecked.fInstallName) != VE_OK)
        {
            failure = FileFailure(attempt);
        }
    }
    if (failure.fKind != EFileFailure::kNone)
    {
        failure.Push();
        PushCopyFailed(fUpToDateBundle, ioChecked.fInstall);
        LogInfo("Rolling back up-to-date application install");
        outdatedFolder.RenameItem(backupName, ioChecked.fOutdatedName);
        RemoveStaging(folder, inStaging);
        return {};
    }
    folder.GetItemIdentity(ioChecked.fInstallName, ioChecked.fStaged);
    RemoveStaging(folder, inStaging);
    return {&outdatedFolder, backupName, AsRenamed(outdatedFolder, backupName, ioChecked.fOutdated)};
}

// ---------------------------------------------------------------------------------------------
// The restart
// ---------------------------------------------------------------------------------------------

bool VUpdateEngine::_RestartInstalled(const CheckedItems& inChecked, const KeptItem& inBackup)
{
    // The opener takes a path: one checked, by identity, to name the copy installed, right before
    // it starts. The install location's own path names it unless the folder was moved or replaced
    // since it was checked; the path of the folder held, where it is now, names it then.
    VFilePath opened;
    const VString installText = PlainPosixText(inChecked.fInstall);
    if (inChecked.fInstallFolder.GetPresentItemPath(inChecked.fInstallName, inChecked.fStaged,
                                                    inChecked.fInstall, opened))
    {
        if (!SamePath(opened, inChecked.fInstall))
        {
            const VString openedText = PlainPosixText(opened);
            LogInfo("%S no longer names the application installed: its folder was moved or replaced during "
                    "the update, and the application was installed in the folder that was checked, now at %S",
                    &installText, &openedText);
        }
        return _LaunchApplication(inChecked.fInstall, inBackup, &opened);
    }
    // No path that the system takes whole names it (one longer than PATH_MAX): the opener starts
    // in the folder held and is given the bundle's name, while that name holds the copy installed.
    VFileIdentity named;
    if (inChecked.fInstallFolder.GetItemIdentity(inChecked.fInstallName, named) && named == inChecked.fStaged)
    {
        LogInfo("No path the system takes whole names the application installed at %S: the opener is started "
                "in its folder",
                &installText);
        const KeptItem held{&inChecked.fInstallFolder, inChecked.fInstallName, inChecked.fStaged};
        return _LaunchApplication(inChecked.fInstall, inBackup, nullptr, &held);
    }
    VString reason;
    reason.Printf("no path names the application installed at %S any more: it was moved or replaced",
                  &installText);
    LogError("Failed to restart updated application (%S)", &reason);
    PushRestartFailed(reason, inBackup.fFolder, inBackup.fName, inBackup.fIdentity);
    return false;
}

namespace
{

// The opener's message, from what it wrote on its standard error: on one line (control characters
// become spaces), said to be cut short when it filled the bytes kept.
VString OpenerMessage(const VMemoryBuffer<>& inBytes, size_t inKeptBytes)
{
    VString message;
    message.FromBlock(inBytes.GetDataPtr(), inBytes.GetDataSize(), CharSet::VTC_UTF_8);
    VString line;
    const UniChar* units = message.GetCPointer();
    for (int32_t index = 0; index < message.GetLength(); ++index)
    {
        line.AppendUniChar(units[index] < 0x20 || units[index] == 0x7F ? UniChar(' ') : units[index]);
    }
    line.Trim();
    if (inBytes.GetDataSize() >= inKeptBytes)
    {
        line.AppendString(VString(" [cut short]"));
    }
    return line;
}

} // namespace

bool VUpdateEngine::_LaunchApplication(const VFilePath& inInstall, const KeptItem& inBackup,
                                       const VFilePath* inOpened, const KeptItem* inHeld)
{
    const VString quote("\"");
    const VString installText = PosixText(inInstall);
    VString command = VString("open -a ") + quote + installText + quote;
    std::vector<VString> arguments{
        VString("-a"),
        inHeld != nullptr ? inHeld->fName : PosixText(inOpened != nullptr ? *inOpened : inInstall)};
    VString parameters;
    if (fRestartParametersFile.IsValid())
    {
        parameters = PosixText(fRestartParametersFile);
    }
    if (!parameters.IsEmpty())
    {
        command.AppendString(VString(" --args ") + quote + parameters + quote);
        arguments.emplace_back("--args");
        arguments.push_back(parameters);
        if (fRestartHeadless)
        {
            command.AppendString(VString(" --headless"));
            arguments.emplace_back("--headless");
        }
    }
    else if (fRestartHeadless)
    {
        command.AppendString(VString(" --args --headless"));
        arguments.emplace_back("--args");
        arguments.emplace_back("--headless");
    }
    LogInfo("Restarting installed application (%S)...", &command);

    VString opener = fOpenerPath;
    if (opener.IsEmpty())
    {
        if (VRefPtr<VFolder> executables(RetainFolder(kFolderExecutable), true); executables)
        {
            opener = PlainPosixText(executables->GetPathRef()) + VString("/zq-open");
        }
    }
    if (opener.IsEmpty())
    {
        const VString reason("no opener beside the updater");
        LogError("Failed to restart updated application (%S)", &reason);
        PushRestartFailed(reason, inBackup.fFolder, inBackup.fName, inBackup.fIdentity);
        return false;
    }
    // The folder held, reached through the path the system gives its descriptor: the opener's
    // working folder, which the launcher enters before it closes the child's descriptors.
    VFilePath heldFolder;
    if (inHeld != nullptr)
    {
        heldFolder = VFilePath(VString((inHeld->fFolder->GetAccessPath(VString()) + "/").c_str()), FPS_POSIX);
    }
    // The opener's wait is bounded; its message on standard error is kept up to a few KiB.
    constexpr size_t kMessageBytes = 4096;
    VProcessRunLimits limits;
    limits.fTimeLimitMs = fOpenerLimitMs;
    limits.fKeptBytes = kMessageBytes;
    VMemoryBuffer<> message;
    int32_t exitStatus = 0;
    int32_t result = 0;
    bool timedOut = false;
    {
        // The launcher's time-out error is replaced by the updater's own line and error below.
        StErrorContextInstaller launching(false, true);
        result = VProcessLauncher::ExecuteArguments(opener, arguments, 0, nullptr, nullptr, &message, nullptr,
                                                    inHeld != nullptr ? &heldFolder : nullptr, &exitStatus,
                                                    nullptr, false, limits);
        timedOut = launching.Find(VE_PROCESS_TIMED_OUT) != nullptr;
    }
    if (timedOut)
    {
        const bool seconds = fOpenerLimitMs % 1000 == 0;
        VString reason;
        reason.Printf("the opener did not finish within %d %s and was ended",
                      seconds ? fOpenerLimitMs / 1000 : fOpenerLimitMs, seconds ? "s" : "ms");
        LogError("Failed to restart updated application (%S)", &reason);
        PushRestartFailed(reason, inBackup.fFolder, inBackup.fName, inBackup.fIdentity);
        return false;
    }
    if (result != 0 || exitStatus != 0)
    {
        const VString said = OpenerMessage(message, kMessageBytes);
        VString reason;
        if (said.IsEmpty())
        {
            LogError("Failed to restart updated application (returned error %d - exit status %d)", result,
                     exitStatus);
            reason.Printf("the opener returned error %d - exit status %d", result, exitStatus);
        }
        else
        {
            LogError("Failed to restart updated application (returned error %d - exit status %d): %S", result,
                     exitStatus, &said);
            reason = OpenerCause(said);
        }
        PushRestartFailed(reason, inBackup.fFolder, inBackup.fName, inBackup.fIdentity);
        return false;
    }
    LogInfo("Updated application restarted, returned %d", exitStatus);
    return true;
}

} // namespace zorn
