#include "core/capture/CaptureQueueTimers.hpp"

#include "base/BackgroundTasks.hpp"

#include <algorithm>

namespace tolvane {

CaptureQueueTimers::CaptureQueueTimers(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : Clock::system()), timers_(std::make_shared<Timers>()) {}

void CaptureQueueTimers::schedule(const std::shared_ptr<SerialQueue>& queue, const std::string& label,
                                  Clock::Duration delay, std::function<void()> work) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(timers_->mutex);
        id = timers_->next++;
    }
    std::weak_ptr<Timers> weakTimers = timers_;
    std::weak_ptr<SerialQueue> weakQueue = queue;
    auto timer = clock_->start(label, delay, [weakTimers, weakQueue, id, work = std::move(work)]() mutable {
        const auto target = weakQueue.lock();
        if (!target) return;
        target->async([weakTimers, id, work = std::move(work)] {
            if (const auto timers = weakTimers.lock()) {
                std::unique_ptr<TimerSource::Timer> fired;  // released outside the lock
                std::lock_guard lock(timers->mutex);
                if (auto found = timers->running.find(id); found != timers->running.end()) {
                    fired = std::move(found->second);
                    timers->running.erase(found);
                }
            }
            work();
        });
    });
    std::lock_guard lock(timers_->mutex);
    timers_->running.emplace(id, std::move(timer));
}

void releaseCaptureQueues(std::vector<std::shared_ptr<SerialQueue>> queues) {
    const bool onOwnQueue = std::ranges::any_of(queues, [](const auto& queue) { return queue && queue->isCurrent(); });
    if (!onOwnQueue) return;  // destroyed here, after the work already submitted
    BackgroundTasks::shared().run("release capture queues", [queues = std::move(queues)]() mutable { queues.clear(); });
}

}  // namespace tolvane
