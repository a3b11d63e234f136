#pragma once
// A serial queue that runs submitted work one item at a time on its own
// thread, and a lock that owns the state it guards.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
#include <cstdint>

namespace tolvane {

// Service classes of serial queues; `unspecified` is the default class.
enum class QualityOfService { unspecified, utility, userInitiated };

struct SerialQueueIdentity {
    std::string_view type;
    std::string_view property;
    std::string_view label;
    QualityOfService qualityOfService;
};

// Runs submitted work one item at a time, in submission order, on its own
// thread. Delayed work joins the order when its delay has passed. Destroying
// the queue runs what was already submitted and due, drops delayed work that
// is not due yet, then stops.
class SerialQueue {
public:
    SerialQueue(std::string label, QualityOfService qualityOfService = QualityOfService::unspecified);
    explicit SerialQueue(const SerialQueueIdentity& identity)
        : SerialQueue(std::string(identity.label), identity.qualityOfService) {}
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] QualityOfService qualityOfService() const { return qualityOfService_; }

    void async(std::function<void()> work);
    // Submits `work` once `delay` has passed (measured on the steady clock).
    void asyncAfter(std::chrono::steady_clock::duration delay, std::function<void()> work);
    // Whether the calling thread is this queue's worker (work of this queue
    // is running on it).
    [[nodiscard]] bool isCurrent() const;
    // Runs `work` on the queue and waits for it; rethrows what it threw.
    // Calling it from the queue's own work would wait for itself: a fatal error.
    void sync(const std::function<void()>& work);

private:
    void run();

    std::string label_;
    QualityOfService qualityOfService_;
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        std::uint64_t order = 0;
        std::function<void()> work;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> pending_;
    std::vector<Delayed> delayed_;  // kept sorted by (due, order)
    std::uint64_t delayedOrder_ = 0;
    bool stopping_ = false;
    std::thread::id workerID_;
    std::jthread worker_;
};

// A lock that owns the state it guards: the state is read and changed only
// inside `withLock`.
template <class State>
class OwnedLock {
public:
    explicit OwnedLock(State initialState) : state_(std::move(initialState)) {}
    OwnedLock(const OwnedLock&) = delete;
    OwnedLock& operator=(const OwnedLock&) = delete;

    template <class F>
    decltype(auto) withLock(F&& body) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(body)(state_);
    }

    // A copy of the state.
    [[nodiscard]] State value() {
        std::lock_guard lock(mutex_);
        return state_;
    }

private:
    std::mutex mutex_;
    State state_;
};

}  // namespace tolvane
