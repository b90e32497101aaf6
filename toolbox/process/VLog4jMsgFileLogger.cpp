/*
 * Turns log records from the process logger into log4j-style text lines and appends them to a
 * splittable log file. Each line holds the sequence number, local time with milliseconds, the
 * source in brackets, the level name, " - ", the message and a list of attributes in parentheses.
 * Start opens the file and registers the nested listener with the process logger. The listener's
 * batches go to _PutBatch or _PutRecords, which build lines in a per-thread Lines buffer;
 * _WriteBatch then appends and flushes them under fLock. Stop withdraws the listener before it
 * closes the file, and _NoteLosses counts the lines the file lost and picks out the loss observer
 * to call once fLock is released.
 */
#include "toolbox/process/VLog4jMsgFileLogger.h"

#include "toolbox/files/VFilePath.h"
#include "toolbox/files/VFolder.h"
#include "toolbox/files/VFolderDesc.h"
#include "toolbox/kernel/charsets/VTextConverters.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/hooks/IProcessServices.h"
#include "toolbox/kernel/system/VSystem.h"
#include "toolbox/kernel/values/ILoggerBagKeys.h"
#include "toolbox/kernel/values/VLogRecord.h"
#include "toolbox/kernel/values/VValueBag.h"
#include "toolbox/process/VSplitableLogFile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace zorn
{

namespace
{

// What is printed before an attribute's value; empty: the attribute is not printed.
// Keyed by the attribute names' bytes, as the bag stores them.
const std::unordered_map<std::string_view, const char*>& AttributePrefixes()
{
    // Built once, on first use. The keys view string literals, so they stay valid. An empty prefix
    // marks an attribute the line already shows elsewhere, so it is left out of the list; a name
    // missing from the map is printed as "name=".
    static const std::unordered_map<std::string_view, const char*> sPrefixes = {
        {"message", ""},
        {"error_code", ""},
        {"level", ""},
        {"source", ""},
        {"component_signature", ""},
        {"task_id", "task="},
        {"task_name", "taskName="},
        {"socket", "socket="},
        {"local_addr", "localAddr="},
        {"local_port", "localPort="},
        {"peer_addr", "peerAddr="},
        {"peer_port", "peerPort="},
        {"exchange_id", "exchangeEndpointId="},
        {"is_blocking", "blocking="},
        {"is_ssl", "SSL="},
        {"is_select_io", "selectIO="},
        {"ms_timeout", "timeout="},
        {"count_bytes_asked", "asked="},
        {"count_bytes_sent", "sent="},
        {"count_bytes_received", "received="},
        {"ms_spent", "executionTime="},
        {"dump_offset", "offset="},
        {"dump_buffer", "data="},
        {"file_name", "fileName="},
        {"line_number", "lineNumber="},
        {"stack_crawl", "stackCrawl="},
        {"user_id", "UUID="},
    };
    return sPrefixes;
}

// Whether a unit is written as an escape (see the header): the C0 controls, DEL, the backslash
// itself, the C1 controls and the line and paragraph separators.
inline bool IsEscaped(UniChar inUnit)
{
    // For example '\t' (0x09), 0x85 and 0x2028 are escaped, while 'A' and 0xE9 are written as they
    // are.
    return inUnit < 0x20 || inUnit == '\\' || inUnit == 0x7F || (inUnit >= 0x80 && inUnit <= 0x9F) ||
           inUnit == 0x2028 || inUnit == 0x2029;
}

// Appends the escape of one unit (IsEscaped) to ioText.
void AppendEscape(VString& ioText, UniChar inUnit)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The backslash is already in place and the other bytes are zero; a length of 2 covers the
    // one-letter forms such as "\n".
    char escape[8] = {'\\'};
    size_t length = 2;
    switch (inUnit)
    {
    case '\n':
        escape[1] = 'n';
        break;
    case '\r':
        escape[1] = 'r';
        break;
    case '\t':
        escape[1] = 't';
        break;
    case '\\':
        escape[1] = '\\';
        break;
    default:
        if (inUnit < 0x80)
        {
            escape[1] = 'x';
            escape[2] = kHex[inUnit >> 4];
            escape[3] = kHex[inUnit & 0xF];
            length = 4;
        }
        else
        {
            escape[1] = 'u';
            for (int digit = 0; digit < 4; ++digit)
            {
                // Digit 0 takes the top nibble, shifted by 12. For 0x2028 this gives the digits 2,
                // 0, 2 and 8.
                escape[2 + digit] = kHex[(inUnit >> (12 - 4 * digit)) & 0xF];
            }
            length = 6;
        }
        break;
    }
    // Every escape character is ASCII, so appending it as US-ASCII keeps it exact.
    ioText.AppendBlock(escape, length, CharSet::VTC_US_ASCII);
}

// The most bytes PutLogText writes for one unit: the six of "\uXXXX".
constexpr size_t kMaxBytesPerUnit = 6;

// Writes the text's UTF-8 form at outBytes, which has room for kMaxBytesPerUnit bytes a unit,
// with the units of IsEscaped written as escapes (through ioScratch); the end.
char* PutLogText(char* outBytes, const VString& inText, VString& ioScratch)
{
    const UniChar* units = inText.GetCPointer();
    const int32_t length = inText.GetLength();
    // Log text is mostly plain ASCII: narrow every unit while noting whether any was not ASCII or
    // is escaped below 0x80 (a loop the compiler vectorises), and do more only then.
    UniChar seen = 0;
    UniChar special = 0;
    for (int32_t i = 0; i < length; ++i)
    {
        const UniChar unit = units[i];
        // After the loop, seen is below 0x80 only if every unit is, and special is nonzero if any
        // unit is a C0 control, a backslash or DEL. For "a\\b", seen stays below 0x80 but special
        // becomes 1.
        seen |= unit;
        special |= static_cast<UniChar>((unit < 0x20) | (unit == '\\') | (unit == 0x7F));
        // In the fast path these narrowed bytes are the output. Otherwise the conversion below
        // overwrites them, starting again at outBytes.
        outBytes[i] = static_cast<char>(unit);
    }
    if (seen < 0x80 && special == 0)
    {
        return outBytes + length;
    }
    const VString* text = &inText;
    // Text with non-ASCII units but nothing to escape skips the scratch copy and is converted
    // straight from inText.
    if (std::any_of(units, units + length, IsEscaped))
    {
        ioScratch.Clear();
        int32_t from = 0;
        for (int32_t at = 0; at < length; ++at)
        {
            if (IsEscaped(units[at]))
            {
                // Copies the run of plain units since the last escape, then the escape itself, and
                // moves from past the escaped unit. For "a\nb" this gives "a", "\n" written as two
                // characters, then "b".
                ioScratch.AppendUniChars(units + from, at - from);
                AppendEscape(ioScratch, units[at]);
                from = at + 1;
            }
        }
        ioScratch.AppendUniChars(units + from, length - from);
        text = &ioScratch;
    }
    size_t produced = 0;
    // Each original unit becomes at most six ASCII bytes once escaped, or at most three UTF-8
    // bytes if plain, so the result fits the stated room. The end is taken from produced.
    VTextConverters::Get()->ConvertFromVString(*text, nullptr, outBytes,
                                               kMaxBytesPerUnit * static_cast<size_t>(length), &produced,
                                               CharSet::VTC_UTF_8);
    return outBytes + produced;
}

// Copies the bytes as they are, with no escaping and no terminator, and returns the end so the
// calls can chain.
char* PutText(char* outBytes, const char* inText, size_t inLength)
{
    std::memcpy(outBytes, inText, inLength);
    return outBytes + inLength;
}

template <size_t N>
char* PutLiteral(char* outBytes, const char (&inText)[N])
{
    // N - 1 drops the literal's terminating zero, so PutLiteral(out, " [") writes two bytes.
    return PutText(outBytes, inText, N - 1);
}

// GetMessageLevelName with its length.
std::string_view LevelName(int32_t inLevel)
{
    static constexpr std::string_view sNames[] = {"DUMP", "TRACE", "ASSERT", "DEBUG",
                                                  "INFO", "WARN",  "ERROR",  "FATAL"};
    // Level 6 gives "ERROR". A level outside 0 to 7, such as -1 or 9, falls back to the entry at
    // index EML_Information.
    return inLevel >= 0 && inLevel <= 7 ? sNames[inLevel] : sNames[EML_Information];
}

// The room a line needs beyond its source and message.
constexpr size_t kLineFixedBytes = 24 + 64 + 64;

// Gives an empty string when no process services are installed. GetLogInfosFromBag uses it when a
// record has no source.
VString ProcessLogSource()
{
    IProcessServices* process = IProcessServices::Get();
    return process != nullptr ? process->GetLogSourceIdentifier() : VString();
}

} // namespace

