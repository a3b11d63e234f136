#pragma once
// A one-time slot for a value or an error, shared by the party that waits and
// every party that may resume it. The first resume wins; later resumes are
// ignored and return false, however many threads race.
//
// `OneShot` is a cheap handle: copies share one slot, so a callback can
// capture it by value.
//
//     OneShot<Reply> reply;
//     client.request(query, [reply](Reply r) { reply.resume(std::move(r)); },
//                           [reply](std::exception_ptr e) { reply.resumeThrowing(e); });
//     return reply.wait(stop);

#include <chrono>
#include <exception>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "base/OutcomeSlot.hpp"

namespace tolvane {

template <class T>
class OneShot {
    using Slot = detail::OutcomeSlot<T>;

public:
    using Value = typename Slot::Stored;

    OneShot() : slot_(std::make_shared<Slot>()) {}

    // Resumes the waiter with a value. Returns false when the slot was already
    // resumed (or cancelled); the value is then dropped.
    bool resume(Value value) const
        requires(!std::is_void_v<T>)
    {
        return slot_->setValue(std::move(value));
    }

    bool resume() const
        requires std::is_void_v<T>
    {
        return slot_->setValue();
    }

    // Resumes the waiter with an error, which `wait` rethrows.
    bool resumeThrowing(std::exception_ptr error) const { return slot_->setError(std::move(error)); }

    template <class E>
        requires std::is_base_of_v<std::exception, std::decay_t<E>>
    bool resumeThrowing(E&& error) const {
        return slot_->setError(std::make_exception_ptr(std::forward<E>(error)));
    }

    // Whether the slot has been resumed or cancelled.
    [[nodiscard]] bool isResumed() const { return slot_->isSettled(); }

    // Blocks until the slot is resumed and returns the value or rethrows the
    // error. When `stop` is requested first, the slot is settled as cancelled
    // (later resumes return false) and `CancellationError` is thrown.
    T wait(std::stop_token stop = {}) const {
        slot_->waitOrCancel(stop);
        return slot_->get();
    }

    // Blocks for at most `timeout`. Returns true when the slot is resumed (then
    // `wait` returns at once) and false when the time passed; a timeout leaves
    // the slot open. Cancellation acts as in `wait`.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) const {
        return slot_->waitOrCancel(stop, detail::deadlineAfter(timeout));
    }

private:
    std::shared_ptr<Slot> slot_;
};

}  // namespace tolvane
