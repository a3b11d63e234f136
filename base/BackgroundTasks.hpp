#pragma once
// The registry of fire-and-forget work. Work that nobody waits for is started
// here instead of on a detached thread, so that `main` can wait for it with a
// bound before the process exits:
//
//     BackgroundTasks::shared().run("telemetry flush", [](std::stop_token stop) { ... });
//     ...
//     BackgroundTasks::shared().drain(std::chrono::seconds(2));
//
// Each piece of work runs on its own thread with its own stop token. An
// exception that escapes the work is reported on standard error; a
// `CancellationError` is not.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace tolvane {

class BackgroundTasks {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    BackgroundTasks();
    // Requests stop on the work still running and waits for all of it.
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // The registry of the process. It is never destroyed, so work still
    // running after `drain` gave up ends with the process.
    static BackgroundTasks& shared();

    // Starts `work` on a new thread. `name` identifies it in diagnostics.
    void run(std::string name, std::function<void(std::stop_token)> work);

    template <class F>
        requires(std::invocable<F&> && !std::invocable<F&, std::stop_token>)
    void run(std::string name, F work) {
        run(std::move(name), std::function<void(std::stop_token)>(
                                 [work = std::move(work)](std::stop_token) mutable { work(); }));
    }

    // Takes over a thread that could not be joined where it was released (a
    // task or watchdog released on its own thread). `waitDone` blocks until
    // the thread's work is done or the deadline passes and returns whether it
    // is done; after that the thread is joined.
    void adopt(std::string name, std::jthread thread, std::function<bool(Deadline)> waitDone);

    // Waits until every registered piece of work has finished, also work
    // registered meanwhile, for at most `timeout`. At the deadline it requests
    // stop on the work still running and returns false; it returns true when
    // everything finished in time.
    bool drain(std::chrono::milliseconds timeout);

    // The number of registered pieces of work that have not finished yet.
    [[nodiscard]] std::size_t runningCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace detail {

// Reports work on a background thread that ended with an exception: one line
// on standard error.
void reportBackgroundFailure(std::string_view name, std::string_view reason);

}  // namespace detail

}  // namespace tolvane
