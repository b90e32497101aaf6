// Feeds arbitrary bytes to the reader of staging markers (the files beside staging items that say
// which process made them, and which move entry by entry was under way). A text it accepts is
// exactly what the writer makes of what it read, so nothing a reader accepts can mean two things;
// every name its journal gives is one component, so that going on with a move never leaves the
// marker's folder; and the judgement of its owner never fails.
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
    for (size_t index = 0; index < owner.fJournal.size(); ++index)
    {
        const Move& move = owner.fJournal[index];
        const bool last = index + 1 == owner.fJournal.size();
        const bool done = !move.fPhases.empty() && move.fPhases.back() == Move::Phase::kDone;
        const bool fromKnown = move.fKind == Move::Kind::kMove || !move.fFrom.empty();
        // Names of one component; a move is of the marker's own item; only the last record may be
        // under way.
        if (!IsOneComponent(move.fTo) || (fromKnown && !IsOneComponent(move.fFrom)) ||
            (move.fKind == Move::Kind::kMove && move.fFrom != owner.fItem) || (!last && !done))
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
