// Sandboxes that a test makes for a child process between its fork and its exec, as some
// services and containers start programs: /dev hidden (no /dev/null), memfd_create refused. Each
// uses system calls only, so it is safe in the child of a process with threads; each returns
// whether it was made, and a child that cannot have it should _exit(kSandboxUnavailable), which
// the test reads as "skip".
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

namespace zorn::test
{

// The exit status of a child whose sandbox could not be made.
constexpr int kSandboxUnavailable = 77;

// Puts the empty folder inEmptyFolder over /dev in a mount namespace of this process's own (root
// only), so that /dev/null and every other device cannot be opened by path.
inline bool HideDevices(const char* inEmptyFolder)
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(inEmptyFolder, "/dev", nullptr, MS_BIND, nullptr) == 0;
}

// Makes memfd_create fail with ENOSYS in this process and all it starts (a seccomp filter, as a
// strict sandbox's), everything else allowed.
inline bool RefuseMemoryFiles()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace zorn::test
