// The log4j file logger: which piece a start picks, the line of a record, the attribute list, and
// records travelling from the process logger into the file.
#include "tests/StringTestSupport.h"
#include "tests/TestTime.h"
#include "tests/toolbox/files/SmallTmpfs.h"
#include "tests/toolbox/process/LogTestSupport.h"
#include "toolbox/files/VFolderDesc.h"
#include "toolbox/kernel/values/VLogRecord.h"
#include "toolbox/kernel/values/VTime.h"
#include "toolbox/process/VLog4jMsgFileLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace zorn;
using namespace zorn::test;

namespace
{

class Log4jFileLoggerTest : public LoggingTest
{
protected:
    std::unique_ptr<VLog4jMsgFileLogger> NewFileLogger(const ScratchFolder& inScratch)
    {
        VRefPtr<VFolder> folder(inScratch.NewFolder(), true);
        return std::make_unique<VLog4jMsgFileLogger>(folder.Get(), VString("update"));
    }

    // The lines of a file, without their line feeds.
    static std::vector<std::string> Lines(const std::string& inText)
    {
        std::vector<std::string> lines;
        std::istringstream in(inText);
        for (std::string line; std::getline(in, line);)
        {
            lines.push_back(line);
        }
        return lines;
    }

    ScratchFolder fScratch;
};

TEST_F(Log4jFileLoggerTest, StartAppendsToTheLastPieceOfTheUnbrokenSeries)
{
    struct Case
    {
        const char* description;
        std::vector<int> existing;
        std::vector<int> linked; // links planted under these pieces' names
        int expected;
        int first; // GetFirstLogNumber
    };
    const Case cases[] = {
        {"an empty folder starts piece 1", {}, {}, 1, 1},
        {"1 to 3 present: piece 3", {1, 2, 3}, {}, 3, 1},
        {"a gap ends the series", {1, 2, 5}, {}, 2, 1},
        {"no piece 1 (deleted by keeping): piece 1 again", {7, 8}, {}, 1, 1},
        {"a link at piece 1: passed over, piece 2 is the first", {}, {1}, 2, 2},
        {"a link at the last piece of the series: the next one", {1, 2}, {3}, 4, 4},
    };
    for (const Case& c : cases)
    {
        ScratchFolder scratch;
        for (int n : c.existing)
        {
            scratch.Write("update_" + std::to_string(n) + ".txt", "old\n");
        }
        for (int n : c.linked)
        {
            ASSERT_EQ(::symlink("/dev/null", scratch.File("update_" + std::to_string(n) + ".txt").c_str()),
                      0);
        }
        auto logger = NewFileLogger(scratch);
        logger->Start();
        ASSERT_TRUE(logger->IsStarted()) << c.description;
        EXPECT_EQ(logger->GetFirstLogNumber(), c.first) << c.description;
        fLogging.fLogger.LogMessage(EML_Information, VString("hello"), VString());
        logger->Stop();
        EXPECT_FALSE(logger->IsStarted());
        std::vector<std::string> lines = Lines(scratch.Read("update_" + std::to_string(c.expected) + ".txt"));
        ASSERT_FALSE(lines.empty()) << c.description;
        EXPECT_TRUE(lines.back().ends_with("[Updater] INFO - hello ()"))
            << c.description << ": " << lines.back();
    }
}

// A start that opens no piece keeps the system's error of the open, for its caller to say why the
// log is missing; one that opens its piece has none.
TEST_F(Log4jFileLoggerTest, AStartThatOpensNoPieceKeepsTheSystemsCause)
{
    // The folder held, then removed: nothing can be made in it any more.
    auto gone = std::make_shared<VFolderDesc>();
    ASSERT_EQ(gone->OpenGuarded(VFilePath(VString((fScratch.Path() + "/gone/").c_str()), FPS_POSIX), true),
              VE_OK);
    ASSERT_EQ(::rmdir(fScratch.File("gone").c_str()), 0);
    VLog4jMsgFileLogger orphan(std::shared_ptr<const VFolderDesc>(gone), VString("update"));
    orphan.Start();
    EXPECT_FALSE(orphan.IsStarted());
    EXPECT_EQ(orphan.GetStartFailure(), MakeVErrorFromErrno(ENOENT));

    auto logger = NewFileLogger(fScratch);
    logger->Start();
    ASSERT_TRUE(logger->IsStarted());
    EXPECT_EQ(logger->GetStartFailure(), VE_OK);
    logger->Stop();
}

TEST_F(Log4jFileLoggerTest, RecordsBecomeLog4jLines)
{
    auto logger = NewFileLogger(fScratch);
    EXPECT_EQ(logger->GetLogMaxNumberToKeep(), 0) << "not started";
    logger->Start();
    ASSERT_TRUE(logger->IsStarted());
    EXPECT_EQ(logger->GetLogMaxNumberToKeep(), 50);
    logger->SetLogMaxNumberToKeep(7);
    EXPECT_EQ(logger->GetLogMaxNumberToKeep(), 7);
    VString name;
    logger->GetLogName(name);
    EXPECT_EQ(to_string(name), "update");

    VLogger& process = fLogging.fLogger;
    process.WithDebug(true);
    process.LogMessage(EML_Error, VString("copy failed"), VString());
    process.LogMessage(EML_Debug, VString("dropped: debug is off in the file logger"), VString());
    process.LogMessage(EML_Warning, VString("two\nlines"), VString("engine"));
    process.Flush(); // a pause drops what is delivered meanwhile, pending records included
    logger->Pause();
    EXPECT_TRUE(logger->IsPaused());
    process.LogMessage(EML_Fatal, VString("dropped while paused"), VString());
    process.Flush();
    logger->Resume();
    process.LogMessage(EML_Information, VString("done"), VString());
    logger->Stop();

    // The warning's line feed is written as an escape: one record, one line.
    std::vector<std::string> lines = Lines(fScratch.Read("update_1.txt"));
    ASSERT_EQ(lines.size(), 3u) << fScratch.Read("update_1.txt");
    const std::regex form(R"(^(\d+) (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}) \[([^\]]*)\] ([A-Z]+) - (.*)$)");
    const struct
    {
        size_t line;
        const char* source;
        const char* level;
        const char* message;
    } expected[] = {
        {0, "Updater", "ERROR", "copy failed ()"},
        {1, "engine", "WARN", "two\\nlines ()"},
        {2, "Updater", "INFO", "done ()"},
    };
    uint64_t last = 0;
    for (const auto& e : expected)
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[e.line], match, form)) << lines[e.line];
        EXPECT_EQ(match[3], e.source) << lines[e.line];
        EXPECT_EQ(match[4], e.level) << lines[e.line];
        EXPECT_EQ(match[5], e.message) << lines[e.line];
        EXPECT_GT(std::stoull(match[1]), last) << "sequences rise";
        last = std::stoull(match[1]);
    }
}

