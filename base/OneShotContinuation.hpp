#pragma once
// Bridges a callback API, or a race between several parties, to one blocking
// caller that is resumed exactly once. Unlike `OneShot` it cannot carry an
// error: it is resumed with nothing (`OneShotContinuation<>`) or with a plain
// value (`OneShotContinuation<bool>`). The first resume wins; later resumes
// return false and have no effect.
//
//     OneShotContinuation<bool> finished;
//     Watchdog timer(timeout, [finished] { finished.resume(false); });
//     worker.onDone([finished] { finished.resume(true); });
//     bool inTime = finished.wait();
//
// Copies share one slot.

#include <chrono>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "base/OutcomeSlot.hpp"

namespace tolvane {

template <class T = void>
class OneShotContinuation {
    using Slot = detail::OutcomeSlot<T>;

public:
    using Value = typename Slot::Stored;

    OneShotContinuation() : slot_(std::make_shared<Slot>()) {}

    // Resumes the waiting caller. Returns false when it was already resumed
    // (or its wait was cancelled).
    bool resume() const
        requires std::is_void_v<T>
    {
        return slot_->setValue();
    }

    bool resume(Value value) const
        requires(!std::is_void_v<T>)
    {
        return slot_->setValue(std::move(value));
    }

    [[nodiscard]] bool isResumed() const { return slot_->isSettled(); }

    // Blocks until resumed and returns the value. When `stop` is requested
    // first, the continuation counts as resumed by the cancellation (later
    // resumes return false) and `CancellationError` is thrown.
    T wait(std::stop_token stop = {}) const {
        slot_->waitOrCancel(stop);
        return slot_->get();
    }

    // Blocks for at most `timeout`; returns whether it was resumed. A timeout
    // leaves the continuation open. Cancellation acts as in `wait`.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) const {
        return slot_->waitOrCancel(stop, detail::deadlineAfter(timeout));
    }

private:
    std::shared_ptr<Slot> slot_;
};

}  // namespace tolvane
