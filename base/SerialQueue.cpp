#include "base/SerialQueue.hpp"

#include "base/Error.hpp"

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

void SerialQueue::sync(const std::function<void()>& work) {
    bool onQueue = false;
    {
        std::lock_guard lock(mutex_);
        onQueue = std::this_thread::get_id() == workerID_;
    }
    if (onQueue) fatal("SerialQueue::sync called from its own queue: " + label_);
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
            changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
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
