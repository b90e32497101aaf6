// Feeds arbitrary bytes to the reader of staging markers (the files beside staging items that say
// which process made them). A text it accepts is exactly what the writer makes of what it read,
// so nothing a reader accepts can mean two things; and the judgement of its owner never fails.
#include "toolbox/files/linux/XLinuxStaging.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using zorn::XLinuxStaging;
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
    // Another boot and another namespace: judged without asking the system about the pid.
    owner.fBoot = "fuzz-boot";
    owner.fMachine = "fuzz-machine";
    if (XLinuxStaging::IsOwnerGone(owner))
    {
        __builtin_trap();
    }
    return 0;
}
