#pragma once
// A piece of work running on its own thread with its own stop source.
//
//     Task<Summary> summary([&](std::stop_token stop) { return summarise(text, stop); });
//     ...
//     summary.cancel();               // requests stop; the work decides when to end
//     Summary result = summary.wait();  // the value, or the work's exception rethrown
//
// The work may take a `std::stop_token` or nothing. Destroying a task
// requests stop and joins its thread. A task whose handle is released on its
// own thread (the work clearing the record that holds it) is not stopped: its
// thread is handed to `BackgroundTasks::shared()` and joined there once the
// work has ended.

#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/BackgroundTasks.hpp"
#include "base/OutcomeSlot.hpp"

namespace tolvane {

template <class T = void>
class Task {
    using Slot = detail::OutcomeSlot<T>;

public:
    template <class F>
        requires(std::invocable<F&, std::stop_token> || std::invocable<F&>)
    explicit Task(F work) : slot_(std::make_shared<Slot>()) {
        thread_ = std::jthread([slot = slot_, work = std::optional<F>(std::move(work))](std::stop_token stop) mutable {
            run(*slot, work, std::move(stop));
        });
    }

    Task(Task&& other) noexcept = default;
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            release();
            slot_ = std::move(other.slot_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    ~Task() { release(); }

    // Requests stop. The work sees it through its stop token; `wait` still
    // waits for the work to end.
    void cancel() { thread_.request_stop(); }

    [[nodiscard]] bool isCancelled() const { return thread_.get_stop_token().stop_requested(); }

    // Whether the work has ended (with a value or an exception).
    [[nodiscard]] bool isFinished() const { return slot().isSettled(); }

    // Blocks until the work has ended; returns its value or rethrows its
    // exception. A copyable value can be read any number of times.
    T wait() {
        slot().waitSettled();
        return slot().get();
    }

    // Blocks for at most `timeout`; returns whether the work has ended.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) {
        return slot().waitSettled({}, detail::deadlineAfter(timeout));
    }

private:
    template <class F>
    static void run(Slot& slot, std::optional<F>& work, std::stop_token stop) {
        // The work, and what it captured, is released before the outcome is
        // published, so a waiter that returns finds those resources freed.
        std::optional<typename Slot::Stored> value;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<T>) {
                invoke(*work, std::move(stop));
                value.emplace();
            } else {
                value.emplace(invoke(*work, std::move(stop)));
            }
        } catch (...) {
            error = std::current_exception();
        }
        work.reset();
        if (error) {
            slot.setError(std::move(error));
        } else {
            slot.setValue(std::move(*value));
        }
    }

    template <class F>
    static decltype(auto) invoke(F& work, std::stop_token stop) {
        if constexpr (std::invocable<F&, std::stop_token>) {
            return std::invoke(work, std::move(stop));
        } else {
            return std::invoke(work);
        }
    }

    Slot& slot() const {
        if (!slot_) fatal("an empty Task was used");
        return *slot_;
    }

    void release() noexcept {
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id()) {
            BackgroundTasks::shared().adopt(
                "task", std::move(thread_),
                [slot = slot_](BackgroundTasks::Deadline deadline) { return slot->waitSettled({}, deadline); });
            return;
        }
        thread_.request_stop();
        thread_.join();
    }

    std::shared_ptr<Slot> slot_;
    std::jthread thread_;
};

}  // namespace tolvane
