// Linux back end: the sd-bus functions of the sleep notifier, from libsystemd loaded on first use.
//
// libsystemd brings six libraries of its own (gcrypt, the three compressors, capabilities, GPG
// errors), and linking it maps and relocates all seven in every process before main, for a bus
// connection that only a sleep notifier makes, on its own thread. The toolbox therefore does not
// link it: Get loads it the first time (dlopen, local symbols), binds the functions below and keeps
// the library for the life of the process.
//
// Choices and limits:
// - The types and prototypes are libsystemd's own header's; the functions are called through
//   pointers of those types (the two variadic ones included).
// - A library that cannot be loaded, or that lacks one of the functions, makes Get answer null
//   every time: the caller then has no bus, as on a machine without a system bus.
// - Get may be called from any thread; concurrent first callers wait for one loading.
#pragma once

#include <systemd/sd-bus.h>

namespace zorn
{

struct XLinuxSdBus
{
    decltype(&::sd_bus_open_system) fOpenSystem = nullptr;
    decltype(&::sd_bus_flush_close_unref) fFlushCloseUnref = nullptr;
    decltype(&::sd_bus_call_method) fCallMethod = nullptr;
    decltype(&::sd_bus_match_signal) fMatchSignal = nullptr;
    decltype(&::sd_bus_slot_unref) fSlotUnref = nullptr;
    decltype(&::sd_bus_message_read) fMessageRead = nullptr;
    decltype(&::sd_bus_message_unref) fMessageUnref = nullptr;
    decltype(&::sd_bus_error_free) fErrorFree = nullptr;
    decltype(&::sd_bus_process) fProcess = nullptr;
    decltype(&::sd_bus_get_timeout) fGetTimeout = nullptr;
    decltype(&::sd_bus_get_events) fGetEvents = nullptr;
    decltype(&::sd_bus_get_fd) fGetFd = nullptr;

    // The functions, libsystemd loaded by the first call; null when it cannot be had.
    static const XLinuxSdBus* Get();
};

} // namespace zorn
