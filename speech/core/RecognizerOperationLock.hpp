#pragma once
// The lock a recognizer holds for each whole public operation. A
// call from the thread that already holds it (a callback calling back in)
// would wait for itself, so it is refused as a programming error instead.

#include "base/Error.hpp"

#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>

namespace sonarith {

class RecognizerOperationMutex {
public:
    class Scope {
    public:
        // `reentryMessage` is what a re-entrant call dies with.
        Scope(RecognizerOperationMutex& mutex, std::string_view reentryMessage) : mutex_(mutex) {
            if (mutex.owner_.load() == std::this_thread::get_id()) tolvane::fatal(reentryMessage);
            lock_ = std::unique_lock(mutex.mutex_);
            mutex.owner_.store(std::this_thread::get_id());
        }
        ~Scope() { mutex_.owner_.store(std::thread::id{}); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RecognizerOperationMutex& mutex_;
        std::unique_lock<std::mutex> lock_;
    };

private:
    std::mutex mutex_;
    // The thread inside a public operation.
    std::atomic<std::thread::id> owner_{};
};

}  // namespace sonarith
