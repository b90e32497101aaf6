// Linux back end: libsystemd's sd-bus functions, loaded on first use (see the header).
#include "toolbox/process/linux/XLinuxSdBus.h"

#include <dlfcn.h>

namespace zorn
{

namespace
{

template <typename Function>
bool Bind(void* inLibrary, const char* inName, Function& outFunction)
{
    outFunction = reinterpret_cast<Function>(::dlsym(inLibrary, inName));
    return outFunction != nullptr;
}

// The loaded library's functions, or null.
const XLinuxSdBus* Load()
{
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        return nullptr;
    }
    static XLinuxSdBus sFunctions;
    XLinuxSdBus& f = sFunctions;
    const bool bound =
        Bind(library, "sd_bus_open_system", f.fOpenSystem) &&
        Bind(library, "sd_bus_flush_close_unref", f.fFlushCloseUnref) &&
        Bind(library, "sd_bus_call_method", f.fCallMethod) &&
        Bind(library, "sd_bus_match_signal", f.fMatchSignal) &&
        Bind(library, "sd_bus_slot_unref", f.fSlotUnref) &&
        Bind(library, "sd_bus_message_read", f.fMessageRead) &&
        Bind(library, "sd_bus_message_unref", f.fMessageUnref) &&
        Bind(library, "sd_bus_error_free", f.fErrorFree) && Bind(library, "sd_bus_process", f.fProcess) &&
        Bind(library, "sd_bus_get_timeout", f.fGetTimeout) &&
        Bind(library, "sd_bus_get_events", f.fGetEvents) && Bind(library, "sd_bus_get_fd", f.fGetFd);
    if (!bound)
    {
        ::dlclose(library);
        return nullptr;
    }
    // Kept loaded: a bus, a slot or a message may outlive any one user.
    return &sFunctions;
}

} // namespace

const XLinuxSdBus* XLinuxSdBus::Get()
{
    static const XLinuxSdBus* const sLoaded = Load();
    return sLoaded;
}

} // namespace zorn