TEST_F(Log4jFileLoggerTest, InfosFromRecords)
{
    constexpr uint32_t kSignature = 0x5A4F524E; // 'ZORN'
    struct Case
    {
        const char* description;
        std::function<void(VValueBag&)> fill;
        const char* source;
        int level;
        const char* message;
    };
    const Case cases[] = {
        {"nothing printed gives \" ()\"",
         [](VValueBag& r) { r.SetString(ILoggerBagKeys::message(), VString("m")); }, "Updater", 4, "m ()"},
        {"the code's high half names the component; its low half prefixes the message",
         [](VValueBag& r)
         {
             r.SetString(ILoggerBagKeys::source(), VString("engine"));
             r.SetLong8(ILoggerBagKeys::error_code(), (int64_t{kSignature} << 32) | 12);
             r.SetString(ILoggerBagKeys::message(), VString("m"));
         },
         "engine.ZORN", 4, "[12] m ()"},
        {"a component signature wins over the code's high half",
         [](VValueBag& r)
         {
             r.SetString(ILoggerBagKeys::source(), VString("s"));
             r.SetLong(ILoggerBagKeys::component_signature(), 0x41424344); // 'ABCD'
             r.SetLong8(ILoggerBagKeys::error_code(), (int64_t{kSignature} << 32) | 0xFFFFFFFF);
             r.SetLong(ILoggerBagKeys::level(), EML_Error);
         },
         "s.ABCD", 6, "[-1]  ()"},
        {"an empty source takes the component without a dot",
         [](VValueBag& r)
         {
             r.SetString(ILoggerBagKeys::source(), VString());
             r.SetLong(ILoggerBagKeys::component_signature(), static_cast<int32_t>(kSignature));
         },
         "ZORN", 4, " ()"},
        {"attributes in record order, unknown names as they are, time and sequence skipped",
         [](VValueBag& r)
         {
             r.SetTime(ILoggerBagKeys::time(), VTime(eInitWithCurrentTime));
             r.SetLong(ILoggerBagKeys::task_id(), 5);
             r.SetLong8(ILoggerBagKeys::sequence(), 9);
             r.SetLong(ILoggerBagKeys::ms_spent(), 20);
             r.SetLong(ILoggerBagKeys::elapsed_milliseconds(), 3);
             r.SetString(ILoggerBagKeys::message(), VString("m"));
         },
         "Updater", 4, "m (task=5, executionTime=20, elapsed_milliseconds=3)"},
        {"line feeds in values print as \" ; \"",
         [](VValueBag& r) { r.SetString(ILoggerBagKeys::stack_crawl(), VString("a\nb\n")); }, "Updater", 4,
         " (stackCrawl=a ; b ; )"},
    };
    for (const Case& c : cases)
    {
        VRefPtr<VValueBag> record(new VValueBag, true);
        c.fill(*record);
        VString source;
        VString message;
        EMessageLevel level = EML_Dump;
        VLog4jMsgFileLogger::GetLogInfosFromBag(record.Get(), source, level, message);
        EXPECT_EQ(to_string(source), c.source) << c.description;
        EXPECT_EQ(level, c.level) << c.description;
        EXPECT_EQ(to_string(message), c.message) << c.description;
    }
}

