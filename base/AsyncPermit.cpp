#include "base/AsyncPermit.hpp"

#include "base/Error.hpp"

#include <optional>

namespace tolvane {

AsyncPermit::AsyncPermit(std::int64_t value) : permits_(value) {}

void AsyncPermit::wait(std::stop_token stop) {
    const UUID id;
    auto state = std::make_shared<WaitState>();
    OneShotContinuation<bool> continuation;
    // Runs at once when stop was already requested: registration then sees `cancelled`.
    std::stop_callback onCancel(stop, [this, id, state] { cancelWaiter(id, state); });
    {
        std::unique_lock guard(lock_);
        if (state->cancelled) {
            state->completed = true;
            guard.unlock();
            continuation.resume(false);
        } else if (permits_ >= 1) {
            --permits_;
            state->completed = true;
            guard.unlock();
            continuation.resume(true);
        } else {
            waiterOrder_.push_back(id);
            waiters_.emplace(id, Waiter{state, continuation});
        }
    }
    const bool granted = continuation.wait();
    if (!granted) throw CancellationError();
}

void AsyncPermit::cancelWaiter(const UUID& id, const std::shared_ptr<WaitState>& state) {
    std::optional<OneShotContinuation<bool>> toResume;
    {
        std::lock_guard guard(lock_);
        if (state->completed) return;
        auto it = waiters_.find(id);
        if (it == waiters_.end()) {
            state->cancelled = true;
            return;
        }
        toResume = it->second.continuation;
        waiters_.erase(it);
        state->completed = true;
    }
    toResume->resume(false);
}

void AsyncPermit::signal() {
    std::optional<OneShotContinuation<bool>> toResume;
    {
        std::lock_guard guard(lock_);
        while (waiterHeadIndex_ < static_cast<std::int64_t>(waiterOrder_.size())) {
            const UUID id = waiterOrder_[static_cast<std::size_t>(waiterHeadIndex_)];
            ++waiterHeadIndex_;
            auto it = waiters_.find(id);
            if (it == waiters_.end()) continue;  // cancelled meanwhile
            it->second.state->completed = true;
            toResume = it->second.continuation;
            waiters_.erase(it);
            break;
        }
        if (!toResume) ++permits_;
        compactWaiterOrderIfNeeded(waiterOrder_, waiterHeadIndex_);
    }
    if (toResume) toResume->resume(true);
}

bool AsyncPermit::compactWaiterOrderIfNeeded(std::vector<UUID>& waiterOrder, std::int64_t& waiterHeadIndex) {
    if (waiterHeadIndex < 65 || static_cast<std::int64_t>(waiterOrder.size()) >= 2 * waiterHeadIndex) return false;
    waiterOrder.erase(waiterOrder.begin(), waiterOrder.begin() + waiterHeadIndex);
    waiterHeadIndex = 0;
    return true;
}

std::int64_t AsyncPermit::availablePermits() const {
    std::lock_guard guard(lock_);
    return permits_;
}

std::size_t AsyncPermit::waitingCount() const {
    std::lock_guard guard(lock_);
    return waiters_.size();
}

}  // namespace tolvane
