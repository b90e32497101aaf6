// The process logger: its ring, level mask, records it builds, listeners and the "Logger" task.
#include "tests/toolbox/process/LogTestSupport.h"
#include "toolbox/kernel/errors/VErrorBase.h"
#include "toolbox/kernel/tasks/VTask.h"
#include "toolbox/kernel/values/VTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>

using namespace zorn;
using namespace zorn::test;

namespace
{

// Fixture for the logger tests; File is the usual way to put one record in the ring and learn the
// sequence number it was given.
class LoggerTest : public LoggingTest
{
protected:
    // Files a record of that level with a fresh sequence number; the number.
    int64_t File(EMessageLevel inLevel = EML_Information)
    {
        // LogBag stamps the sequence into this same bag, which is why it can be read back after
        // filing; Release then drops this helper's own reference.
        auto* record = new VValueBag();
        record->SetLong(ILoggerBagKeys::level(), inLevel);
        Logger().LogBag(record);
        int64_t sequence = 0;
        record->GetLong8(ILoggerBagKeys::sequence(), sequence);
        record->Release();
        return sequence;
    }
};

// With the task stopped, 1005 filings go into a 1000-slot ring, so the five oldest are overwritten
// before the flush and counted as dropped.
TEST_F(LoggerTest, AFullRingDropsItsOldestRecords)
{
    VRefPtr<KeepingListener> listener(new KeepingListener, true);
    ASSERT_TRUE(Logger().AddLogListener(listener.Get()));
    Logger().Stop(); // only the explicit flushes below deliver
    // Empties whatever earlier filings left, so the ring starts at zero and the counts below hold.
    Logger().Flush();

    const int64_t first = File();
    for (int i = 1; i < 1005; ++i)
    {
        File();
    }
    Logger().Flush();
    std::vector<int64_t> expected(1000);
    // Fills 1000 values starting at first + 5: with first = 10, the kept records are 15 through
    // 1014.
    std::iota(expected.begin(), expected.end(), first + 5);
    EXPECT_EQ(listener->Sequences(), expected) << "the first five are dropped, the rest arrive in order";
    EXPECT_EQ(Logger().GetDroppedCount(), 5u);

    // Exactly a ringful, then one more: it goes to slot 0 and the ring is marked wrapped.
    for (int i = 0; i < VLogger::kRingSize; ++i)
    {
        File();
    }
    int32_t count = 0;
    // Starts true so that the check below passes only if GetRingState really clears it.
    bool wrapped = true;
    Logger().GetRingState(count, wrapped);
    // A flush leaves an empty ring, so exactly kRingSize filings fill it without wrapping.
    EXPECT_EQ(count, 1000);
    EXPECT_FALSE(wrapped);
    const int64_t extra = File();
    Logger().GetRingState(count, wrapped);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(wrapped);
    Logger().Flush();
    std::vector<int64_t> delivered = listener->Sequences();
    // The first flush gave 1000 records and the second gave another 1000, because the extra record
    // pushed the oldest of the ringful out.
    ASSERT_EQ(delivered.size(), 2000u);
    EXPECT_EQ(delivered.back(), extra);
    // The kept records run from extra - 999 to extra, 1000 in all, delivered oldest first.
    EXPECT_EQ(delivered[1000], extra - 999) << "the oldest kept record comes first";
    Logger().GetRingState(count, wrapped);
    // A flush resets both the count and the wrapped flag.
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(wrapped);
    EXPECT_TRUE(Logger().RemoveLogListener(listener.Get()));
}

TEST_F(LoggerTest, LevelsAreRefusedBeforeStartAndFollowTheMask)
{
    // A logger that has not been started refuses every level from EML_Dump to EML_Fatal; once
    // started, the default mask keeps Information and above.
    VLogger fresh;
    for (int level = EML_Dump; level <= EML_Fatal; ++level)
    {
        EXPECT_FALSE(fresh.ShouldLog(static_cast<EMessageLevel>(level))) << level;
    }
    fresh.Start();
    EXPECT_TRUE(fresh.IsStarted());
    for (int level = EML_Dump; level <= EML_Fatal; ++level)
    {
        EXPECT_EQ(fresh.ShouldLog(static_cast<EMessageLevel>(level)), level >= EML_Information) << level;
    }
    // Each With call returns the bit's previous state: debug was off, then on.
    EXPECT_FALSE(fresh.WithDebug(true));
    EXPECT_TRUE(fresh.WithDebug(true));
    EXPECT_TRUE(fresh.ShouldLog(EML_Debug));
    // Returns true because information was on before this call turned it off.
    EXPECT_TRUE(fresh.WithInfo(false));
    EXPECT_FALSE(fresh.ShouldLog(EML_Information));
    EXPECT_TRUE(fresh.WithTag(35, false)) << "bit numbers wrap at 32: 35 is the debug bit";
    EXPECT_FALSE(fresh.ShouldLog(EML_Debug));
}

TEST_F(LoggerTest, MessagesBecomeRecords)
{
    struct Case
    {
        const char* description;
        EMessageLevel level;
        const char* source;
        bool hasLevel;
        const char* expectedSource;
    };
    const Case cases[] = {
        {"info carries no level attribute", EML_Information, "engine", false, "engine"},
        {"error carries its level", EML_Error, "engine", true, "engine"},
        {"an empty source is the process's", EML_Warning, "", true, "Updater"},
    };
    for (const Case& c : cases)
    {
        // Read takes the records out of the ring, so each case sees only its own record and must
        // release it.
        Logger().LogMessage(c.level, VString("text"), VString(c.source));
        std::vector<const VValueBag*> records = Logger().Read();
        ASSERT_EQ(records.size(), 1u) << c.description;
        const VValueBag* record = records[0];
        int32_t level = -1;
        // GetLong reports whether the attribute exists, so an information record is told apart by
        // having no level at all.
        EXPECT_EQ(record->GetLong(ILoggerBagKeys::level(), level), c.hasLevel) << c.description;
        if (c.hasLevel)
        {
            EXPECT_EQ(level, c.level) << c.description;
        }
        VString text;
        record->GetString(ILoggerBagKeys::source(), text);
        EXPECT_EQ(to_string(text), c.expectedSource) << c.description;
        record->GetString(ILoggerBagKeys::message(), text);
        EXPECT_EQ(to_string(text), "text") << c.description;
        EXPECT_TRUE(record->AttributeExists(ILoggerBagKeys::time())) << c.description;
        EXPECT_TRUE(record->AttributeExists(ILoggerBagKeys::sequence())) << c.description;
        record->Release();
    }
    Logger().LogMessage(EML_Debug, VString("refused"), VString());
    EXPECT_TRUE(Logger().Read().empty()) << "debug is off by default";
}

TEST_F(LoggerTest, ExistingTimeAndSequenceAreKept)
{
    // Time and sequence are set before filing, so LogBag must keep them rather than stamp its own.
    VRefPtr<VValueBag> record(new VValueBag, true);
    VTime time;
    time.FromUTCTime(2020, 2, 29, 12, 0, 0, 5);
    record->SetTime(ILoggerBagKeys::time(), time);
    record->SetLong8(ILoggerBagKeys::sequence(), 77);
    Logger().LogBag(record.Get());
    std::vector<const VValueBag*> records = Logger().Read();
    ASSERT_EQ(records.size(), 1u);
    VTime kept;
    int64_t sequence = 0;
    EXPECT_TRUE(records[0]->GetTime(ILoggerBagKeys::time(), kept));
    EXPECT_TRUE(kept == time);
    EXPECT_TRUE(records[0]->GetLong8(ILoggerBagKeys::sequence(), sequence));
    EXPECT_EQ(sequence, 77);
    records[0]->Release();
}

TEST_F(LoggerTest, ListenersAreCalledNewestFirstAndHeldOnce)
{
    std::vector<int> journal;
    // Both listeners write their id into one journal, which shows the order in which they are
    // called.
    VRefPtr<KeepingListener> older(new KeepingListener(1, &journal), true);
    VRefPtr<KeepingListener> newer(new KeepingListener(2, &journal), true);
    // A null listener is refused.
    EXPECT_FALSE(Logger().AddLogListener(nullptr));
    EXPECT_TRUE(Logger().AddLogListener(older.Get()));
    // With the task stopped, only the explicit Flush below delivers, so the journal holds a single
    // round of calls.
    Logger().Stop();
    EXPECT_TRUE(Logger().AddLogListener(newer.Get()));
    EXPECT_FALSE(Logger().AddLogListener(newer.Get())) << "already there";
    // One reference is the test's and one is the logger's; the refused duplicate added none.
    EXPECT_EQ(newer->GetRefCount(), 2u) << "one reference for the logger";

    File();
    Logger().Flush();
    // The listener added last is called first.
    EXPECT_EQ(journal, (std::vector<int>{2, 1}));

    // Removing flushes first, even for a listener that is not there.
    KeepingListener absent;
    // The pending record is delivered by the removal's flush, although the removal itself fails.
    const int64_t pending = File();
    EXPECT_FALSE(Logger().RemoveLogListener(&absent));
    EXPECT_EQ(older->Sequences().back(), pending);
    EXPECT_FALSE(Logger().RemoveLogListener(nullptr));
    EXPECT_TRUE(Logger().RemoveLogListener(newer.Get()));
    // A successful removal gives back the logger's reference.
    EXPECT_EQ(newer->GetRefCount(), 1u);
    EXPECT_TRUE(Logger().RemoveLogListener(older.Get()));
}

TEST_F(LoggerTest, TheLoggerTaskDeliversUntilStopped)
{
    VRefPtr<KeepingListener> listener(new KeepingListener, true);
    ASSERT_TRUE(Logger().AddLogListener(listener.Get()));
    const int64_t sequence = File();
    // The fixture's running logger task delivers with no explicit flush; WaitFor polls until the
    // record arrives.
    EXPECT_TRUE(WaitFor([&] { return !listener->Sequences().empty(); }));
    EXPECT_EQ(listener->Sequences(), std::vector<int64_t>{sequence});

    Logger().Stop();
    EXPECT_TRUE(Logger().IsStarted()) << "stopping the task leaves the logger started";
    File();
    // Gives a running task ample time to deliver, so an unchanged count means that no task ran.
    VTask::Sleep(250);
    EXPECT_EQ(listener->Sequences().size(), 1u) << "no task, no delivery";
    EXPECT_TRUE(Logger().RemoveLogListener(listener.Get()));
    EXPECT_EQ(listener->Sequences().size(), 2u) << "the removal delivered it";
}

// Counts the batches delivered to it.
class BatchCounter : public ILogListener
{
public:
    // Put is called by whoever delivers, which may be the logger task, so the count is atomic and
    // the test thread polls it.
    void Put(const std::vector<const VValueBag*>&) override { fBatches.fetch_add(1); }
    int Batches() const { return fBatches.load(); }

private:
    std::atomic<int> fBatches{0};
};

TEST_F(LoggerTest, AThreeQuarterFullRingWakesTheLoggerTask)
{
    // The task sleeps far longer between deliveries than the wait below: once it has delivered the
    // record filed before it started, only a wake brings another delivery. A wake that comes before
    // the task is asleep again ends its next sleep at once.
    Logger()._SetFlushPeriodForTest(600000);
    VRefPtr<BatchCounter> listener(new BatchCounter, true);
    // Filed before the listener joins, so the task's first delivery is a batch of one and the
    // count reaching 1 shows that it ran.
    File();
    ASSERT_TRUE(Logger().AddLogListener(listener.Get()));
    ASSERT_TRUE(WaitFor([&] { return listener->Batches() == 1; }));
    // kWakeCount filings in a row reach the wake threshold; below it the long flush period would
    // keep the task asleep past the wait.
    for (int i = 0; i < VLogger::kWakeCount; ++i)
    {
        File();
    }
    EXPECT_TRUE(WaitFor([&] { return listener->Batches() == 2; })) << "the burst did not wake the task";
    EXPECT_TRUE(Logger().RemoveLogListener(listener.Get()));
}

TEST_F(LoggerTest, ErrorsAreLoggedAndAssertionsNotByDefault)
{
    VErrorUserGenerated error(MakeVError(kCOMPONENT_ZORN, 100), VString("disk full"));
    // An error is filed; the assertion is not, so exactly one record is read back.
    Logger().LogErrorIfNecessary(&error);
    Logger().LogAssertIfNecessary("x > 0", "/src/a.cpp", 12);
    std::vector<const VValueBag*> records = Logger().Read();
    ASSERT_EQ(records.size(), 1u);
    VString source;
    records[0]->GetString(ILoggerBagKeys::source(), source);
    // The error record carries the process's source name, as an empty source does in LogMessage.
    EXPECT_EQ(to_string(source), "Updater");
    records[0]->Release();
}

TEST(LoggerSequence, NumbersStartAtOneAndRise)
{
    // The counter is process-wide; this program's first use may come from another test.
    const int64_t first = ILogger::GetSequenceNumber();
    // The counter is only known to have started at one, so this checks the floor and then that the
    // next call gives the next number.
    EXPECT_GE(first, 1);
    EXPECT_EQ(ILogger::GetSequenceNumber(), first + 1);
}

} // namespace
