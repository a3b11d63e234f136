#pragma once
// A counting permit whose waiters are served strictly in arrival order. A
// waiter whose stop token fires leaves the queue at once with a
// `CancellationError` and holds no permit; a caller that was granted a permit
// returns normally (even if its stop is requested afterwards) and must call
// `signal()` exactly once.
//
// The queue is an append-only list of waiter ids with a moving head index:
// `signal()` reaches the next live waiter in constant time, cancelled waiters
// are skipped when reached, and the list is compacted in one step once the
// consumed entries make up more than half of it.

#include "base/OneShotContinuation.hpp"
#include "base/UUID.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <unordered_map>
#include <vector>

namespace tolvane {

class AsyncPermit {
public:
    // `value`: the number of free permits at start (the system passes 1).
    explicit AsyncPermit(std::int64_t value);
    AsyncPermit(const AsyncPermit&) = delete;
    AsyncPermit& operator=(const AsyncPermit&) = delete;

    // Blocks until the caller holds a permit. Throws `CancellationError` when
    // `stop` is requested before the permit was granted (also when it was
    // requested before the call, even with a permit free).
    void wait(std::stop_token stop = {});
    // Returns one permit: to the oldest live waiter, else to the free count.
    void signal();

    [[nodiscard]] std::int64_t availablePermits() const;
    // Waiters still blocked.
    [[nodiscard]] std::size_t waitingCount() const;

    // The compaction rule: when `head` is at least 65 and the list is shorter
    // than twice `head`, the consumed entries are dropped and `head` becomes 0.
    // Returns whether it compacted.
    static bool compactWaiterOrderIfNeeded(std::vector<UUID>& waiterOrder, std::int64_t& waiterHeadIndex);

private:
    struct WaitState {
        bool cancelled = false;
        bool completed = false;
    };
    struct Waiter {
        std::shared_ptr<WaitState> state;
        OneShotContinuation<bool> continuation;  // true: granted, false: cancelled
    };

    void cancelWaiter(const UUID& id, const std::shared_ptr<WaitState>& state);

    mutable std::mutex lock_;
    std::int64_t permits_;
    std::vector<UUID> waiterOrder_;
    std::int64_t waiterHeadIndex_ = 0;
    std::unordered_map<UUID, Waiter> waiters_;
};

}  // namespace tolvane
