#include "core/stt/STTSchedulerTimerSource.hpp"

#include "base/Watchdog.hpp"

namespace tolvane {

namespace {

class WatchdogTimer final : public STTSchedulerTimerSource::Timer {
public:
    WatchdogTimer(STTSchedulerTimerSource::Duration timeout, std::function<void()> onTimeout)
        : watchdog_(timeout, std::move(onTimeout)) {}
    void cancel() override { watchdog_.cancel(); }

private:
    Watchdog watchdog_;
};

class WatchdogTimerSource final : public STTSchedulerTimerSource {
public:
    std::unique_ptr<Timer> start(const std::string&, Duration timeout, std::function<void()> onTimeout) override {
        return std::make_unique<WatchdogTimer>(timeout, std::move(onTimeout));
    }
};

}  // namespace

std::shared_ptr<STTSchedulerTimerSource> STTSchedulerTimerSource::watchdogs() {
    static const auto source = std::make_shared<WatchdogTimerSource>();
    return source;
}

}  // namespace tolvane
