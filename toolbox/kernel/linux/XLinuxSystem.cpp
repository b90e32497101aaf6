// Linux back end of the kernel, its only folder that calls the system: portable kernel files use
// the C and C++ libraries and ICU only; system calls, /proc, glibc extensions and ABI calls live here.

#include "toolbox/kernel/linux/XLinuxSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <malloc.h>
#include <pwd.h>
#include <set>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace zorn
{

void XLinuxSystem::Random(void* outBuffer, size_t inCount)
{
    // getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from where the last call stopped until every byte is filled.
    auto* bytes = static_cast<unsigned char*>(outBuffer);
    while (inCount > 0)
    {
        // Blocks only until the kernel's pool is first initialised, early at boot.
        ssize_t count = ::getrandom(bytes, inCount, 0);
        if (count < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            // Any failure other than EINTR writes the errno value to standard error and ends the
            // process; the function never returns with an unfilled buffer.
            std::fprintf(stderr, "zorn: getrandom failed (errno %d)\n", errno);
            std::abort();
        }
        bytes += count;
        inCount -= static_cast<size_t>(count);
    }
}

int32_t XLinuxSystem::GetConfiguredProcessorCount()
{
    // sysconf answers -1 on failure, and that or 0 or 1 gives 1; a count above INT32_MAX is
    // clamped.
    long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    return configured < 2 ? 1 : static_cast<int32_t>(std::min<long>(configured, INT32_MAX));
}

size_t XLinuxSystem::GetPageSize()
{
    long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 when it cannot say, and then 4096 is used.
    return pageSize > 0 ? static_cast<size_t>(pageSize) : 4096;
}

void* XLinuxSystem::MapMemory(size_t inSize, const void* inAddress)
{
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (inAddress != nullptr)
    {
        // Never MAP_FIXED: that would silently replace whatever is mapped there.
        flags |= MAP_FIXED_NOREPLACE;
    }
    void* block = ::mmap(const_cast<void*>(inAddress), inSize, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (block == MAP_FAILED)
    {
        return nullptr;
    }
    if (inAddress != nullptr && block != inAddress)
    {
        // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a mere hint.
        ::munmap(block, inSize);
        return nullptr;
    }
    return block;
}

bool XLinuxSystem::UnmapMemory(void* inAddress, size_t inSize)
{
    // Succeeds only when the whole range could be unmapped; inSize is rounded up to whole pages by
    // the kernel.
    return ::munmap(inAddress, inSize) == 0;
}

size_t XLinuxSystem::GetMallocBlockSize(const void* inBlock)
{
    // The usable size may exceed the size that was asked of malloc; the block must come from
    // glibc's malloc.
    return ::malloc_usable_size(const_cast<void*>(inBlock));
}

bool XLinuxSystem::Demangle(const char* inSymbol, std::string& outName)
{
    int status = 0;
    // With a null buffer, __cxa_demangle allocates the result with malloc, so it is released with
    // free whether or not demangling worked.
    char* demangled = abi::__cxa_demangle(inSymbol, nullptr, nullptr, &status);
    bool done = status == 0 && demangled != nullptr;
    if (done)
    {
        outName = demangled;
    }
    std::free(demangled);
    return done;
}

std::string XLinuxSystem::GetErrnoText(int inErrno)
{
    char buffer[1024];
    // GNU strerror_r: always returns a text, which may or may not be in the buffer.
    return ::strerror_r(inErrno, buffer, sizeof(buffer));
}

bool XLinuxSystem::IsDebuggerAttached()
{
    // The TracerPid field is the process ID of a tracing process, or 0 when none traces this one;
    // a missing file or field counts as no debugger.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("TracerPid:", 0) == 0)
        {
            // The value starts right after the ten characters of "TracerPid:"; strtol skips the
            // blanks before it.
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
        }
    }
    return false;
}

void XLinuxSystem::BreakIntoDebugger()
{
    ::raise(SIGTRAP);
}

void XLinuxSystem::FutexWait(std::atomic<uint32_t>* inWord, uint32_t inExpected)
{
    // The pointer cast needs the atomic to have the layout of a plain 32-bit word.
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(inWord), FUTEX_WAIT_PRIVATE, inExpected, nullptr,
              nullptr, 0);
}

void XLinuxSystem::FutexWake(std::atomic<uint32_t>* inWord, int inCount)
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(inWord), FUTEX_WAKE_PRIVATE, inCount, nullptr, nullptr,
              0);
}

