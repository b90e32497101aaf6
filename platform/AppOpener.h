// The work of the opener program that restarts an application after an update:
// "zq-open -a <bundle> [--args argument ...]" starts the bundle's executable and returns.
//
// Choices and limits:
// - The executable is <bundle>/Contents/MacOS/<CFBundleExecutable> as BundleExecutable finds it
//   (Bundle.h: Info.plist and the executable reached below the bundle's folder, no symbolic link
//   followed inside it, Info.plist opened without blocking and read only as a regular file; a
//   plain name of a regular file, never a link), and it must be executable by the effective user.
//   A bundle given by a relative path is taken from the working folder, so a bundle whose own path
//   is longer than PATH_MAX is reached from its folder; only its own path must fit.
// - It is started through the folder Contents/MacOS held open since the check (SpawnProgramAt), in
//   a new session with standard input, output and error on /dev/null and no other inherited
//   descriptor, so it outlives the updater and holds none of the updater's pipes or files. In a
//   sandbox without /dev/null they are an empty sealed memory file (OpenNullStream, ProcessSelf.h:
//   end of file, writes refused, no folder); where that cannot be made either, nothing is started
//   and the message says why. Its
//   working folder is the opener's. Its arguments are those after "--args", passed exactly as given
//   (no shell, no re-splitting); argv[0] is <bundle>/Contents/MacOS/<name> with <bundle> as given.
// - A script (#! ...) is started the same way while that path fits the system's limit (PATH_MAX):
//   its interpreter is handed the path. Where the path is longer (a bundle deep in the tree), the
//   one way left that keeps the program to descriptors 0-2 goes through its folder: the script
//   runs in Contents/MacOS and sees "./<name>" as its path (the shell's $0), which leads to it from
//   there, as "$(dirname "$0")" and "../Resources" lead to what lies beside it; the whole path
//   could not be opened by it at all. Limits there: a relative argument meant for the opener's
//   working folder is read from Contents/MacOS, and PWD in its environment still names the
//   opener's folder (shells check it and set their own). A binary keeps the opener's working
//   folder at any depth: nothing opens it again by a path.
// - Success means the program's exec succeeded; the opener does not wait for it. Every failure is
//   one line that says what went wrong before it names the item (a link on the way is named, never
//   what it leads to), a long path shortened in the middle (MessageText.h): the caller keeps only
//   the first 4 KiB of it.
// - Anything else on the command line (a missing bundle, an option other than "--args" after the
//   bundle) is a usage error.
#pragma once

#include <string>
#include <vector>

namespace zorn::platform
{

// Runs the opener with the arguments after the program name. 0 once the program runs; otherwise
// 1 and one line of explanation in outMessage (no line feed: control bytes of a path or an
// Info.plist value are written "\xNN").
int RunAppOpener(const std::vector<std::string>& inArguments, std::string& outMessage);

} // namespace zorn::platform