// ---- Life ----

VLog4jMsgFileLogger::VLog4jMsgFileLogger(VFolder* inLogFolder, const VString& inLogName)
    : fLogFolder(inLogFolder), fLogName(inLogName)
{
    // Retains the folder for the logger's lifetime; the destructor releases it.
    if (fLogFolder != nullptr)
    {
        fLogFolder->Retain();
    }
}

// The descriptor is kept as given, so _HoldFolder returns it without opening a folder.
VLog4jMsgFileLogger::VLog4jMsgFileLogger(std::shared_ptr<const VFolderDesc> inLogFolder,
                                         const VString& inLogName)
    : fHeldFolder(std::move(inLogFolder)), fLogName(inLogName)
{
}

VLog4jMsgFileLogger::~VLog4jMsgFileLogger()
{
    // Not the virtual one: a subclass is gone by now.
    VLog4jMsgFileLogger::Stop();
    // Released only after Stop, because Stop needs fLogger to withdraw the listener.
    if (fLogger != nullptr)
    {
        fLogger->Release();
    }
    if (fLogFolder != nullptr)
    {
        fLogFolder->Release();
    }
}

std::shared_ptr<const VFolderDesc> VLog4jMsgFileLogger::_HoldFolder()
{
    // The lock makes concurrent callers share one descriptor instead of each opening the folder.
    StLocker<VCriticalSection> lock(&fLock);
    if (fHeldFolder == nullptr && fLogFolder != nullptr)
    {
        auto folder = std::make_shared<VFolderDesc>();
        {
            // As the log file would make it: a folder that cannot be had leaves the logger not
            // started, silently.
            StErrorContextInstaller dropped(false, true);
            folder->OpenGuarded(fLogFolder->GetPath(), true);
        }
        if (folder->IsOpen())
        {
            fHeldFolder = std::move(folder);
        }
    }
    // Returns null when there is no descriptor, or when the one held is not open.
    return fHeldFolder != nullptr && fHeldFolder->IsOpen() ? fHeldFolder : nullptr;
}

