#include "base/BackgroundTasks.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <vector>

#include "base/Error.hpp"
#include "base/OutcomeSlot.hpp"

namespace tolvane {

namespace detail {

void reportBackgroundFailure(std::string_view name, std::string_view reason) {
    std::string line = "Background task \"";
    line.append(name).append("\" failed: ").append(reason).append("\n");
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace detail

namespace {

struct Entry {
    std::string name;
    std::jthread thread;
    std::function<bool(BackgroundTasks::Deadline)> waitDone;

    [[nodiscard]] bool isDone() const { return waitDone(BackgroundTasks::Deadline::min()); }
};

void joinAll(std::vector<std::shared_ptr<Entry>>& entries) {
    for (auto& entry : entries) {
        if (entry->thread.joinable() && entry->thread.get_id() != std::this_thread::get_id()) entry->thread.join();
    }
    entries.clear();
}

}  // namespace

struct BackgroundTasks::Impl {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;

    void add(std::shared_ptr<Entry> entry) {
        std::vector<std::shared_ptr<Entry>> finished;
        {
            std::lock_guard lock(mutex);
            finished = takeFinishedLocked();
            entries.push_back(std::move(entry));
        }
        joinAll(finished);
    }

    // Removes the entries whose work is done; the caller joins them with the
    // lock released.
    std::vector<std::shared_ptr<Entry>> takeFinishedLocked() {
        std::vector<std::shared_ptr<Entry>> finished;
        auto self = std::this_thread::get_id();
        std::erase_if(entries, [&](const std::shared_ptr<Entry>& entry) {
            if (entry->thread.get_id() == self || !entry->isDone()) return false;
            finished.push_back(entry);
            return true;
        });
        return finished;
    }

    void reap() {
        std::vector<std::shared_ptr<Entry>> finished;
        {
            std::lock_guard lock(mutex);
            finished = takeFinishedLocked();
        }
        joinAll(finished);
    }
};

BackgroundTasks::BackgroundTasks() : impl_(std::make_unique<Impl>()) {}

BackgroundTasks::~BackgroundTasks() {
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(impl_->mutex);
        entries.swap(impl_->entries);
    }
    for (auto& entry : entries) entry->thread.request_stop();
    joinAll(entries);
}

BackgroundTasks& BackgroundTasks::shared() {
    // Deliberately never destroyed: work that outlives `drain` must not be
    // joined during static destruction.
    static auto* registry = new BackgroundTasks();
    return *registry;
}

void BackgroundTasks::run(std::string name, std::function<void(std::stop_token)> work) {
    if (!work) fatal("BackgroundTasks::run was given no work");
    auto done = std::make_shared<detail::OutcomeSlot<void>>();
    std::jthread thread([name, work = std::move(work), done](std::stop_token stop) mutable {
        try {
            work(stop);
        } catch (const CancellationError&) {
        } catch (const std::exception& error) {
            detail::reportBackgroundFailure(name, error.what());
        } catch (...) {
            detail::reportBackgroundFailure(name, "unknown exception");
        }
        // Release what the work captured before the thread counts as done.
        work = nullptr;
        done->setValue();
    });
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->thread = std::move(thread);
    entry->waitDone = [done](Deadline deadline) { return done->waitSettled({}, deadline); };
    impl_->add(std::move(entry));
}

void BackgroundTasks::adopt(std::string name, std::jthread thread, std::function<bool(Deadline)> waitDone) {
    if (!thread.joinable()) return;
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->thread = std::move(thread);
    entry->waitDone = std::move(waitDone);
    impl_->add(std::move(entry));
}

bool BackgroundTasks::drain(std::chrono::milliseconds timeout) {
    const auto deadline = detail::deadlineAfter(timeout);
    while (true) {
        impl_->reap();
        std::vector<std::shared_ptr<Entry>> pending;
        {
            std::lock_guard lock(impl_->mutex);
            pending = impl_->entries;
        }
        std::erase_if(pending, [](const std::shared_ptr<Entry>& entry) {
            return entry->thread.get_id() == std::this_thread::get_id();
        });
        if (pending.empty()) return true;

        bool inTime = std::all_of(pending.begin(), pending.end(),
                                  [&](const std::shared_ptr<Entry>& entry) { return entry->waitDone(deadline); });
        if (!inTime) {
            std::lock_guard lock(impl_->mutex);
            for (auto& entry : impl_->entries) {
                if (!entry->isDone()) entry->thread.request_stop();
            }
            return false;
        }
        // Work registered while waiting is waited for in the next round.
    }
}

std::size_t BackgroundTasks::runningCount() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->entries.begin(), impl_->entries.end(),
                                                  [](const std::shared_ptr<Entry>& entry) { return !entry->isDone(); }));
}

}  // namespace tolvane
