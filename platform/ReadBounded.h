// ReadBounded: the whole content of a file open at a descriptor, read within a limit, for readers
// of files that somebody else may have made as large as they like, or make grow while they read.
//
// Choices and limits:
// - A size larger than the limit, as fstat gives it, is refused before anything is read; a file
//   that grows past the limit while it is read is refused once one byte more than the limit has
//   come: never more than the limit and one byte are held.
// - The buffer grows from the size fstat gives (at least 4 KiB) by doubling, up to that bound, so
//   a file that says it is small costs no more than it holds.
// - It does not look at what kind of item the descriptor holds: callers that want a regular file
//   check that first (a FIFO opened without blocking reads as empty).
// - It uses the C library only, so it works before main.
#pragma once

#include <cstddef>
#include <string>

namespace zorn::platform
{

// Reads what the descriptor inFd holds, from its position, into outBytes: 0; EFBIG when it holds
// more than inMaxSize bytes; else the errno of the failed fstat or read. outBytes is empty but on
// success.
int ReadBounded(int inFd, size_t inMaxSize, std::string& outBytes);

} // namespace zorn::platform
