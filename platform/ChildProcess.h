// Starting helper programs of the desktop (dialog programs, xdg-open) and finding programs on PATH.
// The layers above use these so that no helper is ever run through a shell: a program is found by
// the POSIX rules and started with an argument vector, each argument passed as it stands.
//
// Choices and limits:
// - A child starts with standard input on /dev/null, standard output and standard error on the
//   given descriptors (standard output's is set first) or /dev/null, no other inherited
//   descriptor, an empty signal mask and every signal at its default action, so that what the
//   caller blocks or ignores does not leak into it. In a sandbox without /dev/null its stand-in is
//   an empty sealed memory file (OpenNullStream, ProcessSelf.h): reads give end of file, writes
//   fail at once, and nothing else is reached through it. Where neither can be had the program is
//   not started (the errno of /dev/null's open).
// - Searching PATH skips empty elements (which POSIX reads as the current folder): a helper is
//   never picked up from wherever the process happens to run.
// - A file qualifies when it is a regular file whose owner, group or other x bit allows the
//   effective user: the owner's bit when the effective user owns it, else the group's bit when its
//   group is the effective group, else the others' bit.
// - A program found in a folder held open (SpawnProgramAt) is started through that folder's
//   descriptor, its name never looked up by path again and never followed as a symbolic link. The
//   kernel starts a script (#! ...) only by a path its interpreter can open, which a descriptor the
//   program does not inherit cannot give (and one it inherited would stay open in it): a script is
//   then started by the path that shows it (the path is walked again, as any script's is), with
//   this process's working folder, as a binary is. Where no such path is given or it is longer
//   than the system takes (PATH_MAX), the child enters the folder held and starts "./<name>"
//   (never following a link at that name): the script's working folder is then its own folder,
//   and the interpreter is handed, and the script sees as its path, "./<name>", which leads to it
//   from there. Either way the interpreter opens the script again by that path, so what it runs
//   is the file under that name when it opens it.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zorn::platform
{

// The path of an executable: a name holding '/' is resolved (realpath) and checked; any other
// name is tried in each folder of PATH in order (candidates longer than 1,024 bytes are skipped).
// Empty when nothing qualifies.
std::string SearchExecutable(std::string_view inName);

struct SpawnSettings
{
    bool fNewSession = false;      // the child leads a new session (setsid)
    bool fNewProcessGroup = false; // the child leads a new process group, whose id is its pid
    int fStandardOutput = -1;      // the child's standard output; -1 for /dev/null
    int fStandardError = -1;       // the child's standard error; -1 for /dev/null
    // What the standard numbers not given are put on: a descriptor of the caller's that
    // OpenNullStream gave; -1: one is opened for the start.
    int fNullStream = -1;
};

// Starts inProgram (a path) with inArguments after argv[0], in this process's environment.
// The child's pid once the program runs (its exec succeeded), or -1 when it could not be started,
// with the reason as an errno value in outError when given.
pid_t SpawnProgram(const std::string& inProgram, const std::vector<std::string>& inArguments,
                   const SpawnSettings& inSettings, int* outError = nullptr);

// Whether inName in the folder open at inFolder is a regular file (not a symbolic link) that
// qualifies as executable (above).
bool IsExecutableFileAt(int inFolder, const std::string& inName);

// Starts the program inName in the folder open at inFolder (above), with inShownPath as argv[0]
// (a script: its path, when it fits) and inArguments after it, as SpawnProgram does otherwise.
// ELOOP when inName is a symbolic link.
pid_t SpawnProgramAt(int inFolder, const std::string& inName, const std::string& inShownPath,
                     const std::vector<std::string>& inArguments, const SpawnSettings& inSettings,
                     int* outError = nullptr);

// Waits for a child of this process to end and reaps it (interruptions are retried). Its wait
// status, or -1 when it is no child of this process.
int WaitForChild(pid_t inPid);

// Reaps the child on a thread of its own once it ends, so that a program started and not waited
// for leaves no zombie.
void ReapChildInBackground(pid_t inPid);

} // namespace zorn::platform