void VLog4jMsgFileLogger::Start()
{
    if (fLogName.IsEmpty())
    {
        return;
    }
    const std::shared_ptr<const VFolderDesc> folder = _HoldFolder();
    if (folder == nullptr)
    {
        return;
    }
    // Tries names 1, 2, 3 and so on until one does not exist in the folder.
    int32_t next = 1;
    VString name;
    for (;; ++next)
    {
        BuildLogFileName(fLogName, next, name);
        if (!folder->HasItem(name))
        {
            break;
        }
    }
    // Resumes the last existing file. If files 1 and 2 exist, next stops at 3 and Start(2) is
    // called; if none exist, Start(1) is called.
    Start(next >= 2 ? next - 1 : 1);
}

void VLog4jMsgFileLogger::Start(int32_t inNumber)
{
    if (fLogName.IsEmpty())
    {
        return;
    }
    std::shared_ptr<const VFolderDesc> folder = _HoldFolder();
    ILogger* logger = nullptr;
    {
        StLocker<VCriticalSection> lock(&fLock);
        // When already started, or when there is no folder, this returns without recording a
        // failure and clears any earlier one.
        if (fLogFile != nullptr || folder == nullptr)
        {
            fStartFailure = VE_OK;
            return;
        }
        auto file = std::make_unique<VSplitableLogFile>(std::move(folder), fLogName, inNumber, false);
        // On failure the reason is kept for GetStartFailure, and the unique_ptr destroys the file
        // object.
        if (!file->Open(false, false))
        {
            fStartFailure = file->GetOpenFailure();
            return; // the file object closes and goes
        }
        fStartFailure = VE_OK;
        // If the file opened with the number asked for, the first number is 1; otherwise the
        // file's own number is kept. For example, Start(3) that opens file 4 records 4.
        fFirstLogNumber = file->GetLogNumber() == inNumber ? 1 : file->GetLogNumber();
        fLogFile = std::move(file);
        // A new baseline, so _NoteLosses counts only lines this file loses.
        fLinesLostSeen = 0;
        fStartTime = VTime(eInitWithCurrentTime);
        // The process logger is fetched and retained once. It is kept across Stop and Start and
        // released only in the destructor.
        if (fLogger == nullptr)
        {
            IProcessServices* process = IProcessServices::Get();
            fLogger = process != nullptr ? process->GetLogger() : nullptr;
            if (fLogger != nullptr)
            {
                fLogger->Retain();
            }
        }
        logger = fLogger;
    }
    // Outside the lock: the "Logger" task takes the process logger's listener lock, then this one.
    if (logger != nullptr)
    {
        // From here on, the listener may get batches on other threads.
        logger->AddLogListener(&fListener);
    }
}

