#pragma once
// Where the speech job scheduler gets its timers: the runtime-operation
// watchdogs and the bound on a dictation preview's drain. The default source
// runs each timer on the base `Watchdog`; tests install a source that fires
// timers on request, so nothing waits on the clock.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

class STTSchedulerTimerSource {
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

    virtual ~STTSchedulerTimerSource() = default;

    // Calls `onTimeout` once, on another thread, when `timeout` has passed,
    // unless the timer is cancelled first. `label` names what the timer
    // guards ("clear_model_cache", "dictation_preview_drain", ...).
    [[nodiscard]] virtual std::unique_ptr<Timer> start(const std::string& label, Duration timeout,
                                                       std::function<void()> onTimeout) = 0;

    // The source backed by the base `Watchdog`.
    [[nodiscard]] static std::shared_ptr<STTSchedulerTimerSource> watchdogs();
};

}  // namespace tolvane