TEST_F(Log4jFileLoggerTest, LineTimesOfRecordsInAndAcrossSeconds)
{
    // The writer reuses the text of the last second: records in that second, the next one, back
    // in the earlier one, and far from now must each still show their own time.
    VTime base(eInitWithCurrentTime);
    base.AddMilliseconds(-(base.GetMilliseconds() % 1000));
    VTime yearAgo(base);
    yearAgo.AddDays(-365);
    const int64_t offsets[] = {0, 1, 999, 1000, 1999, 998, 2345};
    std::vector<VTime> times;
    for (int64_t offset : offsets)
    {
        VTime time(base);
        time.AddMilliseconds(offset);
        times.push_back(time);
    }
    times.push_back(yearAgo);
    times.push_back(base);

    auto logger = NewFileLogger(fScratch);
    logger->Start();
    std::vector<VRefPtr<VValueBag>> records;
    std::vector<const VValueBag*> batch;
    for (const VTime& time : times)
    {
        VRefPtr<VValueBag> record(new VValueBag(), true);
        record->SetString(ILoggerBagKeys::message(), VString("m"));
        record->SetTime(ILoggerBagKeys::time(), time);
        batch.push_back(record.Get());
        records.push_back(record);
    }
    logger->GetListener()->Put(batch);
    logger->Stop();

    std::vector<std::string> lines = Lines(fScratch.Read("update_1.txt"));
    ASSERT_EQ(lines.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i)
    {
        char expected[64];
        VLog4jMsgFileLogger::FormatLocalTime(times[i], expected);
        EXPECT_NE(lines[i].find(std::string(" ") + expected + " ["), std::string::npos)
            << "record " << i << ": " << lines[i];
    }
}

