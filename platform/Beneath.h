// OpenBeneath: an item below a folder held open, reached without following any symbolic link and
// without leaving that folder, for a process that reads a tree somebody else may change while it
// reads (a bundle that another user owns, read by a process of root) and must never be led out of
// it, nor made to wait by what it finds there.
//
// Choices and limits:
// - The path is opened in one step with openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
//   RESOLVE_NO_MAGICLINKS); where the kernel has no openat2 (ENOSYS), one component after the
//   other, each opened with O_NOFOLLOW relative to the one before. Either way a symbolic link
//   anywhere on the path, the last component included, fails with ELOOP, and the caller learns
//   which component it was. A link that would stay inside the folder is refused as well: what is
//   reached is always the item under that name. With O_PATH (and without O_DIRECTORY) a final
//   link is opened itself, as O_PATH | O_NOFOLLOW always does: the caller sees it with fstat.
// - Paths are relative and plain: no empty, "." or ".." component, no NUL (EINVAL).
// - It uses the C library only, so it works before main.
#pragma once

#include <string>
#include <string_view>

namespace zorn::platform
{

// Opens inRelative ("a/b/c") below the folder open at inRoot with inFlags (O_CLOEXEC and
// O_NOFOLLOW added). The new descriptor, or -1 with errno set: ELOOP when a component is a
// symbolic link, whose path relative to inRoot ("a/b") then goes to outLinked when given.
int OpenBeneath(int inRoot, std::string_view inRelative, int inFlags, std::string* outLinked = nullptr);

// Tests: with false, paths are opened one component after the other, as on a kernel without
// openat2.
void SetOpenBeneathUsesOpenat2ForTests(bool inUse);

} // namespace zorn::platform