bool XLinuxSystem::RegisterProcessWideBarrier()
{
    // Registration must happen before the expedited private barrier is allowed; it answers false
    // on kernels without membarrier.
    return ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void XLinuxSystem::ProcessWideBarrier()
{
    if (::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
    {
        return;
    }
    // Refused only without registration, which a process made by fork may lack: registered again,
    // or else the slower barrier over the whole system, which needs none.
    if (RegisterProcessWideBarrier() &&
        ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
    {
        return;
    }
    ::syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0);
}

void XLinuxSystem::GetLocalTime(std::time_t inTime, std::tm& outLocal)
{
    // When the time cannot be converted, a zeroed struct is returned instead of leaving outLocal
    // partly written.
    if (::localtime_r(&inTime, &outLocal) == nullptr)
    {
        outLocal = std::tm{};
    }
}

// ---- Clocks ----

double XLinuxSystem::GetUptime()
{
    timespec now;
    // CLOCK_BOOTTIME keeps counting while the system is suspended; -1 marks a failed read.
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
    {
        return -1;
    }
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

uint64_t XLinuxSystem::GetMonotonicNanoseconds()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // CLOCK_MONOTONIC stops during suspend, unlike GetUptime's clock; seconds are scaled to
    // nanoseconds before the fraction is added.
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

void XLinuxSystem::Sleep(int32_t inMilliseconds)
{
    if (inMilliseconds <= 0)
    {
        return;
    }
    // 1500 ms gives 1 second and 500000000 nanoseconds.
    timespec wanted{inMilliseconds / 1000, static_cast<long>(inMilliseconds % 1000) * 1000000};
    timespec left;
    // A signal ends nanosleep early with the time left, which becomes the next request, so the
    // total sleep stays close to the one asked.
    while (::nanosleep(&wanted, &left) != 0 && errno == EINTR)
    {
        wanted = left;
    }
}

// ---- OS and machine ----

namespace
{

// A whole small file of /proc, /sys or /etc (those report a size of 0, so read to the end).
bool ReadTextFile(const char* inPath, std::string& outText)
{
    // O_CLOEXEC keeps the descriptor from leaking into programs started with exec.
    int file = ::open(inPath, O_RDONLY | O_CLOEXEC);
    if (file < 0)
    {
        return false;
    }
    outText.clear();
    char buffer[4096];
    ssize_t count;
    // Reading stops after 4 MiB, and the answer is then false because count is still positive.
    constexpr size_t kMaxSize = 4 << 20;
    while ((count = ::read(file, buffer, sizeof(buffer))) != 0)
    {
        if (count < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            break;
        }
        outText.append(buffer, static_cast<size_t>(count));
        if (outText.size() > kMaxSize)
        {
            break;
        }
    }
    ::close(file);
    // True only when the read reached the end of the file; a read error or the size limit leaves
    // count non-zero and the text partial.
    return count == 0;
}

bool IsBlank(char inChar)
{
    // The same six blanks that the C locale's isspace reports, tested without any locale.
    return inChar == ' ' || inChar == '\t' || inChar == '\r' || inChar == '\n' || inChar == '\v' ||
           inChar == '\f';
}

std::string_view Trim(std::string_view inText)
{
    while (!inText.empty() && IsBlank(inText.front()))
    {
        inText.remove_prefix(1);
    }
    while (!inText.empty() && IsBlank(inText.back()))
    {
        inText.remove_suffix(1);
    }
    return inText;
}

// Calls inVisit(line) for each line of the text, without its newline, until it returns false.
template <typename Visit>
void ForEachLine(std::string_view inText, Visit inVisit)
{
    // The last line is visited even without a newline, and a trailing newline adds no empty line;
    // empty lines in between are visited as empty.
    while (!inText.empty())
    {
        size_t end = inText.find('\n');
        if (!inVisit(inText.substr(0, end)))
        {
            return;
        }
        inText = end == std::string_view::npos ? std::string_view() : inText.substr(end + 1);
    }
}

// A "key : value" line of /proc/cpuinfo: whether its key is inKey, with the value.
bool CPUInfoField(std::string_view inLine, std::string_view inKey, std::string_view& outValue)
{
    size_t colon = inLine.find(':');
    // The key is trimmed, so "model name\t: X" matches "model name" with value "X".
    if (colon == std::string_view::npos || Trim(inLine.substr(0, colon)) != inKey)
    {
        return false;
    }
    outValue = Trim(inLine.substr(colon + 1));
    return true;
}

bool ReadPasswordEntry(uid_t inUser, std::string& outLoginName, std::string& outGecos)
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry;
    passwd* found = nullptr;
    int error;
    // On ERANGE the buffer doubles and the look-up is tried again, up to 1 MiB; past that, the
    // ERANGE error makes the function answer false.
    while ((error = ::getpwuid_r(inUser, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
    {
        buffer.resize(buffer.size() * 2);
    }
    // No error with a null result means the user has no password entry.
    if (error != 0 || found == nullptr)
    {
        return false;
    }
    outLoginName = entry.pw_name != nullptr ? entry.pw_name : "";
    outGecos = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
    return true;
}

} // namespace

bool XLinuxSystem::GetKernelName(std::string& outName, std::string& outRelease, std::string& outVersion)
{
    utsname names;
    if (::uname(&names) != 0)
    {
        return false;
    }
    outName = names.sysname;
    outRelease = names.release;
    outVersion = names.version;
    return true;
}

std::string XLinuxSystem::GetOSPrettyName()
{
    std::string text;
    // The first file that can be read is used even if it lacks the key, which then yields an empty
    // name.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
    {
        if (ReadTextFile(path, text))
        {
            return ParseOSReleaseValue(text, "PRETTY_NAME");
        }
    }
    return {};
}

bool XLinuxSystem::GetProductName(std::string& outName)
{
    std::string text;
    // The DMI file exists only where firmware reports one; a blank name counts as none.
    if (!ReadTextFile("/sys/class/dmi/id/product_name", text) || Trim(text).empty())
    {
        return false;
    }
    outName = Trim(text);
    return true;
}

std::string XLinuxSystem::ReadCPUInfo()
{
    std::string text;
    // A failed read leaves the text empty or partial, and that text is returned as it stands.
    ReadTextFile("/proc/cpuinfo", text);
    return text;
}

std::string XLinuxSystem::ParseOSReleaseValue(std::string_view inText, std::string_view inKey)
{
    std::string value;
    ForEachLine(inText,
                [&](std::string_view inLine)
                {
                    inLine = Trim(inLine);
                    // The key must be followed directly by "=", so a key that is a prefix of a
                    // longer one, such as NAME of PRETTY_NAME, does not match.
                    if (inLine.size() <= inKey.size() || inLine.substr(0, inKey.size()) != inKey ||
                        inLine[inKey.size()] != '=')
                    {
                        return true;
                    }
                    std::string_view raw = inLine.substr(inKey.size() + 1);
                    value.clear();
                    // Single-quoted values are taken literally; double-quoted ones drop each
                    // backslash and keep the next character, so "A \"B\"" gives A "B". The first
                    // matching line ends the walk.
                    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'')
                    {
                        value = raw.substr(1, raw.size() - 2);
                    }
                    else if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
                    {
                        raw = raw.substr(1, raw.size() - 2);
                        for (size_t i = 0; i < raw.size(); ++i)
                        {
                            if (raw[i] == '\\' && i + 1 < raw.size())
                            {
                                ++i;
                            }
                            value += raw[i];
                        }
                    }
                    else
                    {
                        value = raw;
                    }
                    return false;
                });
    return value;
}

std::string XLinuxSystem::ParseCPUModelName(std::string_view inText)
{
    std::string name;
    ForEachLine(inText,
                [&](std::string_view inLine)
                {
                    std::string_view value;
                    if (CPUInfoField(inLine, "model name", value))
                    {
                        name = value;
                        return false;
                    }
                    return true;
                });
    return name;
}

int32_t XLinuxSystem::CountPhysicalCores(std::string_view inText)
{
    // Each core is a pair of physical id and core id, so hyperthreads of one core, which repeat
    // the pair, are counted once: two blocks with physical id 0 and core id 0 give 1.
    std::set<std::pair<std::string, std::string>> cores;
    std::string package;
    std::string core;
    auto endOfProcessor = [&]
    {
        if (!core.empty())
        {
            cores.emplace(package, core);
        }
        package.clear();
        core.clear();
    };
    ForEachLine(inText,
                [&](std::string_view inLine)
                {
                    std::string_view value;
                    // A blank line ends one processor's block in /proc/cpuinfo; a block without
                    // "core id" is not counted.
                    if (Trim(inLine).empty())
                    {
                        endOfProcessor();
                    }
                    else if (CPUInfoField(inLine, "physical id", value))
                    {
                        package = value;
                    }
                    else if (CPUInfoField(inLine, "core id", value))
                    {
                        core = value;
                    }
                    return true;
                });
    endOfProcessor();
    return static_cast<int32_t>(std::min<size_t>(cores.size(), INT32_MAX));
}

char XLinuxSystem::ParseProcessState(std::string_view inStatLine)
{
    // The command name in parentheses may itself hold ")" or blanks, so the last ")" marks its
    // end.
    size_t close = inStatLine.rfind(')');
    if (close == std::string_view::npos)
    {
        return 0;
    }
    std::string_view rest = inStatLine.substr(close + 1);
    // ") S ...": one blank, then the state letter, then a blank or the end.
    if (rest.size() < 2 || rest[0] != ' ' || IsBlank(rest[1]) || (rest.size() > 2 && rest[2] != ' '))
    {
        return 0;
    }
    return rest[1];
}

bool XLinuxSystem::ParseProcessStartTime(std::string_view inStatLine, uint64_t& outTicks)
{
    if (ParseProcessState(inStatLine) == 0)
    {
        return false;
    }
    // After ')': the state (field 3) and then one blank-separated field after another, up to 22.
    std::string_view rest = inStatLine.substr(inStatLine.rfind(')') + 1);
    // Field 22 of the stat line is the start time in clock ticks since boot. Each pass steps past
    // one blank: the first turns ") S ..." into "S ..." (field 3), and the twentieth pass reaches
    // field 22.
    constexpr int kFieldsToStart = 22 - 3;
    for (int field = 0; field <= kFieldsToStart; ++field)
    {
        const size_t blank = rest.find(' ');
        if (blank == std::string_view::npos || blank + 1 >= rest.size())
        {
            return false;
        }
        rest.remove_prefix(blank + 1);
    }
    const std::string_view digits = rest.substr(0, rest.find_first_of(" \n"));
    uint64_t ticks = 0;
    // At most 19 digits, so the value cannot pass the 64-bit range while it is built.
    if (digits.empty() || digits.size() > 19)
    {
        return false;
    }
    for (char digit : digits)
    {
        if (digit < '0' || digit > '9')
        {
            return false;
        }
        ticks = ticks * 10 + static_cast<uint64_t>(digit - '0');
    }
    outTicks = ticks;
    return true;
}

// ---- Processes ----

void XLinuxSystem::AppendProcessIDs(std::vector<int32_t>& ioPIDs)
{
    DIR* folder = ::opendir("/proc");
    if (folder == nullptr)
    {
        return;
    }
    while (dirent* entry = ::readdir(folder))
    {
        const char* name = entry->d_name;
        // Only names starting with 1 to 9 can be process IDs, which skips ".", "..", "self" and
        // other entries.
        if (*name < '1' || *name > '9')
        {
            continue;
        }
        char* end = nullptr;
        long pid = std::strtol(name, &end, 10);
        // The whole name must be digits, and the ID must fit an int32_t.
        if (*end == 0 && pid > 0 && pid <= INT32_MAX)
        {
            ioPIDs.push_back(static_cast<int32_t>(pid));
        }
    }
    ::closedir(folder);
}

bool XLinuxSystem::GetProcessName(int32_t inPID, std::string& outName)
{
    std::string text;
    std::string path = "/proc/" + std::to_string(inPID) + "/comm";
    if (inPID <= 0 || !ReadTextFile(path.c_str(), text))
    {
        return false;
    }
    // The kernel ends the comm text with a newline, which is removed.
    if (!text.empty() && text.back() == '\n')
    {
        text.pop_back();
    }
    outName = std::move(text);
    return true;
}

bool XLinuxSystem::GetProcessPath(int32_t inPID, std::string& outPath)
{
    if (inPID <= 0)
    {
        return false;
    }
    std::string link = "/proc/" + std::to_string(inPID) + "/exe";
    std::string target(PATH_MAX, '\0');
    // readlink does not end the text with a NUL, and a result that fills the whole buffer may be
    // cut short, so that case answers false.
    ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size())
    {
        return false;
    }
    target.resize(static_cast<size_t>(length));
    outPath = std::move(target);
    return true;
}

bool XLinuxSystem::KillProcess(int32_t inPID)
{
    // Never 0 or a negative number: those would reach a whole process group.
    return inPID > 0 && ::kill(inPID, SIGKILL) == 0;
}

bool XLinuxSystem::WaitForProcess(int32_t inPID, int32_t inTimeout, int32_t* outReason)
{
    siginfo_t info{};
    // A negative timeout blocks until the child exits; any other value asks once with WNOHANG and
    // does not block. A successful wait reaps the child.
    int options = WEXITED | (inTimeout < 0 ? 0 : WNOHANG);
    int result;
    do
    {
        result = ::waitid(P_PID, static_cast<id_t>(inPID), &info, options);
    } while (result != 0 && errno == EINTR);
    // With WNOHANG and no exited child, waitid succeeds but leaves si_pid at 0, which the zeroed
    // info makes detectable; that case sets reason 2, and ECHILD (no such child of this process)
    // sets reason 1.
    if (result == 0 && info.si_pid == inPID)
    {
        return true;
    }
    if (outReason != nullptr)
    {
        if (result == 0)
        {
            *outReason = 2;
        }
        else if (errno == ECHILD)
        {
            *outReason = 1;
        }
    }
    return false;
}

bool XLinuxSystem::IsProcessZombie(int32_t inPID)
{
    std::string line;
    std::string path = "/proc/" + std::to_string(inPID) + "/stat";
    return inPID > 0 && ReadTextFile(path.c_str(), line) && ParseProcessState(line) == 'Z';
}

bool XLinuxSystem::GetProcessStartTime(int32_t inPID, uint64_t& outTicks)
{
    std::string line;
    std::string path = "/proc/" + std::to_string(inPID) + "/stat";
    return inPID > 0 && ReadTextFile(path.c_str(), line) && ParseProcessStartTime(line, outTicks);
}

// ---- Identity of this system ----

namespace
{

// The first line of a small text file, without blanks around it; empty when it cannot be read.
std::string FirstLineOf(const char* inPath)
{
    std::string text;
    if (!ReadTextFile(inPath, text))
    {
        return {};
    }
    // Only the first line is kept, trimmed; an unreadable file gives an empty text.
    return std::string(Trim(std::string_view(text).substr(0, text.find('\n'))));
}

} // namespace

std::string XLinuxSystem::GetBootID()
{
    // The kernel makes a new boot ID at each boot.
    return FirstLineOf("/proc/sys/kernel/random/boot_id");
}

std::string XLinuxSystem::GetMachineID()
{
    std::string id = FirstLineOf("/etc/machine-id");
    // The second path is read only when the first gives an empty line.
    return id.empty() ? FirstLineOf("/var/lib/dbus/machine-id") : id;
}

uint64_t XLinuxSystem::GetPidNamespaceID()
{
    struct stat status = {};
    // The inode number of the namespace link identifies the PID namespace; 0 stands for a failed
    // stat.
    return ::stat("/proc/self/ns/pid", &status) == 0 ? static_cast<uint64_t>(status.st_ino) : 0;
}

// ---- Users and host ----

bool XLinuxSystem::GetHostName(std::string& outName)
{
    // The array is zeroed and one byte is held back from gethostname, so the name always ends with
    // a NUL even when it is cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0)
    {
        return false;
    }
    outName = name;
    return true;
}

bool XLinuxSystem::GetLoginUserFullName(std::string& outName)
{
    std::string login;
    std::string gecos;
    if (!ReadPasswordEntry(::getuid(), login, gecos))
    {
        return false;
    }
    // The full name is the first comma-separated field of GECOS; an empty one falls back to the
    // login name. The real user ID is used, not the effective one.
    std::string_view fullName = Trim(std::string_view(gecos).substr(0, gecos.find(',')));
    outName = fullName.empty() ? login : std::string(fullName);
    return true;
}

bool XLinuxSystem::GetEffectiveUserName(std::string& outName)
{
    std::string gecos;
    // Reads the entry of the effective user ID and keeps only the login name.
    return ReadPasswordEntry(::geteuid(), outName, gecos);
}

void XLinuxSystem::Beep()
{
    // O_NOCTTY keeps the open from making /dev/tty the controlling terminal; a process without a
    // terminal fails the open, and nothing is written.
    int terminal = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal >= 0)
    {
        [[maybe_unused]] ssize_t written = ::write(terminal, "\a", 1);
        ::close(terminal);
    }
}

} // namespace zorn
