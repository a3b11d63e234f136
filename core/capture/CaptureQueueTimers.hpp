#pragma once
// Delayed work of the capture services on their serial queues, timed by the
// injected clock (a manual clock in tests), and the safe release of a
// service's queues.
//
//     timers_.schedule(queue_, "recovery_retry", 500ms, [weak] { if (auto self = weak.lock()) self->retryLocked(); });
//
// The timer's callback only hands the work to the queue; the work itself runs
// there and holds its owner weakly. Destroying this object cancels every
// timer that has not fired.

#include "base/Clock.hpp"
#include "base/SerialQueue.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane {

class CaptureQueueTimers {
public:
    explicit CaptureQueueTimers(std::shared_ptr<Clock> clock);
    CaptureQueueTimers(const CaptureQueueTimers&) = delete;
    CaptureQueueTimers& operator=(const CaptureQueueTimers&) = delete;

    // Runs `work` on `queue` once `delay` has passed on the clock.
    void schedule(const std::shared_ptr<SerialQueue>& queue, const std::string& label, Clock::Duration delay,
                  std::function<void()> work);

    [[nodiscard]] const std::shared_ptr<Clock>& clock() const { return clock_; }

private:
    struct Timers {
        std::mutex mutex;  // guards the two members below
        std::map<std::uint64_t, std::unique_ptr<TimerSource::Timer>> running;
        std::uint64_t next = 1;
    };

    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<Timers> timers_;
};

// Releases a service's queues. When the service is being destroyed by work on
// one of its own queues, a queue cannot join its own thread: the queues are
// then released from a background task.
void releaseCaptureQueues(std::vector<std::shared_ptr<SerialQueue>> queues);

}  // namespace tolvane
