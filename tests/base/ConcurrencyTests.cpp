#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/BackgroundTasks.hpp"
#include "base/Channel.hpp"
#include "base/Error.hpp"
#include "base/OneShot.hpp"
#include "base/OneShotContinuation.hpp"
#include "base/Task.hpp"
#include "base/Watchdog.hpp"
#include "tests/support/WaitUntil.hpp"

using namespace std::chrono_literals;
using tolvane::testing::waitUntil;

namespace tolvane {
namespace {

// Blocks until stop is requested on `stop`.
void waitForStop(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait(lock, stop, [] { return false; });
}

// ---------------------------------------------------------------- OneShot

TEST(OneShotTest, ExactlyOneOfManyRacingResumesWins) {
    constexpr int kRounds = 200;
    constexpr int kResumers = 4;
    for (int round = 0; round < kRounds; ++round) {
        OneShot<int> slot;
        std::atomic<int> winners = 0;
        std::atomic<int> winner = -1;
        std::barrier start(kResumers);
        std::vector<std::jthread> threads;
        for (int i = 0; i < kResumers; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // Odd threads resume with an error, even ones with a value.
                bool won = i % 2 == 0 ? slot.resume(i)
                                      : slot.resumeThrowing(std::runtime_error(std::to_string(i)));
                if (won) {
                    ++winners;
                    winner = i;
                }
            });
        }
        int seen = -1;
        try {
            seen = slot.wait();
        } catch (const std::runtime_error& error) {
            seen = std::stoi(error.what());
        }
        threads.clear();
        ASSERT_EQ(winners, 1) << "round " << round;
        ASSERT_EQ(seen, winner) << "round " << round;
    }
}

TEST(OneShotTest, CancellationRacesResumeAndExactlyOneDecides) {
    for (int round = 0; round < 200; ++round) {
        OneShot<int> slot;
        std::stop_source stop;
        std::barrier start(2);
        std::atomic<bool> resumed = false;
        std::jthread resumer([&] {
            start.arrive_and_wait();
            resumed = slot.resume(7);
        });
        std::jthread canceller([&] {
            start.arrive_and_wait();
            stop.request_stop();
        });
        bool cancelled = false;
        try {
            EXPECT_EQ(slot.wait(stop.get_token()), 7);
        } catch (const CancellationError&) {
            cancelled = true;
        }
        resumer.join();
        ASSERT_NE(cancelled, resumed.load()) << "round " << round;
    }
}

TEST(OneShotTest, CancelledWaitRejectsLaterResume) {
    OneShot<std::string> slot;
    std::stop_source stop;
    std::jthread canceller([&] { stop.request_stop(); });
    EXPECT_THROW(slot.wait(stop.get_token()), CancellationError);
    EXPECT_TRUE(slot.isResumed());
    EXPECT_FALSE(slot.resume("late"));
    // Every later wait sees the cancellation.
    EXPECT_THROW(slot.wait(), CancellationError);
}

TEST(OneShotTest, OutcomesReachTheWaiter) {
    // Resumed before the wait: returned at once, to every waiter.
    OneShot<std::string> early;
    EXPECT_TRUE(early.resume("ready"));
    EXPECT_FALSE(early.resume("again"));
    EXPECT_EQ(early.wait(), "ready");
    EXPECT_EQ(early.wait(), "ready");

    // A tolvane error keeps its type and payload.
    OneShot<void> failing;
    failing.resumeThrowing(GenericError("StoreError", "notFound", "No such record."));
    try {
        failing.wait();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error, GenericError("StoreError", "notFound", "No such record."));
    }

    // A move-only value passes through, resumed from another thread.
    OneShot<std::unique_ptr<int>> owned;
    std::jthread producer([owned] { owned.resume(std::make_unique<int>(42)); });
    auto value = owned.wait();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 42);

    // A stop requested after the slot was resumed does not hide the value.
    OneShot<int> done;
    done.resume(3);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(done.wait(stop.get_token()), 3);
}

TEST(OneShotTest, WaitForTimesOutAndLeavesTheSlotOpen) {
    OneShot<int> slot;
    EXPECT_FALSE(slot.wait_for(5ms));
    EXPECT_FALSE(slot.isResumed());
    EXPECT_TRUE(slot.resume(1));
    EXPECT_TRUE(slot.wait_for(0ms));
    EXPECT_EQ(slot.wait(), 1);

    OneShot<int> cancelled;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(cancelled.wait_for(std::chrono::hours(1), stop.get_token()), CancellationError);
    EXPECT_FALSE(cancelled.resume(2));
}

// ---------------------------------------------------- OneShotContinuation

