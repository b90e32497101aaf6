// Feeds arbitrary bytes to the reader of staging markers (the files beside staging items that say
// which process made them, and what the clean-up must know once it is gone: an exchange under
// way, an item to keep, a disposal). A text it accepts is exactly what the writer makes of what it
// read, so nothing a reader accepts can mean two things; every name its journal gives is one
// component; and the judgement of its owner never fails.
#include "toolbox/files/linux/XLinuxStaging.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace
{

bool IsOneComponent(const std::string& inName)
{
    return !inName.empty() && inName.size() <= NAME_MAX && inName != "." && inName != ".." &&
           inName.find('/') == std::string::npos && inName.find('\0') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using zorn::XLinuxStaging;
    using Move = XLinuxStaging::Move;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    XLinuxStaging::Owner owner;
    if (!XLinuxStaging::ParseMarker(text, owner))
    {
        return 0;
    }
    if (XLinuxStaging::FormatMarker(owner) != text || owner.fPid <= 0)
    {
        __builtin_trap();
    }
    // One record at most; every name it gives is one component (an exchange's other item and a
    // replacement's suffix may be absent), so that acting on it never leaves the marker's folder;
    // a disposal is of the marker's own item.
    if (owner.fJournal.size() > 1)
    {
        __builtin_trap();
    }
    for (const Move& move : owner.fJournal)
    {
        const bool fromKnown = move.fKind != Move::Kind::kExchange || !move.fFrom.empty();
        const bool toKnown = move.fKind != Move::Kind::kReplace || !move.fTo.empty();
        if ((fromKnown && !IsOneComponent(move.fFrom)) || (toKnown && !IsOneComponent(move.fTo)) ||
            (move.fKind == Move::Kind::kDispose && move.fFrom != owner.fItem))
        {
            __builtin_trap();
        }
    }
    // Another boot and another namespace: judged without asking the system about the pid.
    owner.fBoot = "fuzz-boot";
    owner.fMachine = "fuzz-machine";
    if (XLinuxStaging::IsOwnerGone(owner))
    {
        __builtin_trap();
    }
    return 0;
}
