#include "platform/Bundle.h"

#include "platform/Beneath.h"
#include "platform/MessageText.h"
#include "platform/ReadBounded.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorn::platform
{

namespace
{

// The parent of a path without a trailing '/': "/a/b" -> "/a", "/a" -> "/", "a" -> "".
std::string_view ParentOf(std::string_view inPath)
{
    size_t slash = inPath.rfind('/');
    if (slash == std::string_view::npos)
    {
        return {};
    }
    return slash == 0 ? inPath.substr(0, 1) : inPath.substr(0, slash);
}

std::string_view LastNameOf(std::string_view inPath)
{
    size_t slash = inPath.rfind('/');
    return slash == std::string_view::npos ? inPath : inPath.substr(slash + 1);
}

// The bundle folder held open, for reaching what it holds; its path without a trailing '/' (the
// root stays "/") in outShown.
StDescriptor OpenBundleFolder(std::string_view inBundleFolder, std::string& outShown, std::string* outError)
{
    outShown.assign(inBundleFolder);
    while (outShown.size() > 1 && outShown.back() == '/')
    {
        outShown.pop_back();
    }
    StDescriptor folder(::open(std::string(inBundleFolder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen() && outError != nullptr)
    {
        const int failure = errno;
        *outError = FailureMessage("cannot open the bundle", failure, outShown);
    }
    return folder;
}

// The path of inRelative below a bundle shown as inShown.
std::string Below(const std::string& inShown, std::string_view inRelative)
{
    return inShown + (inShown == "/" ? "" : "/") + std::string(inRelative);
}

// Opens inRelative below the bundle (OpenBeneath) with inFlags; a failure's reason names the
// link that stood on the way, or the item and the cause.
StDescriptor OpenInBundle(int inBundle, const std::string& inShown, std::string_view inRelative, int inFlags,
                          std::string* outError)
{
    std::string linked;
    StDescriptor item(OpenBeneath(inBundle, inRelative, inFlags, &linked));
    if (!item.IsOpen() && outError != nullptr)
    {
        const int failure = errno;
        *outError = failure == ELOOP && !linked.empty()
                        ? ItemMessage("a symbolic link, which is not followed", Below(inShown, linked))
                        : FailureMessage("cannot read", failure, Below(inShown, inRelative));
    }
    return item;
}

// Reads the whole regular file open at inFd into outBytes, refusing anything else and files larger
// than a property list may be; 0 or an errno value (EINVAL: not a regular file).
int ReadSmallFile(int inFd, std::string& outBytes)
{
    struct stat status = {};
    if (::fstat(inFd, &status) != 0)
    {
        return errno;
    }
    if (!S_ISREG(status.st_mode))
    {
        return EINVAL;
    }
    return ReadBounded(inFd, kMaxPropertyListSize, outBytes);
}

// Reads Contents/Info.plist below the bundle open at inBundle, shown as inShown.
bool ReadInfoBelow(int inBundle, const std::string& inShown, PlistValue& outInfo, std::string* outError)
{
    constexpr std::string_view kInfo = "Contents/Info.plist";
    // Without blocking: a FIFO in its place is opened at once, and refused below.
    const StDescriptor file = OpenInBundle(inBundle, inShown, kInfo, O_RDONLY | O_NONBLOCK, outError);
    if (!file.IsOpen())
    {
        return false;
    }
    std::string bytes;
    if (const int failure = ReadSmallFile(file.Get(), bytes); failure != 0)
    {
        if (outError != nullptr)
        {
            *outError = failure == EINVAL ? ItemMessage("not a regular file", Below(inShown, kInfo))
                                          : FailureMessage("cannot read", failure, Below(inShown, kInfo));
        }
        return false;
    }
    std::string reason;
    PlistValue root;
    if (!ParsePropertyList(bytes, root, &reason) || root.GetType() != PlistValue::Type::Dict)
    {
        if (outError != nullptr)
        {
            const std::string what = reason.empty() ? "a property list whose root is not a dict"
                                                    : "not a property list (" + reason + ")";
            *outError = ItemMessage(what, Below(inShown, kInfo));
        }
        return false;
    }
    outInfo = std::move(root);
    return true;
}

struct MainBundle
{
    std::mutex fMutex;
    bool fLoaded = false;
    std::string fTestFolder; // empty: the running program's bundle
    std::string fFolder;
    bool fInsideBundle = false;
    PlistValue fInfo = PlistValue::MakeDict({});

    // Finds the bundle and reads its Info.plist; called with the mutex held.
    void Load()
    {
        if (fLoaded)
        {
            return;
        }
        fLoaded = true;
        fInfo = PlistValue::MakeDict({});
        if (!fTestFolder.empty())
        {
            fFolder = fTestFolder;
            fInsideBundle = true;
        }
        else
        {
            fFolder = BundleFolderOfExecutable(GetMainExecutablePath(), fInsideBundle);
        }
        if (!fInsideBundle)
        {
            return;
        }
        PlistValue root;
        if (ReadBundleInfo(fFolder, root))
        {
            fInfo = std::move(root);
        }
    }
};

// The working folder the program started in, for a relative path it was started by; empty when it
// could not be read. Recorded before the program's other initialisers run (which might change it)
// into storage that needs no initialiser of its own.
char sStartFolder[PATH_MAX];

[[gnu::constructor(101)]] void RecordStartFolder()
{
    if (::getcwd(sStartFolder, sizeof(sStartFolder)) == nullptr || sStartFolder[0] != '/')
    {
        sStartFolder[0] = '\0';
    }
}

// The path the program was started by (the kernel's AT_EXECFN, as given to exec), taken from the
// start folder when relative, links resolved; empty when it no longer leads to a file.
std::string StartedExecutablePath()
{
    const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (started == nullptr || started[0] == '\0')
    {
        return {};
    }
    std::string path(started);
    if (path[0] != '/')
    {
        if (sStartFolder[0] != '/')
        {
            return {};
        }
        path = std::string(sStartFolder) + "/" + path;
    }
    char resolved[PATH_MAX];
    struct stat status = {};
    if (::realpath(path.c_str(), resolved) == nullptr || ::stat(resolved, &status) != 0 ||
        !S_ISREG(status.st_mode))
    {
        return {};
    }
    return resolved;
}

// Built on first use, so that it exists whenever the first caller comes, even before main.
MainBundle& TheMainBundle()
{
    static MainBundle sMainBundle;
    return sMainBundle;
}

} // namespace

std::string BundleFolderOfExecutable(std::string_view inExecutablePath, bool& outInsideBundle)
{
    std::string_view folder = ParentOf(inExecutablePath);
    std::string_view contents = ParentOf(folder);
    outInsideBundle =
        LastNameOf(folder) == "MacOS" && LastNameOf(contents) == "Contents" && contents != "Contents";
    if (outInsideBundle)
    {
        return std::string(ParentOf(contents));
    }
    return std::string(folder);
}

std::string GetMainExecutablePath()
{
    std::string path(256, '\0');
    for (;;)
    {
        ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0)
        {
            // No /proc (a chroot or a sandbox without it).
            return StartedExecutablePath();
        }
        if (static_cast<size_t>(length) < path.size())
        {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        if (path.size() >= 65536)
        {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

std::string GetMainBundleFolder()
{
    MainBundle& bundle = TheMainBundle();
    std::lock_guard lock(bundle.fMutex);
    bundle.Load();
    return bundle.fFolder;
}

bool IsMainBundleInsideBundle()
{
    MainBundle& bundle = TheMainBundle();
    std::lock_guard lock(bundle.fMutex);
    bundle.Load();
    return bundle.fInsideBundle;
}

std::optional<PlistValue> GetMainBundleInfoValue(std::string_view inKey)
{
    MainBundle& bundle = TheMainBundle();
    std::lock_guard lock(bundle.fMutex);
    bundle.Load();
    if (const PlistValue* value = bundle.fInfo.Find(inKey))
    {
        return *value;
    }
    return std::nullopt;
}

std::optional<std::string> GetMainBundleInfoString(std::string_view inKey)
{
    MainBundle& bundle = TheMainBundle();
    std::lock_guard lock(bundle.fMutex);
    bundle.Load();
    const PlistValue* value = bundle.fInfo.Find(inKey);
    if (value == nullptr || !value->IsString())
    {
        return std::nullopt;
    }
    return value->GetText();
}

void SetMainBundleFolderForTests(std::string_view inFolder)
{
    MainBundle& bundle = TheMainBundle();
    std::lock_guard lock(bundle.fMutex);
    bundle.fTestFolder.assign(inFolder);
    while (bundle.fTestFolder.size() > 1 && bundle.fTestFolder.back() == '/')
    {
        bundle.fTestFolder.pop_back();
    }
    bundle.fLoaded = false;
}

bool ReadBundleInfo(std::string_view inBundleFolder, PlistValue& outInfo, std::string* outError)
{
    std::string shown;
    const StDescriptor bundle = OpenBundleFolder(inBundleFolder, shown, outError);
    return bundle.IsOpen() && ReadInfoBelow(bundle.Get(), shown, outInfo, outError);
}

bool BundleExecutable::Find(std::string_view inBundleFolder, std::string* outError)
{
    fFolder.Reset(-1);
    fName.clear();
    fPath.clear();
    auto fail = [outError](std::string inReason)
    {
        if (outError != nullptr)
        {
            *outError = std::move(inReason);
        }
        return false;
    };
    std::string shown;
    const StDescriptor bundle = OpenBundleFolder(inBundleFolder, shown, outError);
    PlistValue info;
    if (!bundle.IsOpen() || !ReadInfoBelow(bundle.Get(), shown, info, outError))
    {
        return false;
    }
    const PlistValue* name = info.Find("CFBundleExecutable");
    if (name == nullptr || !name->IsString() || name->GetText().empty())
    {
        return fail(ItemMessage("no CFBundleExecutable", Below(shown, "Contents/Info.plist")));
    }
    const std::string& text = name->GetText();
    if (text.find('/') != std::string::npos || text == "." || text == ".." ||
        text.find('\0') != std::string::npos)
    {
        return fail(ItemMessage("CFBundleExecutable is not a plain file name", text));
    }
    StDescriptor folder = OpenInBundle(bundle.Get(), shown, "Contents/MacOS", O_PATH | O_DIRECTORY, outError);
    if (!folder.IsOpen())
    {
        return false;
    }
    const std::string path = Below(shown, "Contents/MacOS/" + text);
    struct stat status = {};
    if (::fstatat(folder.Get(), text.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
    {
        return fail(ItemMessage("not a regular file", path));
    }
    fFolder = std::move(folder);
    fName = text;
    fPath = path;
    return true;
}

std::string GetBundleExecutablePath(std::string_view inBundleFolder, std::string* outError)
{
    BundleExecutable executable;
    return executable.Find(inBundleFolder, outError) ? executable.GetPath() : std::string();
}

} // namespace zorn::platform
