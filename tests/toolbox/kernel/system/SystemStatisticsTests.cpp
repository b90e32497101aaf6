// VSystem's memory figures, processor and network use and inventories, against what the system's
// own tools (free, /proc/stat, ip, findmnt) report at the same moment, and in namespaces of their
// own: a tmpfs and a loop-mounted ext2 image, and a veth pair between two network namespaces.
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VJSONValue.h"
#include "toolbox/kernel/linux/XLinuxSystemInfo.h"
#include "toolbox/kernel/strings/VString.h"
#include "toolbox/kernel/system/VSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zorn
{
namespace
{

std::string CommandOutput(const std::string& inCommand)
{
    std::string output;
    if (FILE* pipe = ::popen(inCommand.c_str(), "r"))
    {
        char buffer[4096];
        size_t count;
        while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        {
            output.append(buffer, count);
        }
        ::pclose(pipe);
    }
    return output;
}

VJSONValue ParseJSON(const std::string& inText)
{
    VJSONValue value;
    value.ParseFromString(VString(inText.c_str()));
    return value;
}

std::vector<VJSONValue> Elements(const VJSONValue& inArray)
{
    std::vector<VJSONValue> values;
    if (inArray.GetArray() != nullptr)
    {
        inArray.GetArray()->GetValues(values);
    }
    return values;
}

std::string Text(const VJSONValue& inObject, const char* inName)
{
    VString text;
    inObject.GetProperty(VString(inName)).GetString(text);
    return to_string(text);
}

double Number(const VJSONValue& inObject, const char* inName)
{
    return inObject.GetProperty(VString(inName)).GetNumber();
}

// Burns processor time on this thread for inMilliseconds of wall time.
void Spin(int inMilliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(inMilliseconds);
    volatile uint64_t sink = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        for (int i = 0; i < 10000; ++i)
        {
            sink = sink + static_cast<uint64_t>(i);
        }
    }
}

// Runs inBody in a child process (which may change its namespaces without touching the machine's)
// and returns what it reports: empty when all went well, "SKIP: why" when it could not be tried,
// else the faults found.
std::string RunInChild(const std::function<std::string()>& inBody)
{
    int channel[2];
    if (::pipe(channel) != 0)
    {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(channel[0]);
        const std::string report = inBody();
        [[maybe_unused]] ssize_t written = ::write(channel[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(channel[0], buffer, sizeof(buffer))) != 0)
    {
        if (count < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            break;
        }
        report.append(buffer, static_cast<size_t>(count));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        report += " (the child ended abnormally)";
    }
    return report;
}

#define EXPECT_CHILD_REPORT(inReport)                                                                        \
    do                                                                                                       \
    {                                                                                                        \
        const std::string childReport = (inReport);                                                          \
        if (childReport.rfind("SKIP:", 0) == 0)                                                              \
        {                                                                                                    \
            GTEST_SKIP() << childReport;                                                                     \
        }                                                                                                    \
        EXPECT_EQ(childReport, "");                                                                          \
    } while (false)

// ---- Readers of system texts ----

TEST(SystemStatisticsTests, ReadersOfSystemTexts)
{
    uintptr_t start = 0;
    uintptr_t end = 0;
    EXPECT_TRUE(XLinuxSystemInfo::ParseMapsLine("7f00a000-7f00c000 rw-p 00000000 00:00 0", start, end));
    EXPECT_EQ(start, 0x7f00a000u);
    EXPECT_EQ(end, 0x7f00c000u);
    for (const char* bad : {"", "7f00a000 rw-p", "zz-7f00c000 r", "7f00c000-7f00a000 r", "7f00a000-7f00c000"})
    {
        EXPECT_FALSE(XLinuxSystemInfo::ParseMapsLine(bad, start, end)) << bad;
    }

    const char* memInfo =
        "MemTotal:       16384 kB\nMemFree:  100 kB\nMemAvailable:   2048 kB\nHugePages_Total: 3\n";
    uint64_t bytes = 0;
    EXPECT_TRUE(XLinuxSystemInfo::ParseMemInfoValue(memInfo, "MemAvailable", bytes));
    EXPECT_EQ(bytes, 2048u * 1024);
    EXPECT_TRUE(XLinuxSystemInfo::ParseMemInfoValue(memInfo, "HugePages_Total", bytes)); // no unit
    EXPECT_EQ(bytes, 3u);
    EXPECT_FALSE(XLinuxSystemInfo::ParseMemInfoValue(memInfo, "Mem", bytes));

    // The sum line "cpu " is left out; busy counts user, nice, system, irq, softirq and steal,
    // idle counts idle and iowait; a line with a word that is no number is left out.
    std::vector<XLinuxSystemInfo::ProcessorTicks> ticks;
    XLinuxSystemInfo::ParseProcStat("cpu  9 9 9 9 9 9 9 9 0 0\n"
                                    "cpu0 1 2 3 40 5 6 7 8 100 100\n"
                                    "cpu1 1 1 1 1\n"
                                    "cpu2 1 x 1 1\n"
                                    "intr 5 6\n",
                                    ticks);
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[0].fBusy, 1u + 2 + 3 + 6 + 7 + 8);
    EXPECT_EQ(ticks[0].fIdle, 45u);
    EXPECT_EQ(ticks[1].fBusy, 3u);

    // Counters beyond 32 bits; the two heading lines and short lines are left out.
    std::vector<XLinuxSystemInfo::InterfaceCounters> counters;
    XLinuxSystemInfo::ParseNetDev(
        "Inter-|   Receive                            |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes ...\n"
        "  eth0: 8589934592 10 0 0 0 0 0 0 4294967296 20 0 0 0 0 0 0\n"
        "short: 1 2 3\n",
        counters);
    ASSERT_EQ(counters.size(), 1u);
    EXPECT_EQ(counters[0].fName, "eth0");
    EXPECT_EQ(counters[0].fInBytes, 8589934592u);
    EXPECT_EQ(counters[0].fOutBytes, 4294967296u);
}

// ---- Memory ----

TEST(SystemStatisticsTests, VirtualQueryTellsMappingsFromGaps)
{
    const size_t page = VSystem::GetVMPageSize();
    auto* block = static_cast<char*>(VSystem::VirtualAlloc(3 * page, nullptr));
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(VSystem::VirtualFree(block + page, page, false));

    size_t size = 0;
    int32_t state = -1;
    const void* base = nullptr;
    // In the first page: a mapping that ends where the gap begins (it may start lower, joined to a
    // neighbour).
    ASSERT_TRUE(VSystem::VirtualQuery(block + 10, &size, &state, &base));
    EXPECT_EQ(state, 0);
    EXPECT_LE(static_cast<const char*>(base), block);
    EXPECT_EQ(static_cast<const char*>(base) + size, block + page);
    // In the gap: free up to the third page.
    ASSERT_TRUE(VSystem::VirtualQuery(block + page + 10, &size, &state, &base));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(base, block + page + 10);
    EXPECT_EQ(size, page - 10);
    // Every out-parameter may be left out.
    EXPECT_TRUE(VSystem::VirtualQuery(block, nullptr, nullptr, nullptr));
    // Above every mapping: nothing.
    EXPECT_FALSE(VSystem::VirtualQuery(reinterpret_cast<const void*>(~uintptr_t{0}), &size, &state, &base));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(base, nullptr);
    VSystem::VirtualFree(block, page, false);
    VSystem::VirtualFree(block + 2 * page, page, false);
}

TEST(SystemStatisticsTests, MemoryFiguresAgreeWithFree)
{
    // "Mem:  total used free shared buff/cache available", in bytes.
    std::istringstream lines(CommandOutput("free -b"));
    std::string line;
    uint64_t total = 0;
    uint64_t available = 0;
    while (std::getline(lines, line))
    {
        if (line.rfind("Mem:", 0) == 0)
        {
            std::istringstream words(line.substr(4));
            uint64_t used;
            uint64_t free;
            uint64_t shared;
            uint64_t cache;
            words >> total >> used >> free >> shared >> cache >> available;
        }
    }
    if (total == 0)
    {
        GTEST_SKIP() << "free did not answer";
    }
    EXPECT_EQ(VSystem::GetPhysicalMemSize(), total);
    const double freeNow = static_cast<double>(VSystem::GetPhysicalFreeMemSize());
    // Other programs allocate meanwhile: within 5% of the machine.
    EXPECT_NEAR(freeNow, static_cast<double>(available), static_cast<double>(total) * 0.05);

    const uint64_t virtualSize = VSystem::VirtualMemoryUsedSize();
    const uint64_t resident = VSystem::GetApplicationPhysicalMemSize();
    EXPECT_GT(resident, 0u);
    EXPECT_GE(virtualSize, resident);
    // Touching 64 MiB more makes the resident size grow by about that.
    std::vector<char> touched(64u << 20, 1);
    EXPECT_GE(VSystem::GetApplicationPhysicalMemSize(), resident + (48u << 20));
}

// ---- Processors ----

std::vector<XLinuxSystemInfo::ProcessorTicks> ReadTicks()
{
    std::vector<XLinuxSystemInfo::ProcessorTicks> ticks;
    std::ifstream stat("/proc/stat");
    std::stringstream text;
    text << stat.rdbuf();
    XLinuxSystemInfo::ParseProcStat(text.str(), ticks);
    return ticks;
}

TEST(SystemStatisticsTests, ProcessorUseAgreesWithProcStat)
{
    double use = -1;
    VSystem::GetProcessorsPercentageUse(use); // whatever an earlier test left: a fresh sample
    const std::vector<XLinuxSystemInfo::ProcessorTicks> before = ReadTicks();
    ASSERT_TRUE(VSystem::GetProcessorsPercentageUse(use));
    Spin(400);
    ASSERT_TRUE(VSystem::GetProcessorsPercentageUse(use));
    const std::vector<XLinuxSystemInfo::ProcessorTicks> after = ReadTicks();
    ASSERT_EQ(before.size(), after.size());
    uint64_t busy = 0;
    uint64_t all = 0;
    for (size_t i = 0; i < after.size(); ++i)
    {
        busy += after[i].fBusy - before[i].fBusy;
        all += after[i].fBusy + after[i].fIdle - before[i].fBusy - before[i].fIdle;
    }
    ASSERT_GT(all, 0u);
    const double expected = static_cast<double>(busy) / static_cast<double>(all);
    EXPECT_GE(use, 0.0);
    EXPECT_LE(use, 1.0);
    // Both measure nearly the same interval: a share of the whole machine, not of one processor.
    EXPECT_NEAR(use, expected, 0.05);
    // At least this thread was busy: one processor of the machine, give or take the ticks' grain.
    EXPECT_GE(use, 0.5 / static_cast<double>(after.size()));
}

TEST(SystemStatisticsTests, ApplicationUseFollowsThisProcess)
{
    const double sinceStart = VSystem::GetApplicationProcessorsPercentageUse();
    EXPECT_GE(sinceStart, 0.0);
    EXPECT_LE(sinceStart, 1.0);
    double cpuBefore = 0;
    double wallBefore = 0;
    double cpuAfter = 0;
    double wallAfter = 0;
    ASSERT_TRUE(XLinuxSystemInfo::GetProcessTimes(cpuBefore, wallBefore));
    Spin(300);
    ASSERT_TRUE(XLinuxSystemInfo::GetProcessTimes(cpuAfter, wallAfter));
    const double busy = VSystem::GetApplicationProcessorsPercentageUse();
    // A loaded machine gives the spinning thread any share of a processor; the figure must be the
    // share it got, as measured just inside the call's interval, of the whole machine. The margin
    // covers what a preemption just outside that inner interval adds to the call's own.
    const double processors = VSystem::GetNumberOfLogicalProcessors();
    const double got = (cpuAfter - cpuBefore) / (wallAfter - wallBefore) / processors;
    EXPECT_GT(busy, 0.0);
    EXPECT_NEAR(busy, got, 0.25 * got + 0.02 / processors);
    EXPECT_LE(busy, 1.0);
}

// ---- Network ----

TEST(SystemStatisticsTests, FirstNetworkCallOnlySamples)
{
    std::vector<double> stats{42};
    // Whatever earlier calls left, two calls in a row give a figure or a reset; the figures are
    // rates, never negative.
    VSystem::GetInOutNetworkStats(stats);
    if (VSystem::GetInOutNetworkStats(stats))
    {
        ASSERT_EQ(stats.size(), 2u);
        EXPECT_GE(stats[0], 0.0);
        EXPECT_GE(stats[1], 0.0);
    }
    else
    {
        EXPECT_TRUE(stats.empty());
    }
}

TEST(SystemStatisticsTests, AdaptersAgreeWithIp)
{
    const VJSONValue links = ParseJSON(CommandOutput("ip -j addr 2>/dev/null"));
    if (!links.IsArray())
    {
        GTEST_SKIP() << "ip -j addr did not answer";
    }
    VJSONValue adapters;
    ASSERT_TRUE(VSystem::GetNetworkAdaptersInformations(adapters));
    ASSERT_TRUE(adapters.IsArray());
    // Every address of ours is one that ip lists for the same interface...
    std::multimap<std::string, std::string> listed;
    for (const VJSONValue& link : Elements(links))
    {
        for (const VJSONValue& address : Elements(link.GetProperty(VString("addr_info"))))
        {
            listed.emplace(Text(link, "ifname"), Text(address, "local"));
        }
    }
    std::set<std::string> ours;
    for (const VJSONValue& adapter : Elements(adapters))
    {
        const std::string name = Text(adapter, "name");
        EXPECT_FALSE(Text(adapter, "type").empty()) << name;
        EXPECT_NE(name, "lo");
        for (const VJSONValue& address : Elements(adapter.GetProperty(VString("ipAddresses"))))
        {
            const std::string ip = Text(address, "ip");
            ours.insert(name + " " + ip);
            EXPECT_EQ(Text(address, "type"), ip.find(':') != std::string::npos ? "ipv6" : "ipv4") << ip;
            auto range = listed.equal_range(name);
            EXPECT_TRUE(
                std::any_of(range.first, range.second, [&](const auto& inOne) { return inOne.second == ip; }))
                << name << " " << ip;
        }
    }
    // ...and every IPv4 address of an interface that is up, multicast, neither loopback nor
    // point-to-point is ours.
    for (const VJSONValue& link : Elements(links))
    {
        std::set<std::string> flags;
        for (const VJSONValue& flag : Elements(link.GetProperty(VString("flags"))))
        {
            VString text;
            flag.GetString(text);
            flags.insert(to_string(text));
        }
        if (flags.count("UP") == 0 || flags.count("MULTICAST") == 0 || flags.count("LOOPBACK") != 0 ||
            flags.count("POINTOPOINT") != 0)
        {
            continue;
        }
        for (const VJSONValue& address : Elements(link.GetProperty(VString("addr_info"))))
        {
            if (Text(address, "family") == "inet")
            {
                EXPECT_EQ(ours.count(Text(link, "ifname") + " " + Text(address, "local")), 1u)
                    << Text(link, "ifname") << " " << Text(address, "local");
            }
        }
    }
}

// The partition of a mount point in a listing; undefined when it is not listed.
VJSONValue FindPartition(const VJSONValue& inPartitions, const std::string& inMountPoint)
{
    for (const VJSONValue& partition : Elements(inPartitions))
    {
        if (Text(partition, "mountPoint") == inMountPoint)
        {
            return partition;
        }
    }
    return VJSONValue();
}

// What findmnt and the partition listing say of each file system, compared; empty when they agree.
std::string ComparePartitionsWithFindmnt()
{
    const VJSONValue mounts =
        ParseJSON(CommandOutput("findmnt -J -b -l -o TARGET,FSTYPE,SIZE,AVAIL 2>/dev/null"))
            .GetProperty(VString("filesystems"));
    VJSONValue partitions;
    if (!VSystem::GetDiskPartitionsInfos(partitions) || !partitions.IsArray())
    {
        return "no partition listing";
    }
    if (!mounts.IsArray())
    {
        return "SKIP: findmnt did not answer";
    }
    std::ostringstream faults;
    for (const VJSONValue& partition : Elements(partitions))
    {
        const std::string target = Text(partition, "mountPoint");
        bool found = false;
        for (const VJSONValue& mount : Elements(mounts))
        {
            if (Text(mount, "target") != target)
            {
                continue;
            }
            found = true;
            const double size = Number(mount, "size") / 1024;
            const double available = Number(mount, "avail") / 1024;
            if (Text(mount, "fstype") != Text(partition, "filesystem"))
            {
                faults << target << ": type " << Text(partition, "filesystem") << "; ";
            }
            if (std::fabs(Number(partition, "capacity") - size) > 1 + size * 0.01)
            {
                faults << target << ": capacity " << Number(partition, "capacity") << " KiB, findmnt " << size
                       << "; ";
            }
            // Other programs write meanwhile: within 5% of the size.
            if (std::fabs(Number(partition, "available") - available) > 1 + size * 0.05)
            {
                faults << target << ": available " << Number(partition, "available") << " KiB, findmnt "
                       << available << "; ";
            }
        }
        if (!found)
        {
            faults << target << " is not listed by findmnt; ";
        }
    }
    return faults.str();
}

TEST(SystemStatisticsTests, PartitionsAgreeWithFindmnt)
{
    // Other programs may mount or unmount between the two readings: three tries.
    std::string report;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        report = ComparePartitionsWithFindmnt();
        if (report.empty())
        {
            break;
        }
    }
    EXPECT_CHILD_REPORT(report);
}

