// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxStagingMarker.h"

#include "toolbox/files/linux/XLinuxFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

namespace zorn
{

namespace
{

using Move = XLinuxStaging::Move;
using Phase = XLinuxStaging::Move::Phase;

constexpr std::string_view kStagingPrefix = ".partial-";
constexpr std::string_view kAsidePrefix = ".aside-";
constexpr std::string_view kDisposalPrefix = ".dispose-";
constexpr std::string_view kHeading = "zorn-staging-marker 1\n";

// Digits only, no leading zero (but "0" itself), at most inMaxDigits.
bool ReadDecimal(std::string_view inText, size_t inMaxDigits, uint64_t& outValue)
{
    if (inText.empty() || inText.size() > inMaxDigits || (inText.size() > 1 && inText[0] == '0'))
    {
        return false;
    }
    uint64_t value = 0;
    for (char digit : inText)
    {
        if (digit < '0' || digit > '9')
        {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(digit - '0');
    }
    outValue = value;
    return true;
}

// A 64-bit number as the writer writes it (decimal, no leading zero, no overflow).
bool ReadNumber(std::string_view inText, uint64_t& outValue)
{
    return ReadDecimal(inText, 20, outValue) && std::to_string(outValue) == inText;
}

bool IsMarkerText(std::string_view inText)
{
    if (inText.empty())
    {
        return false;
    }
    for (char c : inText)
    {
        if (c <= ' ' || c >= 127)
        {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Names in the journal
// ---------------------------------------------------------------------------------------------

std::string EncodeName(std::string_view inName)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (inName == "-")
    {
        return "%2D";
    }
    std::string text;
    for (char c : inName)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > ' ' && byte < 127 && byte != '%')
        {
            text += c;
        }
        else
        {
            text += '%';
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
    }
    return text;
}

int HexDigit(char inDigit)
{
    if (inDigit >= '0' && inDigit <= '9')
    {
        return inDigit - '0';
    }
    return inDigit >= 'A' && inDigit <= 'F' ? inDigit - 'A' + 10 : -1;
}

// The name inText stands for; false unless it is one component written as EncodeName writes it.
bool DecodeName(std::string_view inText, std::string& outName)
{
    std::string name;
    for (size_t index = 0; index < inText.size(); ++index)
    {
        if (inText[index] != '%')
        {
            name += inText[index];
            continue;
        }
        if (index + 2 >= inText.size())
        {
            return false;
        }
        const int high = HexDigit(inText[index + 1]);
        const int low = HexDigit(inText[index + 2]);
        if (high < 0 || low < 0)
        {
            return false;
        }
        name += static_cast<char>(high * 16 + low);
        index += 2;
    }
    if (!XLinuxStagingMarker::IsName(name) || EncodeName(name) != inText)
    {
        return false;
    }
    outName = std::move(name);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The journal's lines
// ---------------------------------------------------------------------------------------------

constexpr std::pair<Phase, std::string_view> kPhases[] = {
    {Phase::kAside, "aside"}, {Phase::kIn, "in"}, {Phase::kOut, "out"}, {Phase::kDone, "done"}};

// The words of a line, split at single spaces; false for an empty word (two spaces, or one at
// either end) or more than inMost words.
bool SplitWords(std::string_view inLine, size_t inMost, std::vector<std::string_view>& outWords)
{
    outWords.clear();
    while (outWords.size() < inMost)
    {
        const size_t space = inLine.find(' ');
        outWords.push_back(inLine.substr(0, space));
        if (outWords.back().empty())
        {
            return false;
        }
        if (space == std::string_view::npos)
        {
            return true;
        }
        inLine.remove_prefix(space + 1);
    }
    return false;
}

// One line of a disposal's journal (of the marker of inItem): its record first and alone,
// "dispose <inItem> <name>", then its phases: "phase trash <entry>" for each Trash entry begun,
// and "phase delete", the last line.
bool ReadDisposalLine(const std::vector<std::string_view>& inWords, const std::string& inItem,
                      std::vector<Move>& ioJournal)
{
    if (ioJournal.empty())
    {
        Move move;
        move.fKind = Move::Kind::kDispose;
        if (inWords.size() != 3 || inWords[0] != "dispose" || !DecodeName(inWords[1], move.fFrom) ||
            move.fFrom != inItem || !DecodeName(inWords[2], move.fTo) || move.fTo == move.fFrom)
        {
            return false;
        }
        ioJournal.push_back(std::move(move));
        return true;
    }
    Move& move = ioJournal.back();
    if (inWords[0] != "phase" || (!move.fPhases.empty() && move.fPhases.back() == Phase::kDelete))
    {
        return false;
    }
    if (inWords.size() == 2 && inWords[1] == "delete")
    {
        move.fPhases.push_back(Phase::kDelete);
        return true;
    }
    std::string entry;
    if (inWords.size() == 3 && inWords[1] == "trash" && DecodeName(inWords[2], entry))
    {
        move.fPhases.push_back(Phase::kTrash);
        move.fTrashNames.push_back(std::move(entry));
        return true;
    }
    return false;
}

// One journal line added to ioJournal (of the marker of inItem, of the kind); false where the
// line is not one the writer makes there.
bool ReadJournalLine(std::string_view inLine, const std::string& inItem, XLinuxStaging::Kind inKind,
                     std::vector<Move>& ioJournal)
{
    std::vector<std::string_view> words;
    if (!SplitWords(inLine, 9, words))
    {
        return false;
    }
    if (inKind == XLinuxStaging::Kind::kDisposal)
    {
        return words.size() <= 3 && ReadDisposalLine(words, inItem, ioJournal);
    }
    if (words[0] == "phase")
    {
        // Phases follow an exchange, until it is done.
        if (XLinuxStagingMarker::MoveUnderWay(ioJournal) == nullptr || words.size() != 2)
        {
            return false;
        }
        for (const auto& [phase, text] : kPhases)
        {
            if (words[1] == text)
            {
                ioJournal.back().fPhases.push_back(phase);
                return true;
            }
        }
        return false;
    }
    // A record, one at most: an exchange in the marker of a folder set aside, a replacement in the
    // marker of a staging name.
    if (!ioJournal.empty())
    {
        return false;
    }
    Move move;
    if (words[0] == "exchange" && inKind == XLinuxStaging::Kind::kAside && words.size() == 3)
    {
        move.fKind = Move::Kind::kExchange;
        if (!DecodeName(words[1], move.fTo) || (words[2] != "-" && !DecodeName(words[2], move.fFrom)))
        {
            return false;
        }
    }
    else if (words[0] == "replaces" && inKind == XLinuxStaging::Kind::kStaging &&
             (words.size() == 5 || words.size() == 7 || words.size() == 9))
    {
        // "replaces <device> <inode> [<mount> <type> [<birth> <file system>]] <prefix> <suffix>":
        // the records of before have no birth time and file system's identity, and the oldest no
        // mount and type either.
        move.fKind = Move::Kind::kReplace;
        move.fProof = words.size() == 9   ? Move::Proof::kBirth
                      : words.size() == 7 ? Move::Proof::kMount
                                          : Move::Proof::kNone;
        const size_t names = words.size() - 2;
        if (!ReadNumber(words[1], move.fDevice) || !ReadNumber(words[2], move.fInode) ||
            (names > 3 && (!ReadNumber(words[3], move.fMount) || !ReadNumber(words[4], move.fFileSystem))) ||
            (names > 5 &&
             (!ReadNumber(words[5], move.fBirth) || !ReadNumber(words[6], move.fFileSystemID))) ||
            !DecodeName(words[names], move.fFrom) ||
            (words[names + 1] != "-" && !DecodeName(words[names + 1], move.fTo)))
        {
            return false;
        }
    }
    else
    {
        return false;
    }
    ioJournal.push_back(std::move(move));
    return true;
}

int WriteAll(const XLinuxCopyCalls& inCalls, int inFd, std::string_view inText)
{
    while (!inText.empty())
    {
        const ssize_t written = inCalls.fWrite(inFd, inText.data(), inText.size());
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return written < 0 ? errno : EIO;
        }
        inText.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

} // namespace

bool XLinuxStagingMarker::IsName(std::string_view inName)
{
    return !inName.empty() && inName.size() <= NAME_MAX && inName != "." && inName != ".." &&
           inName.find('/') == std::string_view::npos && inName.find('\0') == std::string_view::npos;
}

const Move* XLinuxStagingMarker::MoveUnderWay(const std::vector<Move>& inJournal)
{
    if (inJournal.empty())
    {
        return nullptr;
    }
    const Move& last = inJournal.back();
    return last.fKind == Move::Kind::kReplace ||
                   (!last.fPhases.empty() && last.fPhases.back() == Phase::kDone)
               ? nullptr
               : &last;
}

std::string_view XLinuxStagingMarker::PrefixOf(XLinuxStaging::Kind inKind)
{
    switch (inKind)
    {
    case XLinuxStaging::Kind::kAside:
        return kAsidePrefix;
    case XLinuxStaging::Kind::kDisposal:
        return kDisposalPrefix;
    case XLinuxStaging::Kind::kStaging:
        break;
    }
    return kStagingPrefix;
}

std::string XLinuxStagingMarker::Text(const std::string& inText)
{
    std::string text;
    for (char c : inText)
    {
        text += c > ' ' && c < 127 ? c : '?';
    }
    return text.empty() ? "-" : text;
}

bool XLinuxStagingMarker::IsClaimableName(std::string_view inName, XLinuxStaging::Kind inKind)
{
    const std::string_view prefix = PrefixOf(inKind);
    if (inName.substr(0, prefix.size()) != prefix)
    {
        return false;
    }
    const std::string_view rest = inName.substr(prefix.size());
    const size_t dash = rest.find('-');
    uint64_t pid = 0;
    uint64_t counter = 0;
    return dash != std::string_view::npos && ReadDecimal(rest.substr(0, dash), 10, pid) && pid > 0 &&
           ReadDecimal(rest.substr(dash + 1), 10, counter);
}

bool XLinuxStagingMarker::IsMarkerName(const std::string& inName, std::string& outItem,
                                       XLinuxStaging::Kind& outKind)
{
    if (inName.size() <= kSuffix.size() ||
        inName.compare(inName.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    {
        return false;
    }
    outItem = inName.substr(0, inName.size() - kSuffix.size());
    for (XLinuxStaging::Kind kind :
         {XLinuxStaging::Kind::kStaging, XLinuxStaging::Kind::kAside, XLinuxStaging::Kind::kDisposal})
    {
        if (IsClaimableName(outItem, kind))
        {
            outKind = kind;
            return true;
        }
    }
    return false;
}

std::string XLinuxStagingMarker::FormatRecord(const XLinuxStaging::Move& inMove)
{
    if (inMove.fKind == Move::Kind::kDispose)
    {
        return "dispose " + EncodeName(inMove.fFrom) + " " + EncodeName(inMove.fTo) + "\n";
    }
    if (inMove.fKind == Move::Kind::kReplace)
    {
        std::string proof;
        if (inMove.fProof != Move::Proof::kNone)
        {
            proof = std::to_string(inMove.fMount) + " " + std::to_string(inMove.fFileSystem) + " ";
        }
        if (inMove.fProof == Move::Proof::kBirth)
        {
            proof += std::to_string(inMove.fBirth) + " " + std::to_string(inMove.fFileSystemID) + " ";
        }
        return "replaces " + std::to_string(inMove.fDevice) + " " + std::to_string(inMove.fInode) + " " +
               proof + EncodeName(inMove.fFrom) + " " + (inMove.fTo.empty() ? "-" : EncodeName(inMove.fTo)) +
               "\n";
    }
    return "exchange " + EncodeName(inMove.fTo) + " " +
           (inMove.fFrom.empty() ? "-" : EncodeName(inMove.fFrom)) + "\n";
}

std::string XLinuxStagingMarker::FormatPhase(XLinuxStaging::Move::Phase inPhase)
{
    if (inPhase == Phase::kDelete)
    {
        return "phase delete\n";
    }
    for (const auto& [phase, text] : kPhases)
    {
        if (phase == inPhase)
        {
            return "phase " + std::string(text) + "\n";
        }
    }
    return {};
}

std::string XLinuxStagingMarker::FormatTrashPhase(const std::string& inEntry)
{
    return "phase trash " + EncodeName(inEntry) + "\n";
}

std::string XLinuxStagingMarker::Format(const XLinuxStaging::Owner& inOwner)
{
    std::string text(kHeading);
    text += "item " + Text(inOwner.fItem) + "\n";
    text += "pid " + std::to_string(inOwner.fPid) + "\n";
    text += "start " + std::to_string(inOwner.fStart) + "\n";
    text += "pidns " + std::to_string(inOwner.fPidNamespace) + "\n";
    text += "boot " + Text(inOwner.fBoot) + "\n";
    text += "machine " + Text(inOwner.fMachine) + "\n";
    text += "host " + Text(inOwner.fHost) + "\n";
    for (const Move& move : inOwner.fJournal)
    {
        text += FormatRecord(move);
        size_t entry = 0;
        for (Phase phase : move.fPhases)
        {
            text += phase != Phase::kTrash            ? FormatPhase(phase)
                    : entry < move.fTrashNames.size() ? FormatTrashPhase(move.fTrashNames[entry++])
                                                      : std::string();
        }
    }
    text.append(inOwner.fRoom, '\n');
    return text;
}

bool XLinuxStagingMarker::Parse(std::string_view inText, XLinuxStaging::Owner& outOwner)
{
    if (inText.size() > kLimit || inText.substr(0, kHeading.size()) != kHeading)
    {
        return false;
    }
    inText.remove_prefix(kHeading.size());
    // Each line "<key> <value>\n", in this order.
    std::string_view values[7];
    const char* const keys[7] = {"item", "pid", "start", "pidns", "boot", "machine", "host"};
    for (size_t index = 0; index < 7; ++index)
    {
        const size_t end = inText.find('\n');
        if (end == std::string_view::npos)
        {
            return false;
        }
        const std::string_view line = inText.substr(0, end);
        const std::string_view key(keys[index]);
        if (line.size() <= key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ')
        {
            return false;
        }
        values[index] = line.substr(key.size() + 1);
        if (!IsMarkerText(values[index]))
        {
            return false;
        }
        inText.remove_prefix(end + 1);
    }
    uint64_t pid = 0;
    XLinuxStaging::Owner owner;
    if (!ReadDecimal(values[1], 10, pid) || pid == 0 || pid > INT32_MAX ||
        !ReadDecimal(values[2], 20, owner.fStart) || !ReadDecimal(values[3], 20, owner.fPidNamespace) ||
        std::to_string(owner.fStart) != values[2] || std::to_string(owner.fPidNamespace) != values[3])
    {
        return false;
    }
    owner.fItem = values[0];
    // A journal only in the marker of a name that a claim makes.
    const bool aside = IsClaimableName(owner.fItem, XLinuxStaging::Kind::kAside);
    const bool disposal = IsClaimableName(owner.fItem, XLinuxStaging::Kind::kDisposal);
    const bool claimable = aside || disposal || IsClaimableName(owner.fItem, XLinuxStaging::Kind::kStaging);
    const XLinuxStaging::Kind kind = aside      ? XLinuxStaging::Kind::kAside
                                     : disposal ? XLinuxStaging::Kind::kDisposal
                                                : XLinuxStaging::Kind::kStaging;
    while (!inText.empty() && inText[0] != '\n')
    {
        const size_t end = inText.find('\n');
        if (end == std::string_view::npos || !claimable ||
            !ReadJournalLine(inText.substr(0, end), owner.fItem, kind, owner.fJournal))
        {
            return false;
        }
        inText.remove_prefix(end + 1);
    }
    // The room: newlines only. A disposal's marker is written with its record.
    if (inText.find_first_not_of('\n') != std::string_view::npos || (!inText.empty() && !claimable) ||
        (disposal && owner.fJournal.empty()))
    {
        return false;
    }
    owner.fRoom = static_cast<uint32_t>(inText.size());
    owner.fPid = static_cast<int32_t>(pid);
    owner.fBoot = values[4];
    owner.fMachine = values[5];
    owner.fHost = values[6];
    outOwner = std::move(owner);
    return true;
}

int XLinuxStagingMarker::Write(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName,
                               std::string_view inText)
{
    // Where the file system has unnamed files, the marker is written whole before it has a name.
    XLinuxFd unnamed(inCalls.fOpenat(inDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (unnamed.IsOpen())
    {
        if (const int failure = WriteAll(inCalls, unnamed.Get(), inText); failure != 0)
        {
            return failure;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed.Get());
        if (inCalls.fLinkat(AT_FDCWD, self.c_str(), inDir, inName.c_str(), AT_SYMLINK_FOLLOW) == 0)
        {
            return 0;
        }
        if (errno == EEXIST)
        {
            return EEXIST;
        }
        // No /proc to name it through, or a file system that links nothing: made by name below.
    }
    else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    {
        return errno;
    }
    XLinuxFd named(
        inCalls.fOpenat(inDir, inName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!named.IsOpen())
    {
        return errno;
    }
    int failure = WriteAll(inCalls, named.Get(), inText);
    if (const int closing = named.Close(); failure == 0)
    {
        failure = closing;
    }
    if (failure != 0)
    {
        inCalls.fUnlinkat(inDir, inName.c_str(), 0);
    }
    return failure;
}

bool XLinuxStagingMarker::Read(int inDir, const std::string& inName, XLinuxFd& outFd,
                               XLinuxStaging::Owner& outOwner)
{
    // Looked at before it is opened: opening a device may do something.
    struct stat named = {};
    if (::fstatat(inDir, inName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
    {
        return false;
    }
    outFd.Reset(::openat(inDir, inName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    if (!outFd.IsOpen() || ::fstat(outFd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > static_cast<off_t>(kLimit))
    {
        return false;
    }
    std::string text(kLimit + 1, '\0');
    size_t length = 0;
    while (length < text.size())
    {
        const ssize_t got =
            ::pread(outFd.Get(), text.data() + length, text.size() - length, static_cast<off_t>(length));
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            return false;
        }
        if (got == 0)
        {
            break;
        }
        length += static_cast<size_t>(got);
    }
    text.resize(length);
    return Parse(text, outOwner);
}

int XLinuxStagingMarker::Append(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName,
                                int inHeld, std::string_view inLines)
{
    XLinuxFd marker(
        inCalls.fOpenat(inDir, inName.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!marker.IsOpen())
    {
        return errno;
    }
    struct stat held = {};
    struct stat status = {};
    if (::fstat(inHeld, &held) != 0 || ::fstat(marker.Get(), &status) != 0)
    {
        return errno;
    }
    if (!S_ISREG(status.st_mode) || status.st_dev != held.st_dev || status.st_ino != held.st_ino ||
        status.st_size > static_cast<off_t>(kLimit))
    {
        return ESTALE;
    }
    // Where the journal ends: after the last line that is not empty.
    std::string text(static_cast<size_t>(status.st_size), '\0');
    if (::pread(inHeld, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    {
        return EIO;
    }
    const size_t last = text.find_last_not_of('\n');
    const size_t end = last == std::string::npos ? 0 : last + 2;
    const size_t room = text.size() > end ? text.size() - end : 0;
    if ((room != 0 && inLines.size() > room) || end + inLines.size() > kLimit)
    {
        return EFBIG;
    }
    const ssize_t written =
        inCalls.fPwrite(marker.Get(), inLines.data(), inLines.size(), static_cast<off_t>(end));
    if (written != static_cast<ssize_t>(inLines.size()))
    {
        return written < 0 ? errno : EIO;
    }
    return marker.Close();
}

} // namespace zorn