void VLog4jMsgFileLogger::Stop()
{
    ILogger* logger = nullptr;
    {
        StLocker<VCriticalSection> lock(&fLock);
        // Copied under the lock but used outside it, as in Start.
        logger = fLogger;
    }
    // Withdrawn even when not started, in case a Start that raced with an earlier Stop registered
    // it after that Stop: the process logger must never keep a listener that is going away. The
    // removal delivers the pending records, so they reach the file before it closes.
    if (logger != nullptr)
    {
        logger->RemoveLogListener(&fListener);
    }
    std::function<void(VError)> observer;
    {
        StLocker<VCriticalSection> lock(&fLock);
        if (fLogFile != nullptr)
        {
            // Closed before _NoteLosses, so lines lost while closing are counted too.
            fLogFile->Close();
            observer = _NoteLosses();
            fLogFile.reset();
            fStartTime = VTime();
            // Reset so that GetStartTime and GetFirstLogNumber report a stopped logger.
            fFirstLogNumber = 0;
        }
    }
    if (observer)
    {
        // Called only after fLock is released.
        observer(GetLossCause());
    }
}

bool VLog4jMsgFileLogger::IsStarted() const
{
    // const_cast because the locker takes a non-const pointer while the method is const.
    StLocker<VCriticalSection> lock(const_cast<VCriticalSection*>(&fLock));
    return fLogFile != nullptr;
}

void VLog4jMsgFileLogger::Flush()
{
    std::function<void(VError)> observer;
    {
        StLocker<VCriticalSection> lock(&fLock);
        if (fLogFile != nullptr)
        {
            fLogFile->Flush();
            // Checked after the flush, so that lines the flush failed to write are counted.
            observer = _NoteLosses();
        }
    }
    if (observer)
    {
        observer(GetLossCause());
    }
}

void VLog4jMsgFileLogger::SetLossObserver(std::function<void(VError inCause)> inObserver)
{
    StLocker<VCriticalSection> lock(&fLock);
    fLossObserver = std::move(inObserver);
}

std::function<void(VError)> VLog4jMsgFileLogger::_NoteLosses()
{
    // Needs fLock held and fLogFile non-null; every caller checks both.
    const uint64_t lost = fLogFile->GetLostLines();
    // If the file reports 5 lost lines and 3 were seen, 2 are added to fLostRecords and the
    // baseline becomes 5. A count that is equal or lower adds nothing.
    if (lost <= fLinesLostSeen)
    {
        return {};
    }
    fLossCause.store(fLogFile->GetLastWriteFailure(), std::memory_order_release);
    fLostRecords.fetch_add(lost - fLinesLostSeen, std::memory_order_acq_rel);
    fLinesLostSeen = lost;
    // Only the first loss returns the observer. fLossTold is not cleared in this file, so later
    // losses are counted but not reported again.
    if (fLossTold)
    {
        return {};
    }
    fLossTold = true;
    // Returned as a copy so the caller can run it after releasing fLock.
    return fLossObserver;
}

// ---- Settings ----

void VLog4jMsgFileLogger::SetLogMaxNumberToKeep(int32_t inCount)
{
    StLocker<VCriticalSection> lock(&fLock);
    if (fLogFile != nullptr)
    {
        // Acts only on an open file; a call made before Start changes nothing.
        fLogFile->SetMaxLogsToKeep(inCount);
    }
}

int32_t VLog4jMsgFileLogger::GetLogMaxNumberToKeep()
{
    StLocker<VCriticalSection> lock(&fLock);
    return fLogFile != nullptr ? fLogFile->GetMaxLogsToKeep() : 0;
}

void VLog4jMsgFileLogger::GetLogFolderPath(VFilePath& outPath) const
{
    StLocker<VCriticalSection> lock(const_cast<VCriticalSection*>(&fLock));
    // The held descriptor comes first, then the retained folder; the path is cleared when there is
    // neither.
    if (fHeldFolder != nullptr)
    {
        outPath = fHeldFolder->GetPath();
    }
    else if (fLogFolder != nullptr)
    {
        outPath = fLogFolder->GetPath();
    }
    else
    {
        outPath.Clear();
    }
}

bool VLog4jMsgFileLogger::ShouldLog(EMessageLevel inLevel)
{
    StLocker<VCriticalSection> lock(&fLock);
    // Tests bit level % 32 of fLevelMask, so level 5 tests bit 5 and level 33 tests bit 1. Always
    // false while no file is open.
    return fLogFile != nullptr && ((fLevelMask >> (static_cast<uint32_t>(inLevel) % 32)) & 1u) != 0;
}

