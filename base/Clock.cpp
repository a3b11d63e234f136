#include "base/Clock.hpp"

#include "base/Watchdog.hpp"

#include <algorithm>
#include <limits>
#include <time.h>

namespace tolvane {

namespace {

class WatchdogTimer final : public TimerSource::Timer {
public:
    WatchdogTimer(TimerSource::Duration timeout, std::function<void()> onTimeout)
        : watchdog_(timeout, std::move(onTimeout)) {}
    void cancel() override { watchdog_.cancel(); }

private:
    Watchdog watchdog_;
};

class SystemClock final : public Clock {
public:
    std::unique_ptr<Timer> start(const std::string&, Duration timeout, std::function<void()> onTimeout) override {
        return std::make_unique<WatchdogTimer>(timeout, std::move(onTimeout));
    }
    std::uint64_t uptimeNanoseconds() override { return monotonicUptimeNanoseconds(); }
    void sleep(Duration duration) override { std::this_thread::sleep_for(duration); }
};

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t nonNegativeNanoseconds(TimerSource::Duration duration) {
    const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    return count <= 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

std::uint64_t monotonicUptimeNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

std::shared_ptr<TimerSource> TimerSource::watchdogs() { return Clock::system(); }

std::shared_ptr<Clock> Clock::system() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

// ---------------------------------------------------------------- manual clock

struct ManualClock::Entry {
    std::string label;
    std::uint64_t deadline = 0;
    std::uint64_t order = 0;
    std::function<void()> onTimeout;
    bool done = false;  // fired or cancelled
};

class ManualClock::Handle final : public TimerSource::Timer {
public:
    Handle(std::weak_ptr<ManualClock> clock, std::shared_ptr<Entry> entry)
        : clock_(std::move(clock)), entry_(std::move(entry)) {}
    ~Handle() override { cancel(); }
    void cancel() override {
        if (const auto clock = clock_.lock()) {
            std::function<void()> dropped;  // destroyed without the lock
            std::lock_guard lock(clock->mutex_);
            entry_->done = true;
            dropped = std::move(entry_->onTimeout);
        }
    }

private:
    std::weak_ptr<ManualClock> clock_;
    std::shared_ptr<Entry> entry_;
};

std::uint64_t ManualClock::uptimeNanoseconds() {
    std::lock_guard lock(mutex_);
    return now_;
}

std::unique_ptr<TimerSource::Timer> ManualClock::start(const std::string& label, Duration timeout,
                                                        std::function<void()> onTimeout) {
    auto entry = std::make_shared<Entry>();
    entry->label = label;
    entry->onTimeout = std::move(onTimeout);
    {
        std::lock_guard lock(mutex_);
        entry->deadline = saturatingAdd(std::max(now_, timerTime_), nonNegativeNanoseconds(timeout));
        entry->order = entries_.empty() ? 0 : entries_.back()->order + 1;
        entries_.push_back(entry);
    }
    return std::make_unique<Handle>(weak_from_this(), std::move(entry));
}

void ManualClock::advance(Duration duration) {
    std::uint64_t target = 0;
    {
        std::lock_guard lock(mutex_);
        target = saturatingAdd(std::max(now_, timerTime_), nonNegativeNanoseconds(duration));
    }
    for (;;) {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(entries_, [](const auto& entry) { return entry->done; });
            auto next = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                return a->deadline != b->deadline ? a->deadline < b->deadline : a->order < b->order;
            });
            if (next == entries_.end() || (*next)->deadline > target) {
                now_ = timerTime_ = target;
                return;
            }
            now_ = timerTime_ = std::max(timerTime_, (*next)->deadline);
            (*next)->done = true;
            callback = std::move((*next)->onTimeout);
        }
        if (callback) callback();
    }
}

void ManualClock::set(std::uint64_t nanoseconds) {
    bool forward = false;
    {
        std::lock_guard lock(mutex_);
        if (nanoseconds < timerTime_) {
            now_ = nanoseconds;
            return;
        }
        forward = true;
    }
    if (forward) {
        std::uint64_t from = 0;
        {
            std::lock_guard lock(mutex_);
            from = std::max(now_, timerTime_);
        }
        advance(std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds - from)));
    }
}

std::vector<std::string> ManualClock::runningTimers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& entry : entries_) {
        if (!entry->done) labels.push_back(entry->label);
    }
    return labels;
}

}  // namespace tolvane
