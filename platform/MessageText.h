// The text of one-line messages that name items (a bundle's files, the program the opener starts),
// for readers that keep only the first few KiB of a message: the opener's caller keeps 4 KiB of
// its standard error.
//
// Choices and limits:
// - A message puts what went wrong first and the item last ("cannot start (Exec format error):
//   <path>"), so that a reader that cuts it short loses the end of a path, never the cause.
// - Control bytes (from a path or a property-list value) are written "\xNN", so a message stays
//   one line; other bytes are kept as they are (a path keeps its bytes, valid UTF-8 or not).
// - A path whose shown form is longer than kMaxShownPath bytes is shortened in the middle: its
//   first and last kShownPathEnd bytes (as shown, never cutting a "\xNN" or a UTF-8 sequence)
//   stay, around "[...<n> bytes...]", n the bytes of the path left out. A message holds one such
//   path, so it stays well under 4 KiB, however deep the item lies.
// - The marker's bytes may stand in a real name too: it tells a reader what was left out, not a
//   path to use.
// - It uses the C library only, so it works before main.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorn::platform
{

inline constexpr size_t kMaxShownPath = 1024;
inline constexpr size_t kShownPathEnd = 480;
static_assert(2 * kShownPathEnd < kMaxShownPath, "a shortened path leaves something out");

// inText with its control bytes written "\xNN".
std::string OneLine(std::string_view inText);

// inPath as a message shows it: on one line, shortened in the middle past kMaxShownPath bytes.
std::string ShownPath(std::string_view inPath);

// "<inWhat>: <path shown>": a check's failure, the item last.
std::string ItemMessage(std::string_view inWhat, std::string_view inPath);

// "<inWhat> (<the system's text for inErrno>): <path shown>": a failed call, the cause before the
// item.
std::string FailureMessage(std::string_view inWhat, int inErrno, std::string_view inPath);

} // namespace zorn::platform