VTime VLog4jMsgFileLogger::GetStartTime()
{
    StLocker<VCriticalSection> lock(&fLock);
    return fStartTime;
}

VError VLog4jMsgFileLogger::GetStartFailure()
{
    StLocker<VCriticalSection> lock(&fLock);
    return fStartFailure;
}

int32_t VLog4jMsgFileLogger::GetFirstLogNumber()
{
    StLocker<VCriticalSection> lock(&fLock);
    return fFirstLogNumber;
}

// ---- Names ----

const char* VLog4jMsgFileLogger::GetMessageLevelName(int32_t inLevel)
{
    return LevelName(inLevel).data(); // the names are literals, terminated
}

void VLog4jMsgFileLogger::BuildLogFileName(const VString& inName, int32_t inNumber, VString& outName)
{
    VSplitableLogFile::BuildLogFileName(inName, inNumber, outName);
}

// ---- Lines ----

void VLog4jMsgFileLogger::GetLogInfosFromBag(const VValueBag* inRecord, VString& outSource,
                                             EMessageLevel& outLevel, VString& outMessage)
{
    // outMessage starts empty; outSource is overwritten by the source read or by the fallback.
    outMessage.Clear();
    inRecord->GetString(ILoggerBagKeys::message(), outMessage);
    int64_t code = 0;
    // code stays 0 when the record has no error code, and then no "[n] " prefix is added.
    inRecord->GetLong8(ILoggerBagKeys::error_code(), code);
    int32_t level = EML_Information;
    // A record without a level is treated as EML_Information.
    inRecord->GetLong(ILoggerBagKeys::level(), level);
    outLevel = static_cast<EMessageLevel>(level);
    if (!inRecord->GetString(ILoggerBagKeys::source(), outSource))
    {
        outSource = ProcessLogSource();
    }

    uint32_t component = 0;
    // An explicit component signature wins; otherwise the component is the error code's upper 32
    // bits. For code 0x4142434400000007 the component is 0x41424344 and the message gets the
    // prefix "[7] ".
    if (int32_t signature = 0; inRecord->GetLong(ILoggerBagKeys::component_signature(), signature))
    {
        component = static_cast<uint32_t>(signature);
    }
    else
    {
        component = static_cast<uint32_t>(static_cast<uint64_t>(code) >> 32);
    }
    // The component is appended to the source after a '.', or alone if the source is empty.
    if (component != 0)
    {
        if (!outSource.IsEmpty())
        {
            outSource.AppendUniChar('.');
        }
        outSource.AppendOsType(component);
    }
    if (code != 0)
    {
        char prefix[16];
        // Prints the low 32 bits as a signed value. The 16-byte buffer fits the longest case,
        // "[-2147483648] ".
        std::snprintf(prefix, sizeof(prefix), "[%d] ", static_cast<int32_t>(static_cast<uint32_t>(code)));
        VString text(prefix);
        text.AppendString(outMessage);
        outMessage.FromString(text);
    }

    // The parentheses are always added, so a record with nothing to list ends in " ()".
    outMessage.AppendCString(" (");
    const auto& prefixes = AttributePrefixes();
    bool printed = false;
    VString name;
    VString value;
    // The names are read as the bag stores them, so that the attributes that are not printed are
    // passed over without making their values.
    const VPackedDictionary_with_backstore& attributes = inRecord->GetAttributesDictionary();
    const size_t count = attributes.GetCount();
    for (size_t i = 0; i < count; ++i)
    {
        size_t length = 0;
        const char* bytes = attributes.GetKeyAt(i, &length);
        const std::string_view key(bytes, length);
        // The sequence and time are left out of the list because they already start the line.
        if (key == "sequence" || key == "time")
        {
            continue;
        }
        auto found = prefixes.find(key);
        if (found != prefixes.end() && found->second[0] == 0)
        {
            continue;
        }
        const VValueSingle* single =
            inRecord->GetNthAttribute(static_cast<int32_t>(i + 1), found == prefixes.end() ? &name : nullptr);
        if (single == nullptr)
        {
            // Values that give no single value are skipped without a separator.
            continue;
        }
        if (printed)
        {
            outMessage.AppendCString(", ");
        }
        if (found != prefixes.end())
        {
            outMessage.AppendCString(found->second);
        }
        else
        {
            outMessage.AppendString(name);
            outMessage.AppendUniChar('=');
        }
        single->GetString(value);
        const UniChar* units16 = value.GetCPointer();
        int32_t from = 0;
        // Newlines in a value become " ; " so the record stays on one line. For example "a\nb"
        // becomes "a ; b".
        for (int32_t at = 0; at < value.GetLength(); ++at)
        {
            if (units16[at] == '\n')
            {
                outMessage.AppendUniChars(units16 + from, at - from);
                outMessage.AppendCString(" ; ");
                from = at + 1;
            }
        }
        outMessage.AppendUniChars(units16 + from, value.GetLength() - from);
        printed = true;
    }
    outMessage.AppendUniChar(')');
}

