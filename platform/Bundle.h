// The running program's bundle: the folder that holds it and the values of its Info.plist; and
// what another bundle (an update) holds: its Info.plist and its executable.
//
// An application is a bundle folder Name.app/Contents/{Info.plist, MacOS/<executable>,
// Resources/...}. The running program finds its bundle from /proc/self/exe: an executable at
// .../Name.app/Contents/MacOS/exe belongs to .../Name.app (the folder above "Contents"; its
// extension is not checked). Where /proc/self/exe cannot be read (a chroot or a sandbox without
// /proc), from the path the program was started by (AT_EXECFN), taken from the working folder it
// started in when relative (recorded before the program's initialisers run), links resolved. A program
// anywhere else uses its own folder as its bundle and has no Info.plist values. Info.plist is read once, on
// first use, with the property-list reader of this folder, so these functions work before main. An Info.plist
// that is missing, malformed or whose root is not a dict gives no values. All functions may be called from
// any thread.
//
// Reading a bundle, which its owner may change while it is read (by a process of root, say):
// - The bundle folder is opened once by its path (links on the way to it, its own name included,
//   are followed; a relative path is taken from the working folder); what it holds is reached
//   below that descriptor only (OpenBeneath): no symbolic link is followed inside the bundle, not
//   even one that stays inside, so a link to a file elsewhere (another user's property list) is
//   refused, and the message names the link, never what it leads to.
// - Info.plist is opened without blocking (a FIFO put in its place never holds the reader) and
//   read only when the descriptor shows a regular file of at most kMaxPropertyListSize bytes.
// - A path longer than the system takes whole (PATH_MAX) below the bundle is no obstacle: only
//   the bundle's own path must fit.
// - Messages say what went wrong first and name the item last, by the bundle path as given followed
//   by the path inside it, on one line and shortened in the middle when it is long (MessageText.h),
//   so that a reader that keeps only a message's first few KiB still reads the cause.
#pragma once

#include "platform/PropertyList.h"
#include "platform/StDescriptor.h"

#include <optional>
#include <string>
#include <string_view>

namespace zorn::platform
{

// The bundle folder of an executable (no trailing '/', except for the root "/"), and whether the
// executable lies inside a bundle.
std::string BundleFolderOfExecutable(std::string_view inExecutablePath, bool& outInsideBundle);

// The running program's executable file, resolved (above); empty when the system does not tell
// and the path it was started by no longer leads to a file.
std::string GetMainExecutablePath();

// The main bundle's folder (see BundleFolderOfExecutable), or the folder set for tests.
std::string GetMainBundleFolder();

// Whether the main bundle is a real bundle, whose Contents/Info.plist is read.
bool IsMainBundleInsideBundle();

// A copy of a top-level value of the main bundle's Info.plist; nullopt when it has none.
std::optional<PlistValue> GetMainBundleInfoValue(std::string_view inKey);

// A top-level string value of the main bundle's Info.plist; nullopt when it is absent or not a
// string.
std::optional<std::string> GetMainBundleInfoString(std::string_view inKey);

// Reads <inBundleFolder>/Contents/Info.plist (above). False, with a short reason naming the item
// in outError when given, when the bundle or the file cannot be opened, a link stands on the way,
// the file is no regular file or too large, is malformed, or its root is not a dict.
bool ReadBundleInfo(std::string_view inBundleFolder, PlistValue& outInfo, std::string* outError = nullptr);

// A bundle's executable, <bundle>/Contents/MacOS/<CFBundleExecutable>, as it was checked: the
// folder Contents/MacOS held open (close-on-exec), the executable's name in it and a path that
// shows it. The bundle may come from elsewhere (an update), so the name must be a plain name ('/'
// nowhere, not "." or "..") of a regular file that is not a symbolic link, reached below the
// bundle without following links (above): it never leads outside Contents/MacOS. Its execute
// bits are not checked.
class BundleExecutable
{
public:
    BundleExecutable() = default;

    // Finds the executable of the bundle at inBundleFolder. False, with a short reason in
    // outError when given, when it cannot (see ReadBundleInfo for Info.plist).
    bool Find(std::string_view inBundleFolder, std::string* outError = nullptr);

    int GetFolder() const { return fFolder.Get(); }
    const std::string& GetName() const { return fName; }
    // The bundle's path as given followed by "/Contents/MacOS/<name>": to show, and for what can
    // only take a path (which must then fit PATH_MAX).
    const std::string& GetPath() const { return fPath; }

private:
    StDescriptor fFolder;
    std::string fName;
    std::string fPath;
};

// The path of a bundle's executable (BundleExecutable::GetPath). Empty, with a short reason in
// outError when given, when it has none.
std::string GetBundleExecutablePath(std::string_view inBundleFolder, std::string* outError = nullptr);

// For tests: makes inFolder the main bundle, read as a bundle (its Contents/Info.plist is read
// anew). An empty text returns to the running program's own bundle.
void SetMainBundleFolderForTests(std::string_view inFolder);

} // namespace zorn::platform