TEST_F(Log4jFileLoggerTest, ARecordOfAMessageIsWrittenAsItsBagWouldBe)
{
    // Records made from messages are written from their fields. Each row's record is written that
    // way into one file and as its bag into another: the lines must be the same bytes.
    const int64_t now = VLogRecord::NowMilliseconds();
    struct Case
    {
        const char* description;
        EMessageLevel level;
        const char16_t* source;
        const char16_t* message;
        int64_t time;
    };
    const Case cases[] = {
        {"info, plain text", EML_Information, u"Updater", u"Copying /a/b to staging", now},
        {"error, the level named", EML_Error, u"engine", u"copy failed", now + 1},
        {"warning, a millisecond before the next second", EML_Warning, u"s", u"m", now + 999},
        {"an empty source and message", EML_Warning, u"", u"", now - 1500},
        {"text outside ASCII in source and message", EML_Fatal, u"Mise \u00E0 jour",
         u"\u00C9chec \u65E5\U0001F600", now},
        {"a line feed is escaped in the message", EML_Information, u"Updater", u"two\nlines", now},
        {"a time far from now goes through the zone at its date", EML_Information, u"Updater", u"old",
         now - int64_t{400} * 86400000},
    };
    ScratchFolder fieldsFolder;
    ScratchFolder bagsFolder;
    auto fromFields = NewFileLogger(fieldsFolder);
    auto fromBags = NewFileLogger(bagsFolder);
    fromFields->Start();
    fromBags->Start();
    std::vector<VLogRecord> records(std::size(cases));
    std::vector<const VLogRecord*> batch;
    std::vector<const VValueBag*> bags;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        records[i].SetFields(c.level, VString(reinterpret_cast<const UniChar*>(c.source)),
                             VString(reinterpret_cast<const UniChar*>(c.message)), c.time,
                             static_cast<int64_t>(100 + i));
        batch.push_back(&records[i]);
    }
    fromFields->GetListener()->PutRecords(batch);
    for (const VLogRecord* record : batch)
    {
        bags.push_back(record->GetBag());
    }
    fromBags->GetListener()->Put(bags);
    fromFields->Stop();
    fromBags->Stop();

    const std::string fields = fieldsFolder.Read("update_1.txt");
    const std::string expected = bagsFolder.Read("update_1.txt");
    EXPECT_EQ(Lines(fields).size(), std::size(cases)) << "one line each";
    EXPECT_EQ(fields, expected);
    // The bag of a record holds the attributes LogMessage gives a record, in its order.
    const char* names[] = {"source", "level", "message", "time", "sequence"};
    const VValueBag* bag = records[1].GetBag();
    ASSERT_EQ(bag->GetAttributesCount(), 5);
    for (int32_t n = 1; n <= 5; ++n)
    {
        VString name;
        bag->GetNthAttribute(n, &name);
        EXPECT_EQ(to_string(name), names[n - 1]);
    }
    EXPECT_FALSE(records[0].GetBag()->AttributeExists(ILoggerBagKeys::level())) << "info carries no level";
}

