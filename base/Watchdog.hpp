#pragma once
// Runs a callback on a background thread when a deadline passes, unless it is
// disarmed first. For each arming the callback runs once or not at all, and
// never after `disarm` (or `cancel`) has returned: a disarm that meets the
// callback running on another thread waits for it to finish.
//
//     Watchdog watchdog(std::chrono::seconds(30), [] { reportUnhealthy("shutdown"); });
//     runtime.shutdown();
//     watchdog.cancel();

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvane {

class Watchdog {
public:
    using Duration = std::chrono::steady_clock::duration;

    Watchdog() = default;
    // Arms at once.
    Watchdog(Duration timeout, std::function<void()> onTimeout);
    // Disarms.
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Arms a new deadline `timeout` from now, disarming the previous one.
    void arm(Duration timeout, std::function<void()> onTimeout);

    // Disarms the current deadline. Returns true when this prevented the
    // callback, false when it had already run (or is running on the calling
    // thread) or nothing was armed. The watchdog may be armed again.
    bool disarm();

    // The same as `disarm`, for code that treats the watchdog as a task.
    bool cancel() { return disarm(); }

    // Whether the callback of the current (or last) arming has started.
    [[nodiscard]] bool hasFired() const;

private:
    struct Arming;

    mutable std::mutex mutex_;  // guards the two members below
    std::shared_ptr<Arming> arming_;
    std::jthread thread_;
};

}  // namespace tolvane