void VLog4jMsgFileLogger::FormatLocalTime(const VTime& inTime, char (&outText)[64])
{
    // Has no cache; the clock only decides between the near-now path and the far path, and
    // supplies the offset.
    _FormatLocalTime(inTime.GetMilliseconds(), &inTime, Clock::Now(), outText, nullptr);
}

VLog4jMsgFileLogger::Clock VLog4jMsgFileLogger::Clock::Now()
{
    // The GMT offset is in seconds and is turned into milliseconds to match fNow.
    return {VLogRecord::NowMilliseconds(), int64_t{VSystem::GetGMTOffset(true)} * 1000};
}

size_t VLog4jMsgFileLogger::_FormatLocalTime(int64_t inMilliseconds, const VTime* inTime, const Clock& inNow,
                                             char* outText, SecondText* ioCache)
{
    constexpr size_t kTextSize = 64;
    // Within a minute of now, the current offset is applied to the time directly. Further away,
    // the time goes through GetLocalTime for that moment instead.
    const int64_t distance = inMilliseconds - inNow.fNow;
    if (distance > -60000 && distance < 60000)
    {
        // Keeps the fraction non-negative for times before the epoch: -1 ms gives a fraction of
        // 999 and second -1.
        const int64_t fraction = (inMilliseconds % 1000 + 1000) % 1000;
        const int64_t second = (inMilliseconds - fraction) / 1000;
        if (ioCache != nullptr && ioCache->fSecond == second && ioCache->fOffset == inNow.fOffset)
        {
            // A cache hit copies the text up to the seconds and writes only the three millisecond
            // digits.
            std::memcpy(outText, ioCache->fText, ioCache->fLength);
            char* digits = outText + ioCache->fLength;
            digits[0] = static_cast<char>('0' + fraction / 100);
            digits[1] = static_cast<char>('0' + fraction / 10 % 10);
            digits[2] = static_cast<char>('0' + fraction % 10);
            digits[3] = 0;
            return ioCache->fLength + 3;
        }
        VTime local;
        local.FromMilliseconds(inMilliseconds + inNow.fOffset);
        // The time of day comes from the milliseconds of the day. For example 45296789 gives
        // 12:34:56.789.
        const int32_t ms = local.GetMillisecondsOfDay();
        int length = std::snprintf(outText, kTextSize, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.GetYear(),
                                   local.GetMonth(), local.GetDay(), ms / 3600000, ms / 60000 % 60,
                                   ms / 1000 % 60, ms % 1000);
        // The milliseconds are the last three characters; what comes before holds for the second
        // at that offset (zone offsets are whole seconds).
        if (ioCache != nullptr && length > 3 && static_cast<size_t>(length - 3) < sizeof(ioCache->fText))
        {
            ioCache->fLength = static_cast<size_t>(length - 3);
            std::memcpy(ioCache->fText, outText, ioCache->fLength);
            ioCache->fSecond = second;
            ioCache->fOffset = inNow.fOffset;
        }
        return length > 0 ? static_cast<size_t>(length) : 0;
    }
    VTime time;
    // The fields path gives no VTime, so one is built from the milliseconds.
    if (inTime == nullptr)
    {
        time.FromMilliseconds(inMilliseconds);
        inTime = &time;
    }
    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    int16_t hour = 0;
    int16_t minute = 0;
    int16_t second = 0;
    int16_t millisecond = 0;
    inTime->GetLocalTime(year, month, day, hour, minute, second, millisecond);
    int length = std::snprintf(outText, kTextSize, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, month, day,
                               hour, minute, second, millisecond);
    return length > 0 ? static_cast<size_t>(length) : 0;
}

void VLog4jMsgFileLogger::Lines::Clear()
{
    fSize = 0;
    fEnds.clear();
}

