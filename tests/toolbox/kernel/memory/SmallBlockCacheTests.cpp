#include "tests/TestTime.h"
#include "toolbox/kernel/base/VObject.h"
#include "toolbox/kernel/memory/VCppMemMgr.h"
#include "toolbox/kernel/memory/VMemCppImpl.h"
#include "toolbox/kernel/memory/VMemStats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace zorn;

namespace
{

constexpr int kTag = MakeOsType('c', 'a', 'c', 'h');

// A manager in own-allocator mode: small blocks that a thread frees wait in its cache, and every
// walk over the back ends gives them back first.
class SmallBlockCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fManager.reset(new VCppMemMgr(VCppMemMgr::eAllocatorOwn));
        ASSERT_NE(fManager, nullptr);
        ASSERT_NE(dynamic_cast<VMemCppImpl*>(fManager->GetBackEnd(0)), nullptr);
    }

    size_t Used()
    {
        size_t total = 0;
        size_t used = 0;
        fManager->GetMemUsageInfo(total, used);
        return used;
    }
    void ExpectAllFreed()
    {
        EXPECT_TRUE(fManager->CheckBackEnds());
        EXPECT_EQ(Used(), 0u);
        VMemStats stats;
        fManager->GetStatistics(stats, -1);
        EXPECT_EQ(stats.fNbPages, 0) << "every emptied page released";
        EXPECT_LE(fManager->CountVirtualAllocations(), VCppMemMgr::kOwnBackEndCount);
    }

    std::unique_ptr<VCppMemMgr> fManager;
};

// A one-shot signal between two threads.
class Signal
{
public:
    void Raise()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fRaised = true;
        fCondition.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        return fCondition.wait_until(lock, test::DeadlineIn(std::chrono::seconds(30)),
                                     [this] { return fRaised; });
    }

private:
    std::mutex fMutex;
    std::condition_variable fCondition;
    bool fRaised = false;
};

TEST_F(SmallBlockCache, FreedBlocksReadAsFreedBeforeAndAfterAWalk)
{
    // Ten blocks of 32 bytes on one page, seven of them freed, the last two as objects.
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i)
    {
        blocks.push_back(fManager->Malloc(24, i >= 8, kTag));
        ASSERT_NE(blocks.back(), nullptr);
    }
    const std::vector<void*> kept(blocks.begin(), blocks.begin() + 3);
    const std::vector<void*> freed(blocks.begin() + 3, blocks.end());
    for (void* block : freed)
    {
        fManager->Free(block);
    }
    for (void* block : freed)
    {
        EXPECT_EQ(fManager->GetPtrSize(block), 0u);
        EXPECT_FALSE(fManager->CheckPtr(block));
        EXPECT_FALSE(fManager->CheckVObject(block));
        EXPECT_EQ(fManager->GetAllocationBlockNumber(block), -1);
        EXPECT_EQ(fManager->Realloc(block, 10), nullptr);
        fManager->Free(block); // refused
    }
    for (void* block : kept)
    {
        EXPECT_EQ(fManager->GetPtrSize(block), 24u);
    }

    VMemStats stats;
    fManager->GetStatistics(stats, -1);
    const int perPage = (8168 - 56) / 32;
    EXPECT_EQ(stats.fNbPages, 1);
    EXPECT_EQ(stats.fNbSmallBlocks, 10) << "the carved blocks";
    EXPECT_EQ(stats.fNbUsedSmallBlocks, 3);
    EXPECT_EQ(stats.fNbFreeSmallBlocks, 7);
    EXPECT_EQ(stats.fSmallBlockMap[32].fUsedOrFull, 3);
    EXPECT_EQ(stats.fSmallBlockMap[32].fFreeOrPartial, perPage - 3);
    EXPECT_EQ(stats.fTagMap[kTag].fCount, 3);
    EXPECT_EQ(Used(), 8192 - static_cast<size_t>(perPage) * 32 + 3 * 32);
    EXPECT_TRUE(fManager->CheckBackEnds());

    // The page serves them again last freed first, as if they had never waited in a cache.
    for (size_t i = freed.size(); i-- > 0;)
    {
        EXPECT_EQ(fManager->Malloc(24, false, kTag), freed[i]) << i;
    }
    for (void* block : blocks)
    {
        fManager->Free(block);
    }
    ExpectAllFreed();
}

