#include "base/Clock.hpp"
#include "base/SerialQueue.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

std::unique_ptr<TimerSource::Timer> chained;  // a timer started by a timer callback

TEST(ClockTest, WatchdogTimersFireOnceOrNotAtAllWhenCancelled) {
    const auto source = TimerSource::watchdogs();
    std::atomic<int> fired = 0;
    auto quick = source->start("quick", std::chrono::milliseconds(1), [&] { ++fired; });
    EXPECT_TRUE(waitUntil([&] { return fired.load() == 1; }));
    auto slow = source->start("slow", std::chrono::hours(1), [&] { ++fired; });
    slow->cancel();
    quick->cancel();
    EXPECT_EQ(fired.load(), 1);
}

TEST(ClockTest, SystemUptimeIsMonotonic) {
    const auto clock = Clock::system();
    const auto first = clock->uptimeNanoseconds();
    EXPECT_GT(first, 0u);
    EXPECT_GE(clock->uptimeNanoseconds(), first);
}

TEST(ManualClockTest, AdvancingFiresDueTimersInDeadlineOrderOnTheCallingThread) {
    const auto clock = std::make_shared<ManualClock>(1'000);
    std::vector<std::string> fired;
    auto late = clock->start("late", 5s, [&] { fired.push_back("late@" + std::to_string(clock->uptimeNanoseconds())); });
    auto early = clock->start("early", 2s, [&] {
        fired.push_back("early");
        // A timer started by a callback fires in the same advance when due.
        chained = clock->start("chained", 1s, [&] { fired.push_back("chained"); });
    });
    auto cancelled = clock->start("cancelled", 1s, [&] { fired.push_back("cancelled"); });
    cancelled->cancel();
    EXPECT_EQ(clock->runningTimers(), (std::vector<std::string>{"late", "early"}));

    clock->advance(1999ms);
    EXPECT_TRUE(fired.empty());
    clock->advance(3s);
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "chained"}));
    EXPECT_EQ(clock->uptimeNanoseconds(), 1'000 + 4'999'000'000ULL);
    clock->sleep(1ms);  // sleeping advances
    EXPECT_EQ(fired.back(), "late@" + std::to_string(1'000 + 5'000'000'000ULL));
    // A clock set back answers the earlier time; timers never fire early.
    clock->set(10);
    EXPECT_EQ(clock->uptimeNanoseconds(), 10u);
    chained.reset();
}

TEST(SerialQueueTest, DelayedWorkRunsAfterItsDelayInDueOrderAndKnowsItsQueue) {
    SerialQueue queue("com.tolvane.test.delayed");
    std::mutex mutex;
    std::vector<std::string> ran;
    const auto record = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            ran.push_back(name + (queue.isCurrent() ? "" : "?"));
        };
    };
    const auto started = std::chrono::steady_clock::now();
    queue.asyncAfter(60ms, record("second"));
    queue.asyncAfter(20ms, record("first"));
    queue.async(record("now"));
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return ran.size() == 3;
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "first", "second"}));
    // Work not due when the queue goes away is dropped.
    {
        SerialQueue shortLived("com.tolvane.test.dropped");
        shortLived.asyncAfter(1h, [&] { ran.push_back("never"); });
    }
    EXPECT_EQ(ran.size(), 3u);
}

}  // namespace
}  // namespace tolvane