TEST(OneShotContinuationTest, FirstOfRacingResumesIsDelivered) {
    for (int round = 0; round < 200; ++round) {
        OneShotContinuation<bool> drained;
        std::barrier start(2);
        std::atomic<int> winners = 0;
        std::optional<bool> winningValue;
        std::mutex mutex;
        auto race = [&](bool value) {
            start.arrive_and_wait();
            if (drained.resume(value)) {
                std::lock_guard lock(mutex);
                ++winners;
                winningValue = value;
            }
        };
        std::jthread drain(race, true);
        std::jthread timer(race, false);
        bool result = drained.wait();
        drain.join();
        timer.join();
        ASSERT_EQ(winners, 1);
        ASSERT_EQ(result, *winningValue);
    }
}

TEST(OneShotContinuationTest, VoidResumptionAndCancelledWait) {
    OneShotContinuation<> done;
    std::jthread resumer([done] { done.resume(); });
    done.wait();
    EXPECT_FALSE(done.resume());

    OneShotContinuation<> never;
    EXPECT_FALSE(never.wait_for(2ms));
    std::stop_source stop;
    std::jthread canceller([&] { stop.request_stop(); });
    EXPECT_THROW(never.wait(stop.get_token()), CancellationError);
    EXPECT_FALSE(never.resume());
}

// ------------------------------------------------------------------ Task

TEST(TaskTest, DeliversValueOrError) {
    Task<int> answer([] { return 42; });
    EXPECT_EQ(answer.wait(), 42);
    EXPECT_EQ(answer.wait(), 42);
    EXPECT_TRUE(answer.isFinished());
    EXPECT_FALSE(answer.isCancelled());

    std::atomic<bool> ran = false;
    Task<> sideEffect([&] { ran = true; });
    sideEffect.wait();
    EXPECT_TRUE(ran);

    Task<std::string> failing([]() -> std::string { throw std::runtime_error("disk full"); });
    EXPECT_THROW(
        {
            try {
                failing.wait();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "disk full");
                throw;
            }
        },
        std::runtime_error);

    Task<std::unique_ptr<int>> owned([] { return std::make_unique<int>(5); });
    EXPECT_EQ(*owned.wait(), 5);
}

TEST(TaskTest, CancelReachesTheWorkAndItsCancellationIsRethrown) {
    Task<int> task([](std::stop_token stop) -> int {
        waitForStop(stop);
        throw CancellationError();
    });
    EXPECT_FALSE(task.wait_for(5ms));
    EXPECT_FALSE(task.isFinished());
    task.cancel();
    EXPECT_TRUE(task.isCancelled());
    EXPECT_THROW(task.wait(), CancellationError);
}

TEST(TaskTest, DestroyingRequestsStopAndJoins) {
    std::atomic<bool> sawStop = false;
    std::atomic<bool> ended = false;
    {
        Task<> task([&](std::stop_token stop) {
            waitForStop(stop);
            sawStop = true;
            ended = true;
        });
    }
    EXPECT_TRUE(sawStop);
    EXPECT_TRUE(ended);

    // Assigning over a running task stops and joins the old one first.
    std::atomic<bool> firstEnded = false;
    Task<int> slot([&](std::stop_token stop) {
        waitForStop(stop);
        firstEnded = true;
        return 1;
    });
    slot = Task<int>([] { return 2; });
    EXPECT_TRUE(firstEnded);
    EXPECT_EQ(slot.wait(), 2);
}

TEST(TaskTest, ReleasesCapturesBeforeTheOutcomeIsSeen) {
    auto resource = std::make_shared<int>(0);
    std::weak_ptr<int> watch = resource;
    Task<> task([held = std::move(resource)] { ++*held; });
    task.wait();
    EXPECT_TRUE(watch.expired());
}

TEST(TaskTest, WorkMayReleaseItsOwnHandle) {
    // A service that forgets its task record from inside the task itself.
    OneShotContinuation<> recorded;
    std::atomic<bool> finished = false;
    std::mutex mutex;
    std::optional<Task<>> record;
    {
        std::lock_guard lock(mutex);
        record.emplace([&](std::stop_token stop) {
            recorded.wait();
            {
                std::lock_guard lock(mutex);
                record.reset();
            }
            // Releasing its own handle does not stop the work.
            EXPECT_FALSE(stop.stop_requested());
            finished = true;
        });
    }
    recorded.resume();
    ASSERT_TRUE(waitUntil([&] { return finished.load(); }));
    // The shared registry joins the released thread.
    EXPECT_TRUE(BackgroundTasks::shared().drain(10s));
    EXPECT_EQ(BackgroundTasks::shared().runningCount(), 0u);
    std::lock_guard lock(mutex);
    EXPECT_FALSE(record.has_value());
}