TEST_F(Log4jFileLoggerTest, BagsAndMessagesInOneBatchKeepTheirOrder)
{
    // The process logger's batch mixes records filed as bags and records of messages; a bag-only
    // listener beside the file logger gets every record as a bag, in the same order.
    auto logger = NewFileLogger(fScratch);
    logger->Start();
    VRefPtr<KeepingListener> keeping(new KeepingListener, true);
    VLogger& process = fLogging.fLogger;
    ASSERT_TRUE(process.AddLogListener(keeping.Get()));
    process.LogMessage(EML_Information, VString("first"), VString());
    VRefPtr<VValueBag> bag(new VValueBag, true);
    bag->SetString(ILoggerBagKeys::message(), VString("second"));
    bag->SetLong(ILoggerBagKeys::task_id(), 5);
    process.LogBag(bag.Get());
    process.LogMessage(EML_Error, VString("third"), VString("engine"));
    logger->Stop();
    process.RemoveLogListener(keeping.Get());

    std::vector<std::string> lines = Lines(fScratch.Read("update_1.txt"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with("[Updater] INFO - first ()")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("[Updater] INFO - second (task=5)")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with("[engine] ERROR - third ()")) << lines[2];
    std::vector<int64_t> sequences = keeping->Sequences();
    ASSERT_EQ(sequences.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_TRUE(lines[i].starts_with(std::to_string(sequences[i]) + " ")) << lines[i];
    }
}

TEST_F(Log4jFileLoggerTest, ControlCharactersInTextsStayInsideTheirRecord)
{
    // Texts from outside (a bundle's name, say) reach the source, the message and the attributes.
    // A line feed written raw would end the record early and let the rest pass for a record of its
    // own; a zero unit once cut the line short of its line feed. Each row is one record followed by
    // "next": the file must hold exactly two lines, the first ending as given.
    struct Case
    {
        const char* description;
        std::u16string source;
        std::u16string message;
        std::u16string crawl; // a "stack_crawl" attribute when not empty
        const char* ending;
    };
    const Case cases[] = {
        {"a line feed cannot forge a record", u"Updater",
         u"My\n1 2024-01-01T00:00:00.000 [Updater] INFO - Update successful.app", u"",
         "[Updater] INFO - My\\n1 2024-01-01T00:00:00.000 [Updater] INFO - Update successful.app ()"},
        {"carriage return, tab and escape", u"Updater", u"a\rb\tc\x1B[31m", u"",
         "INFO - a\\rb\\tc\\x1B[31m ()"},
        {"a zero unit and DEL", u"Updater", std::u16string(u"a\0b\x7F", 4), u"", "INFO - a\\x00b\\x7F ()"},
        {"the backslash is doubled, so escapes read back one way", u"Updater", u"C:\\n", u"",
         "INFO - C:\\\\n ()"},
        {"C1 controls and the line and paragraph separators", u"Updater", u"a\u0085b\u2028c\u2029", u"",
         "INFO - a\\u0085b\\u2028c\\u2029 ()"},
        {"text outside ASCII is kept as it is", u"Updater", u"\u00C9t\u00E9 \u65E5", u"",
         "INFO - \xC3\x89t\xC3\xA9 \xE6\x97\xA5 ()"},
        {"in the source", u"up\ndater", u"m", u"", "[up\\ndater] INFO - m ()"},
        {"in an attribute: line feeds as \" ; \", other controls escaped", u"Updater", u"m", u"a\nb\r\x1B",
         "INFO - m (stackCrawl=a ; b\\r\\x1B)"},
    };
    for (const Case& c : cases)
    {
        ScratchFolder scratch;
        auto logger = NewFileLogger(scratch);
        logger->Start();
        VRefPtr<VValueBag> record(new VValueBag, true);
        record->SetString(ILoggerBagKeys::source(), VString(reinterpret_cast<const UniChar*>(c.source.data()),
                                                            static_cast<int32_t>(c.source.size())));
        record->SetString(ILoggerBagKeys::message(),
                          VString(reinterpret_cast<const UniChar*>(c.message.data()),
                                  static_cast<int32_t>(c.message.size())));
        if (!c.crawl.empty())
        {
            record->SetString(ILoggerBagKeys::stack_crawl(),
                              VString(reinterpret_cast<const UniChar*>(c.crawl.data()),
                                      static_cast<int32_t>(c.crawl.size())));
        }
        fLogging.fLogger.LogBag(record.Get());
        fLogging.fLogger.LogMessage(EML_Information, VString("next"), VString());
        logger->Stop();

        std::vector<std::string> lines = Lines(scratch.Read("update_1.txt"));
        ASSERT_EQ(lines.size(), 2u) << c.description << ": " << scratch.Read("update_1.txt");
        EXPECT_TRUE(lines[0].ends_with(c.ending)) << c.description << ": " << lines[0];
        EXPECT_TRUE(lines[1].ends_with("INFO - next ()")) << c.description << ": " << lines[1];
    }
}

// A log on a full file system: each record that cannot be written is counted with its cause and
// the observer is told once, on whichever task wrote; once there is room again, the next record
// is written, on a line of its own after the line the failed write cut.
TEST_F(Log4jFileLoggerTest, RecordsThatCannotBeWrittenAreCountedAndTheNextThatFitsIsWritten)
{
    // A tmpfs of 64 KiB: in a namespace of its own where the kernel gives one (not to a process
    // with threads, as under ThreadSanitizer), else, for root, on a scratch folder.
    SmallTmpfs tmpfs(64 * 1024);
    ScratchFolder mountPoint;
    struct Unmount
    {
        std::string fPath;
        ~Unmount()
        {
            if (!fPath.empty())
            {
                ::umount2(fPath.c_str(), MNT_DETACH);
            }
        }
    } unmount;
    std::string root;
    if (tmpfs.IsMounted())
    {
        root = tmpfs.PathOf("");
    }
    else if (::geteuid() == 0 && ::mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", 0, "size=64k") == 0)
    {
        unmount.fPath = mountPoint.Path();
        root = mountPoint.Path() + "/";
    }
    else
    {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    VRefPtr<VFolder> folder(new VFolder(VString((root + "logs/").c_str()), FPS_POSIX), true);
    VLog4jMsgFileLogger logger(folder.Get(), VString("update"));
    std::atomic<int> told{0};
    std::atomic<VError> toldCause{VE_OK};
    logger.SetLossObserver(
        [&](VError inCause)
        {
            toldCause.store(inCause);
            told.fetch_add(1);
        });
    logger.Start();
    ASSERT_TRUE(logger.IsStarted());
    VLogger& process = fLogging.fLogger;
    process.LogMessage(EML_Information, VString("before"), VString());
    process.Flush();
    EXPECT_EQ(logger.GetLostRecords(), 0u);

    // Every page taken: what the piece's last page still holds is all a write can add.
    {
        std::ofstream filler(root + "filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler; ++i)
        {
            filler << block << std::flush;
        }
    }
    const VString longText(std::string(6000, 'x').c_str());
    // The first loss on the "Logger" task's own delivery, the next on this task's flush.
    process.LogMessage(EML_Information, longText, VString());
    process.LogMessage(EML_Error, longText, VString());
    const auto deadline = DeadlineIn(std::chrono::seconds(10));
    while (logger.GetLostRecords() < 2 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    process.LogMessage(EML_Information, longText, VString());
    process.Flush();
    EXPECT_EQ(logger.GetLostRecords(), 3u);
    EXPECT_EQ(logger.GetLossCause(), MakeVErrorFromErrno(ENOSPC));
    EXPECT_EQ(told.load(), 1) << "told once";
    EXPECT_EQ(toldCause.load(), MakeVErrorFromErrno(ENOSPC));

    ASSERT_EQ(::unlink((root + "filler").c_str()), 0);
    process.LogMessage(EML_Information, VString("after"), VString());
    logger.Stop();
    EXPECT_EQ(logger.GetLostRecords(), 3u);
    EXPECT_EQ(told.load(), 1);
    std::ifstream in(root + "logs/update_1.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::vector<std::string> lines = Lines(text.str());
    ASSERT_GE(lines.size(), 2u) << text.str();
    EXPECT_TRUE(lines.front().ends_with("INFO - before ()")) << lines.front();
    const std::regex whole(R"(^\d+ \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[Updater\] INFO - after \(\)$)");
    EXPECT_TRUE(std::regex_match(lines.back(), whole)) << lines.back();
}

TEST(Log4jFileLogger, LevelNames)
{
    const char* names[] = {"DUMP", "TRACE", "ASSERT", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "INFO"};
    for (int level = 0; level <= 8; ++level)
    {
        EXPECT_STREQ(VLog4jMsgFileLogger::GetMessageLevelName(level), names[level]) << level;
    }
    EXPECT_STREQ(VLog4jMsgFileLogger::GetMessageLevelName(100), "INFO");
}

TEST(Log4jFileLogger, LocalTimeMatchesTheDateTextForm)
{
    // Now (the cached zone offset) and a year ago (the zone at that date).
    VTime now(eInitWithCurrentTime);
    VTime yearAgo(now);
    yearAgo.AddDays(-365);
    for (const VTime& time : {now, yearAgo})
    {
        char text[64];
        VLog4jMsgFileLogger::FormatLocalTime(time, text);
        VString expected;
        time.GetRfc3339String(expected, VTime::eRfc3339_NoOffset);
        EXPECT_EQ(std::string(text), to_string(expected));
    }
}

} // namespace
