#include "base/Watchdog.hpp"

#include <condition_variable>
#include <exception>
#include <stop_token>
#include <utility>

#include "base/BackgroundTasks.hpp"
#include "base/OutcomeSlot.hpp"

namespace tolvane {

// One deadline and its callback, shared by the watchdog and its thread.
struct Watchdog::Arming {
    enum class Phase { armed, firing, fired, disarmed };

    std::mutex mutex;
    std::condition_variable_any changed;
    Phase phase = Phase::armed;
    std::thread::id firingThread;
    std::function<void()> onTimeout;

    void watch(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        changed.wait_until(lock, stop, deadline, [this] { return phase != Phase::armed; });
        if (phase != Phase::armed) return;
        if (stop.stop_requested()) {
            phase = Phase::disarmed;
            return;
        }
        phase = Phase::firing;
        firingThread = std::this_thread::get_id();
        auto callback = std::move(onTimeout);
        lock.unlock();
        try {
            callback();
        } catch (const std::exception& error) {
            detail::reportBackgroundFailure("watchdog", error.what());
        } catch (...) {
            detail::reportBackgroundFailure("watchdog", "unknown exception");
        }
        callback = nullptr;
        lock.lock();
        phase = Phase::fired;
        changed.notify_all();
    }

    // Returns true when the callback was prevented. Waits for a callback that
    // runs on another thread.
    bool disarm() {
        std::unique_lock lock(mutex);
        if (phase == Phase::armed) {
            phase = Phase::disarmed;
            changed.notify_all();
            return true;
        }
        if (phase == Phase::firing && firingThread != std::this_thread::get_id()) {
            changed.wait(lock, [this] { return phase == Phase::fired; });
        }
        return false;
    }

    // Waits until the callback is no longer pending or running.
    bool waitSettled(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        return changed.wait_until(lock, deadline, [this] { return phase == Phase::fired || phase == Phase::disarmed; });
    }

    bool hasFired() {
        std::lock_guard lock(mutex);
        return phase == Phase::firing || phase == Phase::fired;
    }
};

namespace {

// Joins the thread of an arming, unless this is that thread (the watchdog was
// disarmed, re-armed or destroyed from its own callback): then the registry
// joins it once the callback has returned.
template <class Arming>
void retire(std::jthread thread, const std::shared_ptr<Arming>& arming) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        BackgroundTasks::shared().adopt(
            "watchdog", std::move(thread),
            [arming](BackgroundTasks::Deadline deadline) { return arming->waitSettled(deadline); });
        return;
    }
    thread.join();
}

}  // namespace

Watchdog::Watchdog(Duration timeout, std::function<void()> onTimeout) { arm(timeout, std::move(onTimeout)); }

Watchdog::~Watchdog() { disarm(); }

void Watchdog::arm(Duration timeout, std::function<void()> onTimeout) {
    auto arming = std::make_shared<Arming>();
    arming->onTimeout = std::move(onTimeout);
    const auto deadline = detail::deadlineAfter(timeout);

    std::shared_ptr<Arming> previous;
    std::jthread previousThread;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(arming_);
        previousThread = std::move(thread_);
        arming_ = arming;
        thread_ = std::jthread([arming, deadline](std::stop_token stop) { arming->watch(stop, deadline); });
    }
    if (previous) previous->disarm();
    retire(std::move(previousThread), previous);
}

bool Watchdog::disarm() {
    std::shared_ptr<Arming> arming;
    std::jthread thread;
    {
        std::lock_guard lock(mutex_);
        arming = arming_;
        thread = std::move(thread_);
    }
    if (!arming) return false;
    bool prevented = arming->disarm();
    retire(std::move(thread), arming);
    return prevented;
}

bool Watchdog::hasFired() const {
    std::shared_ptr<Arming> arming;
    {
        std::lock_guard lock(mutex_);
        arming = arming_;
    }
    return arming && arming->hasFired();
}

}  // namespace tolvane