// --------------------------------------------------------------- Channel

TEST(ChannelTest, FinishDeliversBufferedValuesThenEnds) {
    Channel<int> channel;
    std::vector<ChannelTermination> terminations;
    channel.onTermination([&](ChannelTermination reason) { terminations.push_back(reason); });

    constexpr int kProducers = 3;
    constexpr int kPerProducer = 200;
    {
        std::vector<std::jthread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([sender = channel.sender(), p] {
                for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(sender.send(p * kPerProducer + i));
            });
        }
    }
    channel.sender().finish();
    EXPECT_FALSE(channel.send(-1));

    // Each producer's values arrive in its order; nothing is lost.
    std::vector<int> last(kProducers, -1);
    int count = 0;
    while (auto value = channel.next()) {
        int producer = *value / kPerProducer;
        EXPECT_GT(*value, last[producer]);
        last[producer] = *value;
        ++count;
    }
    EXPECT_EQ(count, kProducers * kPerProducer);
    EXPECT_EQ(channel.next(), std::nullopt);
    EXPECT_EQ(terminations, std::vector<ChannelTermination>{ChannelTermination::finished});
}

TEST(ChannelTest, NextIsCancellable) {
    Channel<std::string> channel;
    auto sender = channel.sender();
    std::atomic<int> hookCalls = 0;
    std::optional<ChannelTermination> reason;
    sender.onTermination([&](ChannelTermination why) {
        reason = why;
        ++hookCalls;
    });

    std::stop_source stop;
    std::jthread canceller([&] { stop.request_stop(); });
    EXPECT_THROW(channel.next(stop.get_token()), CancellationError);
    canceller.join();

    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(reason, ChannelTermination::cancelled);
    EXPECT_TRUE(sender.isTerminated());
    EXPECT_FALSE(sender.send("late"));
    sender.finish();
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(ChannelTest, ValueAlreadyThereWinsOverStop) {
    Channel<int> channel;
    channel.send(1);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(channel.next(stop.get_token()), 1);
    EXPECT_FALSE(channel.isTerminated());
    EXPECT_THROW(channel.next(stop.get_token()), CancellationError);
    EXPECT_TRUE(channel.isTerminated());
}

TEST(ChannelTest, DestroyedConsumerEndsTheChannel) {
    std::optional<Channel<int>> channel(std::in_place);
    auto sender = channel->sender();
    std::vector<ChannelTermination> terminations;
    sender.onTermination([&](ChannelTermination reason) { terminations.push_back(reason); });
    EXPECT_TRUE(sender.send(1));
    channel.reset();
    EXPECT_EQ(terminations, std::vector<ChannelTermination>{ChannelTermination::cancelled});
    EXPECT_FALSE(sender.send(2));

    // A hook set after the end runs at once.
    std::optional<ChannelTermination> late;
    sender.onTermination([&](ChannelTermination reason) { late = reason; });
    EXPECT_EQ(late, ChannelTermination::cancelled);
}

TEST(ChannelTest, TerminationHookRunsOnceUnderRacingEnds) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> calls = 0;
        std::optional<Channel<int>> channel(std::in_place);
        channel->onTermination([&](ChannelTermination) { ++calls; });
        auto sender = channel->sender();
        std::stop_source stop;
        std::barrier start(3);
        std::jthread finisher([&] {
            start.arrive_and_wait();
            sender.finish();
        });
        std::jthread canceller([&] {
            start.arrive_and_wait();
            stop.request_stop();
        });
        start.arrive_and_wait();
        try {
            while (channel->next(stop.get_token())) {
            }
        } catch (const CancellationError&) {
        }
        channel.reset();
        finisher.join();
        ASSERT_EQ(calls, 1) << "round " << round;
    }
}

// -------------------------------------------------------------- Watchdog

TEST(WatchdogTest, FiresOnceAfterTheDeadline) {
    std::atomic<int> fired = 0;
    Watchdog watchdog(1ms, [&] { ++fired; });
    ASSERT_TRUE(waitUntil([&] { return fired == 1; }));
    EXPECT_TRUE(watchdog.hasFired());
    EXPECT_FALSE(watchdog.disarm());
    EXPECT_EQ(fired, 1);
}

TEST(WatchdogTest, DisarmedBeforeTheDeadlineNeverFires) {
    std::atomic<int> fired = 0;
    Watchdog watchdog(std::chrono::hours(1), [&] { ++fired; });
    EXPECT_TRUE(watchdog.cancel());
    EXPECT_FALSE(watchdog.hasFired());

    // Re-armed after a disarm, only the new callback runs.
    std::atomic<int> second = 0;
    watchdog.arm(1ms, [&] { ++second; });
    ASSERT_TRUE(waitUntil([&] { return second == 1; }));
    EXPECT_EQ(fired, 0);
}

