// The up-to-date bundle's executable as the opener zq-open will look for it (platform/Bundle.h):
// the one reading of the bundle's Contents/Info.plist that the run's check before the install and
// the client customization share, so that the two never disagree on what the executable is.
//
// Choices and limits:
// - Everything is reached below the bundle as the run's check holds it open (VFolderDesc), never
//   through its path again, and no symbolic link below it is followed, as the opener follows none:
//   a linked Contents, Contents/Info.plist, Contents/MacOS or executable is a fault, and the
//   reason names the link.
// - Contents/Info.plist must be a regular file of at most platform::kMaxPropertyListSize bytes
//   (opened without waiting: a FIFO in its place is refused at once), a property list as the
//   opener's reader takes it (platform::ParsePropertyList) whose root is a dict holding a
//   non-empty string CFBundleExecutable that is a plain name: no '/', not "." or "..", no NUL.
// - The executable is Contents/MacOS/<name>, which must be a regular file (not a link, a folder,
//   a FIFO, a device or a socket); it is looked at, not opened. Its mode is not asked: the client
//   customization adds the execute bits, and an executable that still cannot run fails the
//   restart, which keeps the old version.
// - A fault is told by a reason that names the item below the bundle first and then what is
//   wrong with it ("Contents/Info.plist is not a property list (expected an element at byte 0)",
//   "Contents/MacOS is a symbolic link"), on one line: control bytes are written "\xNN" and a long
//   name is shortened in the middle (platform/MessageText.h). The file layer's errors are
//   dropped: the caller raises its own.
#pragma once

#include <string>

namespace zorn
{

class VFilePath;
class VFolderDesc;
class VString;

// The executable's name (its bytes, a plain name) in outName, read from Contents/Info.plist below
// inBundle. False when the bundle names none, with the reason in outReason; outLink then holds
// the path of the symbolic link that stood on the way to Info.plist (Contents or Info.plist
// itself) when that was the fault, and is cleared otherwise.
bool ReadBundleExecutableName(const VFolderDesc& inBundle, std::string& outName, VString& outReason,
                              VFilePath& outLink);

// Whether inBundle holds the executable the opener will start: the name read as above, naming a
// regular file Contents/MacOS/<name> reached below the bundle without following any link. False
// with the reason in outReason.
bool CheckBundleExecutable(const VFolderDesc& inBundle, VString& outReason);

} // namespace zorn
