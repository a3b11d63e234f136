#pragma once
// Time as the toolkit's services see it, injectable so that tests never wait
// on the clock.
//
// `TimerSource` starts one-shot timers (the speech scheduler's runtime
// watchdogs, a capture operation's slowness timer). `Clock` adds the
// monotonic uptime and sleeping. `Clock::system()` is the real one: uptime
// from CLOCK_MONOTONIC, timers on the base `Watchdog`. `ManualClock` stands
// still until a test advances it; advancing fires the timers that came due,
// in deadline order, on the advancing thread.
//
//     auto clock = std::make_shared<ManualClock>();
//     auto timer = clock->start("slow", 5s, [&] { reportSlow(); });
//     clock->advance(5s);  // reportSlow() runs here

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane {

class TimerSource {
public:
    using Duration = std::chrono::steady_clock::duration;

    // One started timer. Destroying it cancels it.
    class Timer {
    public:
        virtual ~Timer() = default;
        // After this returns the callback does not run any more (one already
        // running on another thread is waited for).
        virtual void cancel() = 0;
    };

    virtual ~TimerSource() = default;

    // Calls `onTimeout` once, on another thread, when `timeout` has passed,
    // unless the timer is cancelled first. `label` names what the timer
    // guards ("clear_model_cache", "dictation_preview_drain", ...).
    [[nodiscard]] virtual std::unique_ptr<Timer> start(const std::string& label, Duration timeout,
                                                       std::function<void()> onTimeout) = 0;

    // The source backed by the base `Watchdog` (the timers of `Clock::system()`).
    [[nodiscard]] static std::shared_ptr<TimerSource> watchdogs();
};

class Clock : public TimerSource {
public:
    // Monotonic nanoseconds since an arbitrary start (CLOCK_MONOTONIC for the
    // system clock); never goes back.
    [[nodiscard]] virtual std::uint64_t uptimeNanoseconds() = 0;
    // Blocks the calling thread for `duration` (the manual clock advances instead).
    virtual void sleep(Duration duration) = 0;

    // The process's real clock.
    [[nodiscard]] static std::shared_ptr<Clock> system();
};

// The system's monotonic uptime in nanoseconds (CLOCK_MONOTONIC).
[[nodiscard]] std::uint64_t monotonicUptimeNanoseconds();

class ManualClock final : public Clock,
                          public std::enable_shared_from_this<ManualClock> {
public:
    explicit ManualClock(std::uint64_t startNanoseconds = 0) : now_(startNanoseconds) {}

    [[nodiscard]] std::uint64_t uptimeNanoseconds() override;
    // Advances the clock by `duration` (no thread waits).
    void sleep(Duration duration) override { advance(duration); }
    // Timers fire when `advance` reaches their deadline.
    [[nodiscard]] std::unique_ptr<Timer> start(const std::string& label, Duration timeout,
                                               std::function<void()> onTimeout) override;

    // Moves time forward and fires, in deadline order and on this thread,
    // every running timer whose deadline is reached. A timer started by a
    // callback fires in the same call when its deadline is reached too.
    void advance(Duration duration);
    // Sets the time; a value below the current one is ignored for timers (they
    // never fire early) but is what `uptimeNanoseconds` answers, so tests can
    // model a clock that steps back.
    void set(std::uint64_t nanoseconds);

    // Labels of the timers that are running (neither fired nor cancelled).
    [[nodiscard]] std::vector<std::string> runningTimers() const;

private:
    struct Entry;
    class Handle;

    mutable std::mutex mutex_;  // guards the members below; callbacks run without it
    std::uint64_t now_;
    std::uint64_t timerTime_ = 0;  // the largest time advanced to: timers are due against it
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace tolvane