TEST(WatchdogTest, FiresOnceOrNotAtAllWhenDisarmRacesTheDeadline) {
    for (int round = 0; round < 300; ++round) {
        std::atomic<int> calls = 0;
        std::atomic<bool> callbackDone = false;
        bool disarmed = false;
        {
            Watchdog watchdog(std::chrono::microseconds(round % 50), [&] {
                ++calls;
                std::this_thread::yield();
                callbackDone = true;
            });
            disarmed = watchdog.disarm();
            // Never after disarm returns: the callback either never started or
            // has completed by now.
            if (disarmed) {
                ASSERT_EQ(calls, 0) << "round " << round;
            } else {
                ASSERT_TRUE(callbackDone) << "round " << round;
            }
        }
        ASSERT_EQ(calls, disarmed ? 0 : 1) << "round " << round;
    }
}

TEST(WatchdogTest, CallbackMayDisarmRearmOrDestroyItsWatchdog) {
    // Disarming from the callback does not wait for itself.
    std::atomic<int> fired = 0;
    Watchdog self;
    self.arm(1ms, [&] {
        EXPECT_FALSE(self.disarm());
        ++fired;
    });
    ASSERT_TRUE(waitUntil([&] { return fired == 1; }));

    // Re-arming from the callback starts the next deadline.
    std::atomic<int> ticks = 0;
    Watchdog repeating;
    std::function<void()> tick = [&] {
        if (++ticks < 3) repeating.arm(1ms, tick);
    };
    repeating.arm(1ms, tick);
    ASSERT_TRUE(waitUntil([&] { return ticks == 3; }));

    // Destroying the watchdog from its own callback.
    std::mutex mutex;
    auto owned = std::make_unique<Watchdog>();
    OneShotContinuation<> destroyed;
    {
        std::lock_guard lock(mutex);
        owned->arm(1ms, [&] {
            std::lock_guard lock(mutex);
            owned.reset();
            destroyed.resume();
        });
    }
    destroyed.wait();
    EXPECT_TRUE(BackgroundTasks::shared().drain(10s));
    repeating.disarm();
}

// ------------------------------------------------------- BackgroundTasks

TEST(BackgroundTasksTest, DrainWaitsForAllWorkIncludingWorkAddedMeanwhile) {
    BackgroundTasks registry;
    OneShotContinuation<> release;
    std::atomic<int> finished = 0;
    for (int i = 0; i < 3; ++i) {
        registry.run("worker", [&] {
            release.wait();
            ++finished;
        });
    }
    registry.run("spawner", [&] {
        release.wait();
        registry.run("late", [&] { ++finished; });
        ++finished;
    });
    EXPECT_EQ(registry.runningCount(), 4u);

    std::jthread releaser([&] { release.resume(); });
    EXPECT_TRUE(registry.drain(10s));
    EXPECT_EQ(finished, 5);
    EXPECT_EQ(registry.runningCount(), 0u);
}

TEST(BackgroundTasksTest, DrainIsBoundedAndStopsWhatIsStillRunning) {
    BackgroundTasks registry;
    std::atomic<bool> sawStop = false;
    registry.run("stubborn", [&](std::stop_token stop) {
        waitForStop(stop);
        sawStop = true;
    });
    registry.run("quick", [] {});

    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(registry.drain(20ms));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 20ms);
    EXPECT_LT(took, 5s);

    ASSERT_TRUE(waitUntil([&] { return sawStop.load(); }));
    EXPECT_TRUE(registry.drain(10s));
    EXPECT_EQ(registry.runningCount(), 0u);
}

TEST(BackgroundTasksTest, FailingWorkIsReportedAndDoesNotStopOthers) {
    BackgroundTasks registry;
    std::atomic<bool> otherRan = false;
    ::testing::internal::CaptureStderr();
    registry.run("upload", [] { throw std::runtime_error("connection refused"); });
    registry.run("cancelled", [] { throw CancellationError(); });
    registry.run("other", [&] { otherRan = true; });
    EXPECT_TRUE(registry.drain(10s));
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "Background task \"upload\" failed: connection refused\n");
    EXPECT_TRUE(otherRan);
}

TEST(BackgroundTasksTest, DestroyingTheRegistryStopsAndJoinsItsWork) {
    std::atomic<bool> ended = false;
    {
        BackgroundTasks registry;
        registry.run("listener", [&](std::stop_token stop) {
            waitForStop(stop);
            ended = true;
        });
    }
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tolvane
