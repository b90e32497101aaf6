// What a process does to itself that the toolbox offers no portable call for: knowing its own id,
// holding its standard descriptors before it opens anything else, outliving a reader that closed
// its pipe, and letting go of its standard streams once its caller stops reading them.
#pragma once

#include <string>

namespace zorn::platform
{

// This process's id.
int CurrentProcessId();

// A descriptor for a standard stream that takes no data and gives none: /dev/null (read and
// write), or where that cannot be opened (a sandbox without it) an empty memory file sealed
// against every change (memfd_create, F_SEAL_*): a read gives end of file at once, a write fails
// at once (EPERM, no signal), and it is a regular file, not a folder, so that nothing else can be
// reached through it (fchdir and openat fail). inFlags: O_CLOEXEC or 0. -1 (errno set) when
// neither can be made. What a program started by this process gets on the standard numbers it is
// not given (ChildProcess.h, the process launcher).
int OpenNullStream(int inFlags);

// OpenNullStream's descriptor, or where neither can be made an O_PATH descriptor of the root
// folder, on which every read and write fails at once (EBADF), for this process's own standard
// numbers only: through that one openat and fchdir reach the whole tree, so it never goes to a
// program this process starts (IsPathOnlyDescriptor tells it). -1 (errno set) when none opens.
// Only system calls: safe in a child between fork and exec.
int OpenInertDescriptor(int inFlags);

// Whether inFd is an O_PATH descriptor (OpenInertDescriptor's last stand-in among them), which a
// started program must never inherit as a standard stream.
bool IsPathOnlyDescriptor(int inFd);

// Opens /dev/null (read and write, inherited across exec) on each of descriptors 0, 1 and 2 that
// is closed, as launchers and services may start a program. Called first thing in a program, it
// keeps the program's own pipes and files off those numbers, where a later write to a standard
// stream, or their move to /dev/null (DetachStandardStreams), would reach or replace them. Where
// /dev/null cannot be opened (a sandbox without it), the number gets OpenInertDescriptor's
// stand-in. False when a closed one could not be filled even so (no descriptor left to open): that
// number stays free, and the program should not go on.
bool FillClosedStandardDescriptors();

// This process's working folder as an absolute path (getcwd), or empty when it cannot be known
// (removed, or beyond PATH_MAX).
std::string CurrentWorkingFolder();

// Ignores SIGPIPE for the whole process: a write to a pipe or socket whose reader is gone then
// fails with EPIPE instead of ending the process. The programs the toolbox starts (ChildProcess.h,
// the process launcher) get every signal back at its default action.
void IgnoreBrokenPipes();

// Flushes every C stream, then puts /dev/null on descriptors 0, 2 and 1 (dup2; standard output
// last, so that a caller reading it sees its end only once all three are let go), so that later
// writes to the standard streams go nowhere and no file opened afterwards can take one of those
// numbers. The streams themselves stay open. Without /dev/null, OpenInertDescriptor's stand-in
// takes its place. False when neither could be opened or put in place (the descriptors then stay
// as they were, or partly replaced).
bool DetachStandardStreams();

} // namespace zorn::platform
