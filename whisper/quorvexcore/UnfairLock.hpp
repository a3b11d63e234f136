#pragma once
// A minimal lock for short critical sections (a copy in or out, one
// encoding). Not re-entrant: locking it again on the thread that holds it is
// a programming error.

#include <mutex>
#include <utility>

namespace quorvexcore {

class UnfairLock final {
public:
    UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    // Runs `body` while holding the lock and returns its result; when `body`
    // throws, the lock is released and the exception passes on unchanged.
    template <class Body>
    decltype(auto) withLock(Body&& body) {
        const std::scoped_lock guard(mutex_);
        return std::forward<Body>(body)();
    }

private:
    std::mutex mutex_;
};

}  // namespace quorvexcore
