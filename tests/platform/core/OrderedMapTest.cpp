#include "platform/core/OrderedMap.h"
#include "platform/core/Process.h"
#include "platform/core/ProcessorBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace {

// What the fills did, and a way to wait for it.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int64_t> begun, finished;
    std::vector<std::thread::id> by;  // by item

    // Whether pred came true within a bound far beyond what it takes.
    template <class Pred>
    bool WaitUntil(Pred pred)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(); });
    }
};

// Holds processors as conversions would, until it ends.
struct HeldProcessors {
    explicit HeldProcessors(int n) : count(n)
    {
        for (int i = 0; i < count; ++i)
            HoldProcessor();
    }
    ~HeldProcessors()
    {
        for (int i = 0; i < count; ++i)
            ReturnProcessor();
    }
    const int count;
};

}  // namespace

// Items that finish out of order are still handed out in order, each with its own value.
TEST(OrderedMap, HandsOutItemsInOrderWhateverOrderTheyFinish)
{
    if (UsableProcessors() - ProcessorsInUse() < 2)
        GTEST_SKIP() << "needs two free processors";
    Record rec;
    std::vector<bool> open(4, false);
    {
        COrderedMap<std::int64_t> map(
            4,
            [&] {
                return [&](std::int64_t i, std::int64_t& out) {
                    std::unique_lock lock(rec.mutex);
                    rec.begun.push_back(i);
                    rec.changed.notify_all();
                    rec.changed.wait(lock, [&] { return open[static_cast<size_t>(i)]; });
                    out = i * 10;
                    rec.finished.push_back(i);
                    rec.changed.notify_all();
                };
            },
            2, 4);
        if (map.Threads() != 2) {
            std::lock_guard lock(rec.mutex);
            open.assign(4, true);
            rec.changed.notify_all();
            FAIL() << map.Threads() << " helpers";
        }
        rec.WaitUntil([&] { return rec.begun.size() == 2; });
        {
            std::lock_guard lock(rec.mutex);
            open[1] = true;
        }
        rec.changed.notify_all();
        rec.WaitUntil([&] { return rec.finished.size() == 1; });
        {
            std::lock_guard lock(rec.mutex);
            open[0] = open[2] = open[3] = true;
        }
        rec.changed.notify_all();
        for (std::int64_t i = 0; i < 4; ++i)
            EXPECT_EQ(map.Take(), i * 10);
    }
    EXPECT_EQ(rec.finished[0], 1);
}

// Helpers run ahead up to the window and never past it; once every processor is taken
// they begin nothing more and the taker computes each item on its own thread; a map
// ended midway begins nothing further, and every processor it took is given back.
TEST(OrderedMap, RunsAheadWithinTheWindowOnlyInFreeProcessors)
{
    constexpr int kWindow = 5;
    const int inUse = ProcessorsInUse();
    if (UsableProcessors() - inUse < 1)
        GTEST_SKIP() << "needs a free processor";
    Record rec;
    std::atomic<std::int64_t> givenBack{0};
    std::atomic<std::int64_t> farthest{0};  // item begun farthest past what was given back
    {
        COrderedMap<std::int64_t> map(
            1000,
            [&] {
                return [&](std::int64_t i, std::int64_t& out) {
                    std::int64_t ahead = i - givenBack + 1;
                    for (std::int64_t f = farthest; ahead > f && !farthest.compare_exchange_weak(f, ahead);) {
                    }
                    out = i;
                    std::lock_guard lock(rec.mutex);
                    rec.begun.push_back(i);
                    rec.by.push_back(std::this_thread::get_id());
                    rec.finished.push_back(i);
                    rec.changed.notify_all();
                };
            },
            3, kWindow);
        ASSERT_GE(map.Threads(), 1);
        rec.WaitUntil([&] { return rec.finished.size() == kWindow; });
        const HeldProcessors busy(UsableProcessors());
        for (std::int64_t i = 0; i < 20; ++i) {
            givenBack = i;  // this Take gives back item i - 1
            EXPECT_EQ(map.Take(), i);
        }
        std::lock_guard lock(rec.mutex);
        ASSERT_EQ(rec.begun.size(), 20u) << "helpers without a processor begin nothing";
        for (size_t k = kWindow; k < rec.begun.size(); ++k)
            EXPECT_EQ(rec.by[k], std::this_thread::get_id()) << "item " << rec.begun[k];
    }
    EXPECT_LE(farthest.load(), kWindow);
    EXPECT_EQ(ProcessorsInUse(), inUse);
}

