// Start and stop deadlines of the system-audio stream, late answers, the
// pending start's cancellation and the bounded start.

#include "core/capture/ScreenCaptureLifecycle.hpp"

#include "base/Clock.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Keeps each completion for the test to answer when it likes.
class HeldCompletionSession final : public ScreenCaptureLifecycleSession {
public:
    void startCapture(Completion completion) override {
        std::lock_guard lock(mutex);
        ++startCalls;
        start = std::move(completion);
    }
    void stopCapture(Completion completion) override {
        std::lock_guard lock(mutex);
        ++stopCalls;
        stop = std::move(completion);
    }
    std::function<void()> makeLateStartStopAction() override {
        return [this] { ++lateStops; };
    }
    Completion takeStart() {
        std::lock_guard lock(mutex);
        return std::move(start);
    }
    bool startAsked() {
        std::lock_guard lock(mutex);
        return startCalls > 0;
    }

    std::mutex mutex;
    Completion start;
    Completion stop;
    int startCalls = 0;
    int stopCalls = 0;
    std::atomic<int> lateStops = 0;
};

struct LifecycleFixture : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<HeldCompletionSession> session = std::make_shared<HeldCompletionSession>();
    ScreenCaptureLifecycleController controller{session, clock, 10s, 5s};

    // The start has asked the stream and its deadline is running.
    void waitForStartCall() {
        ASSERT_TRUE(testing::waitUntil([&] { return session->startAsked() && !clock->runningTimers().empty(); }));
    }
};

TEST_F(LifecycleFixture, ASuccessAfterTheDeadlineFailsTheStartAndStopsTheStreamOnce) {
    std::exception_ptr failure;
    std::thread starter([&] {
        try {
            controller.start({});
        } catch (...) {
            failure = std::current_exception();
        }
    });
    waitForStartCall();
    clock->advance(9s);
    clock->advance(1s);
    starter.join();
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const CaptureLifecycleDeadlineError& error) {
        EXPECT_EQ(error.description(), "Screen capture start timed out");
    }
    clock->advance(1s);
    session->takeStart()(nullptr);
    EXPECT_EQ(session->lateStops, 1);
}

TEST_F(LifecycleFixture, AnswersInTimeSucceedOrFailAndLateFailuresAreDropped) {
    std::thread starter([&] { controller.start({}); });
    waitForStartCall();
    session->takeStart()(nullptr);
    starter.join();
    EXPECT_EQ(session->lateStops, 0);

    ScreenCaptureLifecycleController failing{session, clock, 10s, 5s};
    session->startCalls = 0;
    std::thread failingStarter([&] {
        EXPECT_THROW(failing.start({}), std::runtime_error);
    });
    waitForStartCall();
    session->takeStart()(std::make_exception_ptr(std::runtime_error("refused")));
    failingStarter.join();
    EXPECT_EQ(session->lateStops, 0);
}

TEST_F(LifecycleFixture, CancellingThePendingStartEndsItAndEveryLaterStart) {
    std::thread starter([&] { EXPECT_THROW(controller.start({}), CancellationError); });
    waitForStartCall();
    controller.cancelPendingStart();
    starter.join();
    session->takeStart()(nullptr);  // a late success is stopped again
    EXPECT_EQ(session->lateStops, 1);
    EXPECT_THROW(controller.start({}), CancellationError);
    EXPECT_EQ(session->startCalls, 1);

    // With nothing pending the flag alone makes the next start fail at once.
    ScreenCaptureLifecycleController idle{session, clock, 10s, 5s};
    idle.cancelPendingStart();
    EXPECT_THROW(idle.start({}), CancellationError);
    std::stop_source cancelled;
    cancelled.request_stop();
    ScreenCaptureLifecycleController fresh{session, clock, 10s, 5s};
    EXPECT_THROW(fresh.start(cancelled.get_token()), CancellationError);
    EXPECT_EQ(session->startCalls, 1);
}

