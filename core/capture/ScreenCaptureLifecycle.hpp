#pragma once
// Deadlines around the system-audio stream's start and stop, whose answers
// may come late or never: a start waits at most its start deadline and can be
// cancelled while it waits, a start that succeeds after its wait ended is
// stopped again, a stop waits at most its stop deadline, and every late answer
// is dropped. `BoundedCaptureStartAttempt` races any start operation against
// a deadline.
//
//     ScreenCaptureLifecycleController lifecycle(session, timers, 10s, 5s);
//     lifecycle.start(stop);                  // throws on error, time-out or cancellation
//     auto outcome = lifecycle.stop(stop);    // completed, timedOut or cancelled

#include "base/Clock.hpp"
#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/OneShot.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace tolvane {

// The one case: "Screen capture start timed out".
class CaptureLifecycleDeadlineError final : public Error {
public:
    enum class Kind { startTimedOut };
    static CaptureLifecycleDeadlineError startTimedOut() { return {}; }
    [[nodiscard]] Kind kind() const { return Kind::startTimedOut; }
    [[nodiscard]] std::string description() const override { return "Screen capture start timed out"; }
    [[nodiscard]] std::string typeName() const override { return "CaptureLifecycleDeadlineError"; }
    [[nodiscard]] std::string caseName() const override { return "startTimedOut"; }
};

// The first thing that ended a wait: an answer (a null error is success), the
// deadline, or the waiter's cancellation.
struct CaptureLifecycleWaitEvent {
    enum class Kind { completed, timedOut, cancelled };
    Kind kind = Kind::completed;
    std::exception_ptr error;

    static CaptureLifecycleWaitEvent completed(std::exception_ptr error = nullptr) {
        return {Kind::completed, std::move(error)};
    }
    static CaptureLifecycleWaitEvent timedOut() { return {Kind::timedOut, nullptr}; }
    static CaptureLifecycleWaitEvent cancelled() { return {Kind::cancelled, nullptr}; }
};

// A one-shot rendezvous: resolved at most once (the first event wins), waited
// on at most once. Callable from any thread.
class CaptureLifecycleWaiter {
public:
    explicit CaptureLifecycleWaiter(std::shared_ptr<TimerSource> timers);
    CaptureLifecycleWaiter(const CaptureLifecycleWaiter&) = delete;
    CaptureLifecycleWaiter& operator=(const CaptureLifecycleWaiter&) = delete;

    // True when this event is the first.
    bool resolve(CaptureLifecycleWaitEvent event);
    // The first event; `timedOut` when none came within `timeout` (a negative
    // one counts as zero), `cancelled` when `stop` is requested first. No
    // timer is started when an event is already there.
    CaptureLifecycleWaitEvent wait(TimerSource::Duration timeout, std::stop_token stop);

private:
    const std::shared_ptr<TimerSource> timers_;
    const OneShot<CaptureLifecycleWaitEvent> slot_;
    // Only `wait` touches it; destroying the waiter cancels a timer that has
    // not fired, which is the same as a timer finding the waiter gone.
    std::unique_ptr<TimerSource::Timer> timer_;
};

enum class ScreenCaptureStopOutcome { completed, timedOut, cancelled };
constexpr auto enumTable(ScreenCaptureStopOutcome) {
    using enum ScreenCaptureStopOutcome;
    return enumCaseNames<ScreenCaptureStopOutcome>({{completed, "completed"}, {timedOut, "timedOut"}, {cancelled, "cancelled"}});
}

// One capture stream's start and stop. Each completion is called at most
// once, from any thread, possibly late or never, with a null error on success.
class ScreenCaptureLifecycleSession {
public:
    using Completion = std::function<void(std::exception_ptr)>;
    virtual ~ScreenCaptureLifecycleSession() = default;
    virtual void startCapture(Completion completion) = 0;
    virtual void stopCapture(Completion completion) = 0;
    // An action, safe on any thread, that stops the capture without waiting
    // and does nothing once the stream is gone.
    [[nodiscard]] virtual std::function<void()> makeLateStartStopAction() = 0;
};

// Serves one start attempt of one stream; not reused.
class ScreenCaptureLifecycleController {
public:
    ScreenCaptureLifecycleController(std::shared_ptr<ScreenCaptureLifecycleSession> session,
                                     std::shared_ptr<TimerSource> timers, TimerSource::Duration startTimeout,
                                     TimerSource::Duration stopTimeout);

    // Throws `CancellationError` (a cancelled caller, or after
    // `cancelPendingStart`), `CaptureLifecycleDeadlineError`, or the stream's error.
    void start(std::stop_token stop);
    // Never refused, also not after `cancelPendingStart`; the stream's error is ignored.
    ScreenCaptureStopOutcome stop(std::stop_token stop);
    // Ends a start that is waiting and makes every later start fail.
    void cancelPendingStart();

private:
    const std::shared_ptr<ScreenCaptureLifecycleSession> session_;
    const std::shared_ptr<TimerSource> timers_;
    const TimerSource::Duration startTimeout_;
    const TimerSource::Duration stopTimeout_;
    std::mutex mutex_;  // guards the two members below; never held while resolving a waiter
    std::shared_ptr<CaptureLifecycleWaiter> pendingStart_;
    bool startCancellationRequested_ = false;
};

struct BoundedCaptureStartAttempt {
    // Runs `operation` on a background task of its own and waits for it at
    // most `timeout`. On time-out (`CaptureLifecycleDeadlineError`) or when
    // `stop` is requested (`CancellationError`) the operation's stop token is
    // requested and the operation is left to end on its own; its result is
    // dropped. Otherwise its error is rethrown.
    static void run(const std::shared_ptr<TimerSource>& timers, TimerSource::Duration timeout,
                    std::function<void(std::stop_token)> operation, std::stop_token stop);
};

}  // namespace tolvane
