#pragma once
// A one-shot latch through which a caller awaits the outcome of work shared
// with other callers (a model preparation several requests wait for). The
// waiting caller can be cancelled and leaves at once, while the shared work
// goes on. The first outcome wins; a decided awaiter answers every later
// `wait` with the stored outcome at once. Each caller uses its own awaiter.
//
//     CancellationResponsiveTaskAwaiter awaiter;
//     Task<void> forward([&, prep] { try { prep->wait(); awaiter.resume(); }
//                                    catch (...) { awaiter.resume(std::current_exception()); } });
//     awaiter.wait(stop);   // throws CancellationError when `stop` fires first

#include "base/OneShot.hpp"

#include <exception>
#include <stop_token>

namespace tolvane {

class CancellationResponsiveTaskAwaiter {
public:
    // Delivers success. Later outcomes are ignored; returns whether this one counted.
    bool resume() const { return outcome_.resume(); }
    // Delivers a failure, which `wait` rethrows.
    bool resume(std::exception_ptr error) const { return outcome_.resumeThrowing(std::move(error)); }

    // Returns on success, rethrows a failure, or throws `CancellationError`
    // when `stop` is requested first (the cancellation is then the outcome).
    void wait(std::stop_token stop = {}) const { outcome_.wait(stop); }

    [[nodiscard]] bool isDecided() const { return outcome_.isResumed(); }

private:
    OneShot<void> outcome_;
};

}  // namespace tolvane
