#pragma once
// The shared value-or-error slot behind `OneShot`, `OneShotContinuation` and
// `Task`: it is settled exactly once, and any number of threads may block
// until it is.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/Error.hpp"

namespace tolvane::detail {

// The steady-clock time `timeout` from now, rounded up so that a wait never
// ends early; a timeout too long to represent means no deadline at all.
template <class Rep, class Period>
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::duration<Rep, Period> timeout) {
    using Clock = std::chrono::steady_clock;
    using Wide = std::chrono::duration<long double, std::nano>;
    const auto now = Clock::now();
    if (timeout <= timeout.zero()) return now;
    if (Wide(timeout) >= Wide(Clock::time_point::max() - now)) return Clock::time_point::max();
    return now + std::chrono::ceil<Clock::duration>(timeout);
}

template <class T>
class OutcomeSlot {
public:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    // Settles the slot with a value. Returns false, and drops the value, when
    // the slot was settled before.
    template <class... Args>
    bool setValue(Args&&... args) {
        std::lock_guard lock(mutex_);
        if (settled_) return false;
        value_.emplace(std::forward<Args>(args)...);
        settled_ = true;
        // Waiters are woken while the lock is held: a waiter that sees the slot
        // settled may release the last reference to it at once.
        changed_.notify_all();
        return true;
    }

    // Settles the slot with an error. Returns false when it was settled before.
    bool setError(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (settled_) return false;
        error_ = std::move(error);
        settled_ = true;
        changed_.notify_all();
        return true;
    }

    [[nodiscard]] bool isSettled() const {
        std::lock_guard lock(mutex_);
        return settled_;
    }

    // Blocks until the slot is settled, the deadline passes or stop is
    // requested. Returns whether it is settled.
    bool waitSettled(std::stop_token stop = {},
                     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
        std::unique_lock lock(mutex_);
        auto settled = [this] { return settled_; };
        if (deadline && *deadline != std::chrono::steady_clock::time_point::max()) {
            return changed_.wait_until(lock, stop, *deadline, settled);
        }
        return changed_.wait(lock, stop, settled);
    }

    // Waits like `waitSettled`, but when stop is requested first the slot is
    // settled with a cancellation, so that a later resume loses the race.
    // Throws `CancellationError` when the cancellation won; returns whether the
    // slot is settled (false only when the deadline passed).
    bool waitOrCancel(const std::stop_token& stop,
                      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
        if (waitSettled(stop, deadline)) return true;
        if (!stop.stop_requested()) return false;
        if (setError(std::make_exception_ptr(CancellationError()))) throw CancellationError();
        return true;
    }

    // The outcome of a settled slot: the value, or the error rethrown. A
    // copyable value is copied so that every waiter gets it; a move-only value
    // is handed out once.
    T get() {
        std::unique_lock lock(mutex_);
        if (!settled_) fatal("an outcome was read before it was settled");
        if (error_) std::rethrow_exception(error_);
        if constexpr (std::is_void_v<T>) {
            return;
        } else if constexpr (std::is_copy_constructible_v<T>) {
            return *value_;
        } else {
            if (taken_) fatal("a move-only outcome was read twice");
            taken_ = true;
            T value = std::move(*value_);
            value_.reset();
            return value;
        }
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<Stored> value_;
    std::exception_ptr error_;
    bool settled_ = false;
    bool taken_ = false;
};

}  // namespace tolvane::detail