TEST(SystemStatisticsTests, TmpfsAndLoopMountedExt2AreListedWithTheirSizes)
{
    const std::string folder = ::testing::TempDir() + "zorn-partitions-" + std::to_string(::getpid());
    EXPECT_CHILD_REPORT(RunInChild(
        [&]() -> std::string
        {
            // A mount namespace of its own: nothing mounted here is seen by the machine, and it all
            // goes with the child.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            {
                return "SKIP: no mount namespace can be made here (" + std::string(std::strerror(errno)) +
                       ")";
            }
            const std::string memory = folder + "/memory";
            const std::string image = folder + "/disk.img";
            const std::string disk = folder + "/disk";
            std::string command = "mkdir -p " + memory + " " + disk + " && truncate -s 16M " + image +
                                  " && mkfs.ext2 -q -F " + image + " >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0)
            {
                return "SKIP: mkfs.ext2 could not make an image";
            }
            if (::mount("tmpfs", memory.c_str(), "tmpfs", 0, "size=8m") != 0)
            {
                return "SKIP: tmpfs cannot be mounted here (" + std::string(std::strerror(errno)) + ")";
            }
            if (std::system(("mount -o loop " + image + " " + disk + " 2>/dev/null").c_str()) != 0)
            {
                return "SKIP: no loop device can be mounted here";
            }
            std::string faults = ComparePartitionsWithFindmnt();
            VJSONValue partitions;
            VSystem::GetDiskPartitionsInfos(partitions);
            const VJSONValue tmpfs = FindPartition(partitions, memory);
            const VJSONValue ext2 = FindPartition(partitions, disk);
            std::ostringstream out;
            if (Text(tmpfs, "filesystem") != "tmpfs" || Number(tmpfs, "capacity") != 8192 ||
                Text(tmpfs, "name") != "memory" || Number(tmpfs.GetProperty(VString("disk")), "size") != 8192)
            {
                out << "tmpfs listed as " << Text(tmpfs, "filesystem") << " " << Number(tmpfs, "capacity")
                    << "; ";
            }
            const VJSONValue device = ext2.GetProperty(VString("disk"));
            // The file system's own structures take a little of the 16 MiB.
            if (Text(ext2, "filesystem") != "ext2" || Number(ext2, "capacity") <= 14000 ||
                Number(ext2, "capacity") > 16384 || Text(device, "interface") != "loop" ||
                Number(device, "size") != 16384)
            {
                out << "ext2 listed as " << Text(ext2, "filesystem") << " " << Number(ext2, "capacity")
                    << " on " << Text(device, "interface") << " " << Number(device, "size") << "; ";
            }
            ::umount2(disk.c_str(), MNT_DETACH);
            ::umount2(memory.c_str(), MNT_DETACH);
            return faults + out.str();
        }));
    std::system(("rm -rf " + folder).c_str());
}