char* VLog4jMsgFileLogger::Lines::Room(size_t inBytes)
{
    if (fSize + inBytes > fCapacity)
    {
        // Grows to at least double, then copies only the filled bytes. With capacity 100, size 90
        // and 30 more bytes needed, the new capacity is 200. Pointers from an earlier Room become
        // invalid.
        const size_t capacity = std::max(fSize + inBytes, 2 * fCapacity);
        auto bytes = std::make_unique<char[]>(capacity);
        if (fSize > 0)
        {
            std::memcpy(bytes.get(), fBytes.get(), fSize);
        }
        fBytes = std::move(bytes);
        fCapacity = capacity;
    }
    return fBytes.get() + fSize;
}

void VLog4jMsgFileLogger::Lines::EndLine(const char* inEnd)
{
    // inEnd must lie in the current buffer. fEnds stores the running end offset of each line.
    fSize = static_cast<size_t>(inEnd - fBytes.get());
    fEnds.push_back(fSize);
}

VLog4jMsgFileLogger::Lines& VLog4jMsgFileLogger::_ThreadLines()
{
    // One buffer per thread, reused across batches, so its capacity and its second cache carry
    // over. Clear empties only the bytes and the line ends.
    thread_local Lines tLines;
    tLines.Clear();
    return tLines;
}

void VLog4jMsgFileLogger::_MakeRecordLine(const VValueBag* inRecord, const Clock& inNow, Lines& ioLines)
{
    int32_t level = EML_Information;
    inRecord->GetLong(ILoggerBagKeys::level(), level);
    // A filtered or paused record adds no line.
    if (((fLevelMask >> (static_cast<uint32_t>(level) % 32)) & 1u) == 0 || IsPaused())
    {
        return;
    }
    VTime time;
    if (!inRecord->GetTime(ILoggerBagKeys::time(), time))
    {
        // A record without a time is stamped with the current time.
        time = VTime(eInitWithCurrentTime);
    }
    char timeText[64];
    const size_t timeLength =
        _FormatLocalTime(time.GetMilliseconds(), &time, inNow, timeText, &ioLines.fSecondText);
    int64_t sequence = 0;
    if (!inRecord->GetLong8(ILoggerBagKeys::sequence(), sequence))
    {
        // A record without a sequence takes a new number from ILogger here.
        sequence = ILogger::GetSequenceNumber();
    }
    EMessageLevel readLevel = EML_Information;
    VString& source = ioLines.fSource;
    VString& message = ioLines.fMessage;
    GetLogInfosFromBag(inRecord, source, readLevel, message);

    // Sized for the worst case: the fixed room covers the sequence digits, the time text, the
    // separators and the level, and each unit of source and message gets kMaxBytesPerUnit bytes.
    char* const line =
        ioLines.Room(kLineFixedBytes + kMaxBytesPerUnit * static_cast<size_t>(source.GetLength()) +
                     kMaxBytesPerUnit * static_cast<size_t>(message.GetLength()));
    // An unsigned 64-bit number needs at most 20 digits, which fits in the 24 bytes given.
    char* out = std::to_chars(line, line + 24, static_cast<unsigned long long>(sequence)).ptr;
    *out++ = ' ';
    out = PutText(out, timeText, timeLength);
    out = PutLiteral(out, " [");
    out = PutLogText(out, source, ioLines.fEscaped);
    out = PutLiteral(out, "] ");
    // The level used here is the one GetLogInfosFromBag read again from the bag.
    const char* levelName = GetMessageLevelName(readLevel);
    out = PutText(out, levelName, std::strlen(levelName));
    out = PutLiteral(out, " - ");
    out = PutLogText(out, message, ioLines.fEscaped);
    *out++ = '\n';
    ioLines.EndLine(out);
}

