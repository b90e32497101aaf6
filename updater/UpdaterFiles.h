// The updater's small library of file helpers: the reading of the client-information file, which
// the client customization calls; copies that make their destination folder and report failures
// with the paths concerned, a search for a file by extension, and a debugging alert, which nothing
// in the updater calls (the update copies through the folder operations directly): they are part
// of its interface for the programs built on it.
//
// Choices and limits:
// - RobustCopyFile and RobustCopyFolderContent push their failures (ThrowErrorWithPath(s)) on
//   top of the file layer's own errors; FindFileByExt only returns its codes.
// - Copies go through the toolbox's copy engine: staged under a hidden sibling, so a failed copy
//   leaves no partial item under the destination's name.
// - Extensions are compared through the current task's collator, case and accents ignored.
// - The client-information file may lie in a folder another user writes, and the run may be
//   root's: it is read through VGuardedPath (another user's symbolic link on the way, the file's
//   own name included, is not followed; no open blocks on a FIFO; only a regular file is read)
//   and only up to kMaxClientInformationBytes, so that its size, whatever it says, never sets
//   what the run takes in memory. Its bytes go to the JSON reader from memory.
#pragma once

#include "toolbox/kernel/base/VRefPtr.h"
#include "toolbox/kernel/errors/VError.h"

#include <cstddef>
#include <cstdint>

namespace zorn
{

class VFilePath;
class VFolder;
class VJSONObject;
class VString;

// The most a client-information file may hold: a JSON object of a few short strings needs far
// less.
constexpr size_t kMaxClientInformationBytes = 1 << 20;

// Reads the client-information file at inPath (above) and parses it as the JSON reader does a
// file (leniently). Its object in outInfo; false, with the errors pushed, when it is refused or no
// whole JSON object: the file layer's or the reader's error when there is one, then
// VE_UPDATER_BAD_CLIENT_INFO, whose "reason" says why: a file refused unread (another user's link,
// not a regular file, more than the limit), one that is not JSON (where the reader stopped), or one
// whose JSON is no object.
bool LoadClientInformation(const VFilePath& inPath, VRefPtr<VJSONObject>& outInfo);
// Pushes VE_UPDATER_BAD_CLIENT_INFO for the client-information file at inPath, its "reason"
// "'<path>' " followed by inWhy; returns false.
bool RefuseClientInformation(const VFilePath& inPath, const char* inWhy);

// Copies the file inSource to inDestination, making the destination's folder when missing.
// Returns 0, the folder's creation error (pushed with "path" = that folder), or
// VE_UPDATER_FILE_COPY_FAILED (pushed with "srcPath" and "dstPath").
VError RobustCopyFile(const VFilePath& inSource, const VFilePath& inDestination, uint32_t inOptions);

// Copies the contents of inSource into inDestination (VFolder::CopyContentsTo with inOptions),
// making the destination when missing. False on failure: a missing source pushes
// VE_FOLDER_NOT_FOUND with its "path"; a creation or copy failure pushes that error again with the
// destination's "path".
bool RobustCopyFolderContent(const VFolder& inSource, const VFolder& inDestination, uint32_t inOptions);
bool RobustCopyFolderContent(const VFilePath& inSource, const VFilePath& inDestination, uint32_t inOptions);

// The first visible file directly in the folder, in the order the file system lists them, whose
// extension equals inExtension: 0 with its path in outFound, else VE_FILE_NOT_FOUND with outFound
// cleared (also for a missing folder). A path that is no valid folder path
// gives VE_INVALID_PARAMETER.
VError FindFileByExt(const VFilePath& inFolder, const VString& inExtension, VFilePath& outFound);
VError FindFileByExt(const VFolder& inFolder, const VString& inExtension, VFilePath& outFound);

// Shows inText (UTF-8; null counts as empty) in an alert titled "Debug" with one OK button
// (VSystem::DisplayNotification, flags 0), without waiting for it.
void DisplayMessage(const char* inText);

} // namespace zorn