// ---- Network namespaces ----

TEST(SystemStatisticsTests, VethInANamespaceShowsItsAdapterAndTraffic)
{
    EXPECT_CHILD_REPORT(RunInChild(
        []() -> std::string
        {
            // The child's own network namespace holds zv0; a second one, held by a grandchild that
            // waits on a pipe, holds its peer zv1. Traffic flows only between the two addresses
            // made here.
            if (::unshare(CLONE_NEWNET) != 0)
            {
                return "SKIP: no network namespace can be made here (" + std::string(std::strerror(errno)) +
                       ")";
            }
            int hold[2];
            if (::pipe(hold) != 0)
            {
                return "pipe failed";
            }
            const pid_t peer = ::fork();
            if (peer == 0)
            {
                ::close(hold[1]);
                char byte;
                if (::unshare(CLONE_NEWNET) == 0)
                {
                    [[maybe_unused]] ssize_t count = ::read(hold[0], &byte, 1);
                }
                ::_exit(0);
            }
            ::close(hold[0]);
            const std::string peerNet = "nsenter --net=/proc/" + std::to_string(peer) + "/ns/net ";
            // The grandchild's namespace exists once its link differs from ours.
            for (int tries = 0; tries < 2000; ++tries)
            {
                char mine[64] = {};
                char its[64] = {};
                [[maybe_unused]] ssize_t a = ::readlink("/proc/self/ns/net", mine, sizeof(mine) - 1);
                [[maybe_unused]] ssize_t b =
                    ::readlink(("/proc/" + std::to_string(peer) + "/ns/net").c_str(), its, sizeof(its) - 1);
                if (std::string(mine) != its && its[0] != 0)
                {
                    break;
                }
                ::usleep(1000);
            }
            const std::string setup =
                "ip link add zv0 type veth peer name zv1 netns " + std::to_string(peer) +
                " && ip addr add 10.213.7.1/24 dev zv0 && ip link set zv0 up && " + peerNet +
                "ip addr add 10.213.7.2/24 dev zv1 && " + peerNet + "ip link set zv1 up";
            std::string report;
            if (std::system((setup + " 2>/dev/null").c_str()) != 0)
            {
                report = "SKIP: no veth pair can be made here";
            }
            else
            {
                std::vector<double> stats;
                if (VSystem::GetInOutNetworkStats(stats) || !stats.empty())
                {
                    report += "the first call gave figures; ";
                }
                if (std::system("ping -q -c 5 -i 0.2 -W 5 10.213.7.2 >/dev/null 2>&1") != 0)
                {
                    report += "ping found no answer; ";
                }
                if (!VSystem::GetInOutNetworkStats(stats) || stats.size() != 2 || stats[0] <= 0 ||
                    stats[1] <= 0)
                {
                    report += "no traffic seen after the ping; ";
                }
                // IPv6: one address ready at once (no duplicate detection), one deprecated (no
                // preferred lifetime left), which is left out. Tried only where IPv6 is on.
                const bool withIPv6 =
                    std::system("ip -6 addr add fd21:3::1/64 dev zv0 nodad preferred_lft 0 2>/dev/null && "
                                "ip -6 addr add fd21:3::2/64 dev zv0 nodad 2>/dev/null") == 0;
                VJSONValue adapters;
                VSystem::GetNetworkAdaptersInformations(adapters);
                const std::vector<VJSONValue> list = Elements(adapters);
                if (list.size() != 1 || Text(list[0], "name") != "zv0" || Text(list[0], "type") != "ethernet")
                {
                    report += "adapters are not just zv0 (ethernet); ";
                }
                else
                {
                    std::set<std::string> shown;
                    for (const VJSONValue& address : Elements(list[0].GetProperty(VString("ipAddresses"))))
                    {
                        shown.insert(Text(address, "ip") + " " + Text(address, "type"));
                    }
                    if (shown.count("10.213.7.1 ipv4") == 0)
                    {
                        report += "zv0 does not show 10.213.7.1; ";
                    }
                    if (withIPv6 &&
                        (shown.count("fd21:3::2 ipv6") == 0 || shown.count("fd21:3::1 ipv6") != 0))
                    {
                        report += "zv0's IPv6 addresses are not just the usable one; ";
                    }
                }
            }
            ::close(hold[1]);
            ::waitpid(peer, nullptr, 0);
            return report;
        }));
}

} // namespace
} // namespace zorn