TEST_F(LifecycleFixture, StopsEndOnTheAnswerTheDeadlineOrCancellation) {
    controller.cancelPendingStart();
    std::atomic<ScreenCaptureStopOutcome> outcome = ScreenCaptureStopOutcome::cancelled;
    std::thread stopper([&] { outcome = controller.stop({}); });
    ASSERT_TRUE(testing::waitUntil([&] { return !clock->runningTimers().empty(); }));
    ScreenCaptureLifecycleSession::Completion answer;
    {
        std::lock_guard lock(session->mutex);
        answer = std::move(session->stop);
    }
    answer(std::make_exception_ptr(std::runtime_error("ignored")));
    answer = nullptr;
    stopper.join();
    EXPECT_EQ(outcome, ScreenCaptureStopOutcome::completed);

    std::thread unanswered([&] { outcome = controller.stop({}); });
    ASSERT_TRUE(testing::waitUntil([&] { return !clock->runningTimers().empty(); }));
    clock->advance(4s);
    EXPECT_EQ(outcome, ScreenCaptureStopOutcome::completed);
    clock->advance(1s);
    unanswered.join();
    EXPECT_EQ(outcome, ScreenCaptureStopOutcome::timedOut);

    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_EQ(controller.stop(cancelled.get_token()), ScreenCaptureStopOutcome::cancelled);
    EXPECT_EQ(session->stopCalls, 3);
    EXPECT_EQ(caseName(ScreenCaptureStopOutcome::timedOut), "timedOut");
}

TEST(CaptureLifecycleWaiterTests, TheFirstEventWins) {
    auto clock = std::make_shared<ManualClock>();
    CaptureLifecycleWaiter resolvedEarly(clock);
    EXPECT_TRUE(resolvedEarly.resolve(CaptureLifecycleWaitEvent::completed()));
    EXPECT_FALSE(resolvedEarly.resolve(CaptureLifecycleWaitEvent::timedOut()));
    EXPECT_EQ(resolvedEarly.wait(-1s, {}).kind, CaptureLifecycleWaitEvent::Kind::completed);

    // A negative deadline counts as zero.
    CaptureLifecycleWaiter negative(Clock::system());
    EXPECT_EQ(negative.wait(-1s, {}).kind, CaptureLifecycleWaitEvent::Kind::timedOut);
    EXPECT_FALSE(negative.resolve(CaptureLifecycleWaitEvent::completed()));

    std::stop_source cancelled;
    cancelled.request_stop();
    CaptureLifecycleWaiter waitingCancelled(clock);
    EXPECT_EQ(waitingCancelled.wait(10s, cancelled.get_token()).kind, CaptureLifecycleWaitEvent::Kind::cancelled);
    EXPECT_TRUE(clock->runningTimers().empty());
}

TEST(BoundedCaptureStartAttemptTests, ErrorsTimeOutsAndCancellation) {
    auto clock = std::make_shared<ManualClock>();
    BoundedCaptureStartAttempt::run(clock, 10s, [](std::stop_token) {}, {});
    EXPECT_THROW(BoundedCaptureStartAttempt::run(
                     clock, 10s, [](std::stop_token) { throw std::runtime_error("no display"); }, {}),
                 std::runtime_error);

    // An operation that waits past the deadline: the caller fails, the
    // operation sees its stop request.
    std::atomic<bool> sawStop = false;
    std::thread advancer([&] {
        ASSERT_TRUE(testing::waitUntil([&] { return !clock->runningTimers().empty(); }));
        clock->advance(10s);
    });
    EXPECT_THROW(BoundedCaptureStartAttempt::run(
                     clock, 10s,
                     [&](std::stop_token stop) {
                         while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                         sawStop = true;
                     },
                     {}),
                 CaptureLifecycleDeadlineError);
    advancer.join();
    EXPECT_TRUE(testing::waitUntil([&] { return sawStop.load(); }));

    std::stop_source caller;
    caller.request_stop();
    EXPECT_THROW(BoundedCaptureStartAttempt::run(
                     clock, 10s, [](std::stop_token stop) { while (!stop.stop_requested()) std::this_thread::yield(); },
                     caller.get_token()),
                 CancellationError);
}

}  // namespace
}  // namespace tolvane
