#include "base/SerialQueue.hpp"

#include "base/Error.hpp"

#include <algorithm>
#include <exception>

namespace tolvane {

SerialQueue::SerialQueue(std::string label, QualityOfService qualityOfService)
    : label_(std::move(label)), qualityOfService_(qualityOfService) {
    worker_ = std::jthread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    changed_.notify_all();
}

void SerialQueue::asyncAfter(std::chrono::steady_clock::duration delay, std::function<void()> work) {
    if (delay <= std::chrono::steady_clock::duration::zero()) {
        async(std::move(work));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        Delayed item{std::chrono::steady_clock::now() + delay, delayedOrder_++, std::move(work)};
        const auto position = std::upper_bound(delayed_.begin(), delayed_.end(), item, [](const auto& a, const auto& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        delayed_.insert(position, std::move(item));
    }
    changed_.notify_all();
}

bool SerialQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == workerID_;
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) fatal("SerialQueue::sync called from its own queue: " + label_);
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    std::exception_ptr error;
    async([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(doneMutex);
        done = true;
        doneChanged.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

void SerialQueue::run() {
    {
        std::lock_guard lock(mutex_);
        workerID_ = std::this_thread::get_id();
    }
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                // Delayed work that came due joins the end of the line.
                const auto now = std::chrono::steady_clock::now();
                while (!delayed_.empty() && delayed_.front().due <= now) {
                    pending_.push_back(std::move(delayed_.front().work));
                    delayed_.erase(delayed_.begin());
                }
                if (!pending_.empty() || stopping_) break;
                if (delayed_.empty()) {
                    changed_.wait(lock);
                } else {
                    // A copy: the wait reads its deadline again after each
                    // wake-up, and new delayed work may move the list meanwhile.
                    const auto due = delayed_.front().due;
                    changed_.wait_until(lock, due);
                }
            }
            if (pending_.empty()) return;
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        try {
            work();
        } catch (const std::exception& error) {
            fatal("uncaught exception on serial queue " + label_ + ": " + error.what());
        }
    }
}

}  // namespace tolvane