void VLog4jMsgFileLogger::_MakeFieldsLine(const VLogRecord& inRecord, const Clock& inNow, Lines& ioLines)
{
    // The line GetLogInfosFromBag and _MakeRecordLine give the record's bag: its source has no
    // component, its message no code, and its attribute list is empty (" ()").
    const EMessageLevel level = inRecord.GetLevel();
    if (((fLevelMask >> (static_cast<uint32_t>(level) % 32)) & 1u) == 0 || IsPaused())
    {
        return;
    }
    const VString& source = inRecord.GetSource();
    const VString& message = inRecord.GetMessage();
    char* const line =
        ioLines.Room(kLineFixedBytes + kMaxBytesPerUnit * static_cast<size_t>(source.GetLength()) +
                     kMaxBytesPerUnit * static_cast<size_t>(message.GetLength()));
    char* out = std::to_chars(line, line + 24, static_cast<unsigned long long>(inRecord.GetSequence())).ptr;
    *out++ = ' ';
    // The time: most records fall in the second of the record before, whose text is kept.
    const int64_t time = inRecord.GetTimeMilliseconds();
    const int64_t fraction = (time % 1000 + 1000) % 1000;
    SecondText& cache = ioLines.fSecondText;
    // The cache is used only under the same conditions as _FormatLocalTime's near-now path: same
    // second, same offset and within a minute. So the text matches what it would have produced.
    if (cache.fSecond == (time - fraction) / 1000 && cache.fOffset == inNow.fOffset &&
        time - inNow.fNow > -60000 && time - inNow.fNow < 60000)
    {
        std::memcpy(out, cache.fText, sizeof(cache.fText)); // the line has room for it
        out += cache.fLength;
        out[0] = static_cast<char>('0' + fraction / 100);
        out[1] = static_cast<char>('0' + fraction / 10 % 10);
        out[2] = static_cast<char>('0' + fraction % 10);
        out += 3;
    }
    else
    {
        // No VTime is passed, so a time far from now is rebuilt from its milliseconds.
        out += _FormatLocalTime(time, nullptr, inNow, out, &cache);
    }
    out = PutLiteral(out, " [");
    out = PutLogText(out, source, ioLines.fEscaped);
    out = PutLiteral(out, "] ");
    const std::string_view levelName = LevelName(level);
    out = PutText(out, levelName.data(), levelName.size());
    out = PutLiteral(out, " - ");
    out = PutLogText(out, message, ioLines.fEscaped);
    // Ends the line with the empty attribute list that the bag path would print.
    out = PutLiteral(out, " ()\n");
    ioLines.EndLine(out);
}

void VLog4jMsgFileLogger::_AppendLines(const Lines& inLines)
{
    size_t from = 0;
    for (size_t end : inLines.fEnds)
    {
        // Each line is appended on its own, with its exact length.
        fLogFile->AppendBytes(inLines.fBytes.get() + from, end - from);
        from = end;
    }
}

bool VLog4jMsgFileLogger::_HasFile()
{
    StLocker<VCriticalSection> lock(&fLock);
    return fLogFile != nullptr;
}

void VLog4jMsgFileLogger::_WriteBatch(const Lines& inLines)
{
    std::function<void(VError)> observer;
    {
        StLocker<VCriticalSection> lock(&fLock);
        if (fLogFile == nullptr)
        {
            // The logger may have stopped since _HasFile; the lines made are then dropped.
            return;
        }
        _AppendLines(inLines);
        // Each batch is flushed, so losses are known before _NoteLosses runs.
        fLogFile->Flush();
        observer = _NoteLosses();
    }
    if (observer)
    {
        observer(GetLossCause());
    }
}

void VLog4jMsgFileLogger::_PutBatch(const std::vector<const VValueBag*>& inRecords)
{
    // Checked before any line is made, so a stopped logger takes no sequence numbers.
    if (!_HasFile())
    {
        return; // nothing made, no sequence number taken
    }
    Lines& lines = _ThreadLines();
    const Clock now = Clock::Now();
    for (const VValueBag* record : inRecords)
    {
        _MakeRecordLine(record, now, lines);
    }
    _WriteBatch(lines);
}

void VLog4jMsgFileLogger::_PutRecords(const std::vector<const VLogRecord*>& inRecords)
{
    if (!_HasFile())
    {
        return; // nothing made, no sequence number taken
    }
    Lines& lines = _ThreadLines();
    const Clock now = Clock::Now();
    for (const VLogRecord* record : inRecords)
    {
        // Records with fields are formatted straight from them; those without fields go through
        // their bag, if any.
        if (record->HasFields())
        {
            _MakeFieldsLine(*record, now, lines);
        }
        else if (const VValueBag* bag = record->GetBag())
        {
            _MakeRecordLine(bag, now, lines);
        }
    }
    _WriteBatch(lines);
}

void VLog4jMsgFileLogger::VLog4jLogListener::Put(const std::vector<const VValueBag*>& inRecords)
{
    fOwner->_PutBatch(inRecords);
}

void VLog4jMsgFileLogger::VLog4jLogListener::PutRecords(const std::vector<const VLogRecord*>& inRecords)
{
    fOwner->_PutRecords(inRecords);
}

void VLog4jMsgFileLogger::VLog4jLogListener::Put(const VValueBag* inRecord)
{
    // A single record is appended without the flush and loss check that _WriteBatch makes for
    // batches.
    if (fOwner->fLogFile == nullptr)
    {
        return;
    }
    Lines& lines = _ThreadLines();
    fOwner->_MakeRecordLine(inRecord, Clock::Now(), lines);
    fOwner->_AppendLines(lines);
}

} // namespace zorn