TEST_F(SmallBlockCache, WalkFromAnotherThreadFindsTheBlocksFreed)
{
    Signal freed;
    Signal walked;
    std::thread worker(
        [&]
        {
            std::vector<void*> blocks;
            for (int i = 0; i < 300; ++i)
            {
                blocks.push_back(fManager->Malloc(16 + i % 200, false, kTag));
            }
            for (void* block : blocks)
            {
                fManager->Free(block);
            }
            freed.Raise();
            // Still alive, its cache full of the blocks, while the other thread walks.
            EXPECT_TRUE(walked.Wait());
            void* again = fManager->Malloc(100, false, kTag);
            EXPECT_EQ(fManager->GetPtrSize(again), 104u);
            fManager->Free(again);
        });
    ASSERT_TRUE(freed.Wait());
    ExpectAllFreed();
    walked.Raise();
    worker.join();
    ExpectAllFreed();
}

TEST_F(SmallBlockCache, BlocksFreedByOtherThreadsWhileWalksRun)
{
    // Producers allocate, consumers free what the producers made, and walk the back ends now and
    // then while the producers go on. Consumers keep blocks of another back end apart and give
    // them back in batches.
    constexpr int kPairs = 2;
    constexpr int kBlocks = 20000;
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<void*> handed[kPairs];
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int pair = 0; pair < kPairs; ++pair)
    {
        threads.emplace_back(
            [&, pair]
            {
                for (int i = 0; i < kBlocks; ++i)
                {
                    auto* block = static_cast<char*>(fManager->Malloc(8 + i % 500, false, kTag));
                    if (block == nullptr)
                    {
                        ++failures;
                        continue;
                    }
                    block[0] = static_cast<char>(i);
                    std::lock_guard<std::mutex> lock(mutex);
                    handed[pair].push_back(block);
                    condition.notify_all();
                }
            });
        threads.emplace_back(
            [&, pair]
            {
                for (int done = 0; done < kBlocks - failures.load();)
                {
                    std::vector<void*> batch;
                    {
                        std::unique_lock<std::mutex> lock(mutex);
                        if (!condition.wait_until(lock, test::DeadlineIn(std::chrono::seconds(30)),
                                                  [&] { return !handed[pair].empty(); }))
                        {
                            ++failures;
                            break;
                        }
                        batch.swap(handed[pair]);
                    }
                    for (void* block : batch)
                    {
                        fManager->Free(block);
                    }
                    int before = done;
                    done += static_cast<int>(batch.size());
                    if (before / 2000 != done / 2000 && !fManager->CheckBackEnds())
                    {
                        ++failures;
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    ExpectAllFreed();
}

// Two threads free one block at the same moment, round after round, through their caches or
// (once a cache's list is full) the lock: one free takes the block, the other is refused, as a
// repeated free one after the other is. Each round also keeps a block of the same size alive
// until the end, so that no page empties while a free of the round may still read it. Three
// threads spin on two cores: on a loaded machine a round takes milliseconds, so the rounds stop
// after a time budget (past a minimum), and only a round that stalls fails.
TEST_F(SmallBlockCache, OneBlockFreedByTwoThreadsAtOnceIsFreedOnce)
{
    constexpr int kRounds = 4000;
    constexpr int kLeastRounds = 500;
    const size_t sizes[] = {24, 1000, 20000}; // small blocks of two steps, and a large block
    std::atomic<void*> shared{nullptr};
    std::atomic<int> round{0};
    std::atomic<int> frees{0};
    std::atomic<bool> stop{false};
    const auto budget = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    // Spins until inReady answers true (the threads of a round start within a few instructions
    // of each other); false once stopped or past inDeadline.
    auto spinUntil = [&](auto inReady, std::chrono::steady_clock::time_point inDeadline)
    {
        for (int spins = 1; !inReady(); ++spins)
        {
            if (spins % 64 == 0)
            {
                if (stop.load() || std::chrono::steady_clock::now() > inDeadline)
                {
                    return false;
                }
                std::this_thread::yield();
            }
        }
        return true;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int r = 1; r <= kRounds; ++r)
                {
                    // Stopped by the main thread, which gives up on a stalled round.
                    if (!spinUntil([&] { return round.load(std::memory_order_acquire) >= r; },
                                   std::chrono::steady_clock::time_point::max()))
                    {
                        return;
                    }
                    fManager->Free(shared.load(std::memory_order_relaxed));
                    frees.fetch_add(1, std::memory_order_release);
                }
            });
    }
    std::vector<void*> kept;
    int failures = 0;
    for (int r = 1;
         r <= kRounds && failures == 0 && (r <= kLeastRounds || std::chrono::steady_clock::now() < budget);
         ++r)
    {
        const size_t size = sizes[r % 3];
        void* block = fManager->Malloc(size, false, kTag);
        kept.push_back(fManager->Malloc(size, false, kTag));
        ASSERT_NE(block, nullptr);
        ASSERT_NE(kept.back(), nullptr);
        shared.store(block, std::memory_order_relaxed);
        round.store(r, std::memory_order_release);
        if (!spinUntil([&] { return frees.load(std::memory_order_acquire) == 2 * r; },
                       test::DeadlineIn(std::chrono::seconds(10))))
        {
            ADD_FAILURE() << "round " << r << " did not end in time";
            break;
        }
        if (fManager->GetPtrSize(block) != 0 || (r % 500 == 0 && !fManager->CheckBackEnds()))
        {
            ADD_FAILURE() << "round " << r << " of " << size << " bytes";
            ++failures;
        }
    }
    stop.store(true);
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    for (void* block : kept)
    {
        fManager->Free(block);
    }
    ExpectAllFreed();
}

TEST_F(SmallBlockCache, RequestServedOnceTheCachesGiveTheirBlocksBack)
{
    // Fixed regions only, 2.5 MiB each; back ends 1 to 3 hold a block that leaves no room for
    // the large request below.
    for (int i = 0; i < VCppMemMgr::kOwnBackEndCount; ++i)
    {
        fManager->GetBackEnd(i)->SetAutoAllocationState(false);
    }
    ASSERT_TRUE(fManager->AddVirtualAllocation(VCppMemMgr::kMinVirtualAllocation, nullptr, false));
    std::vector<void*> fillers;
    for (int i = 1; i < VCppMemMgr::kOwnBackEndCount; ++i)
    {
        fillers.push_back(fManager->Malloc(1 << 20, false, kTag, i));
        ASSERT_NE(fillers.back(), nullptr);
    }
    // Small blocks over most of back end 0, freed in the order made: the cache keeps the last
    // ones, whose pages sit near the end of what was carved.
    std::vector<void*> small;
    for (int i = 0; i < 20000; ++i)
    {
        void* block = fManager->Malloc(100, false, kTag, 0);
        ASSERT_NE(block, nullptr);
        small.push_back(block);
    }
    for (void* block : small)
    {
        fManager->Free(block);
    }
    void* large = fManager->Malloc(2300000, false, kTag);
    EXPECT_NE(large, nullptr) << "served by back end 0 once its pages are empty";
    EXPECT_EQ(fManager->GetAllocationBlockNumber(large), 0);
    fManager->Free(large);
    for (void* block : fillers)
    {
        fManager->Free(block);
    }
    EXPECT_TRUE(fManager->CheckBackEnds());
    EXPECT_EQ(Used(), 0u);
}

TEST_F(SmallBlockCache, RegionsPastTheDirectoryAndThreadsPastTheSlots)
{
    // 17 additions of four regions: the small blocks come from the newest regions, which the
    // cache's directory cannot hold, and take the lock.
    for (int i = 0; i < 17; ++i)
    {
        ASSERT_TRUE(fManager->AddVirtualAllocation(VCppMemMgr::kMinVirtualAllocation, nullptr, false));
    }
    // More threads at once than there are slots: those without one take the lock too.
    constexpr int kThreads = 80;
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    Signal allReady;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                std::vector<char*> blocks;
                for (int i = 0; i < 50; ++i)
                {
                    auto* block = static_cast<char*>(fManager->Malloc(16 + (t * 50 + i) % 300, false, kTag));
                    if (block == nullptr)
                    {
                        ++failures;
                        return;
                    }
                    *block = static_cast<char>(t);
                    blocks.push_back(block);
                }
                // All threads alive together, each holding a slot or none.
                if (++ready == kThreads)
                {
                    allReady.Raise();
                }
                if (!allReady.Wait())
                {
                    ++failures;
                }
                for (char* block : blocks)
                {
                    if (*block != static_cast<char>(t) || fManager->GetPtrSize(block) == 0)
                    {
                        ++failures;
                    }
                    fManager->Free(block);
                    fManager->Free(block); // refused, cached or not
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(fManager->CheckBackEnds());
    EXPECT_EQ(Used(), 0u);
}

} // namespace