// With no processor free no helper starts: the taker computes every item itself, in
// order and only when it takes it; a processor freed later brings a helper in.
TEST(OrderedMap, TakerComputesWhenNoProcessorIsFree)
{
    std::mutex mutex;
    std::vector<std::thread::id> by;
    std::optional<HeldProcessors> busy(std::in_place, UsableProcessors());
    COrderedMap<std::int64_t> map(
        100,
        [&] {
            return [&](std::int64_t i, std::int64_t& out) {
                out = i * i;
                std::lock_guard lock(mutex);
                by.push_back(std::this_thread::get_id());
            };
        },
        4, 8);
    EXPECT_EQ(map.Threads(), 0);
    for (std::int64_t i = 0; i < 10; ++i)
        EXPECT_EQ(map.Take(), i * i);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(by, std::vector<std::thread::id>(10, std::this_thread::get_id()));
    }
    busy.reset();
    for (std::int64_t i = 10; i < 100; ++i)
        EXPECT_EQ(map.Take(), i * i);
    EXPECT_GE(map.Threads(), 1);
}

// A helper that runs out of memory leaves its item to the taker, which computes it: every
// item is handed out in order, and nothing escapes on a helper's thread.
TEST(OrderedMap, AnItemAHelperHadNoMemoryForIsLeftToTheTaker)
{
    if (UsableProcessors() - ProcessorsInUse() < 2)
        GTEST_SKIP() << "needs two free processors";
    const std::thread::id taker = std::this_thread::get_id();
    std::atomic<int> refused{0};
    {
        COrderedMap<std::int64_t> map(
            6,
            [&] {
                return [&](std::int64_t i, std::int64_t& out) {
                    if (std::this_thread::get_id() != taker) {
                        ++refused;
                        throw std::bad_alloc();
                    }
                    out = i * 10;
                };
            },
            2, 4);
        ASSERT_EQ(map.Threads(), 2);
        while (refused.load() < 2)  // both helpers have begun an item and failed it
            std::this_thread::yield();
        for (std::int64_t i = 0; i < 6; ++i)
            EXPECT_EQ(map.Take(), i * 10);
    }
    EXPECT_EQ(refused.load(), 2);  // a helper that had no memory helps no more
}

// A helper that found no processor free takes up one given back at once, not only when
// the taker next comes.
TEST(OrderedMap, AHelperWaitingForAProcessorTakesUpOneGivenBack)
{
    const int inUse = ProcessorsInUse();
    if (UsableProcessors() - inUse < 1)
        GTEST_SKIP() << "needs a free processor";
    Record rec;
    bool open = false;  // item 0 may end
    {
        const HeldProcessors others(UsableProcessors() - inUse - 1);
        COrderedMap<std::int64_t> map(
            3,
            [&] {
                return [&](std::int64_t i, std::int64_t& out) {
                    std::unique_lock lock(rec.mutex);
                    rec.begun.push_back(i);
                    rec.by.push_back(std::this_thread::get_id());
                    rec.changed.notify_all();
                    rec.changed.wait(lock, [&] { return open; });
                    out = i;
                };
            },
            1, 3);
        ASSERT_EQ(map.Threads(), 1);
        ASSERT_TRUE(rec.WaitUntil([&] { return rec.begun.size() == 1; }));  // on the last free processor
        std::optional<HeldProcessors> started(std::in_place, 1);  // a conversion starts meanwhile
        {
            std::lock_guard lock(rec.mutex);
            open = true;
        }
        rec.changed.notify_all();
        // The helper gives its processor back after item 0 and, none being free, waits.
        while (ProcessorsInUse() > UsableProcessors())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        started.reset();
        EXPECT_TRUE(rec.WaitUntil([&] { return rec.begun.size() >= 2; })) << "the processor given back lay idle";
        std::lock_guard lock(rec.mutex);
        for (std::thread::id id : rec.by)
            EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_EQ(ProcessorsInUse(), inUse);
}
