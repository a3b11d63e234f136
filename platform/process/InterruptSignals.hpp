#pragma once
// Turns SIGINT and SIGTERM into a stop request for the work of one command,
// so that an interrupted command ends the way a cancelled one does: its
// child processes stopped, its scratch files removed, its records ended.
//
//     platform::InterruptSignals interrupts;           // installs the handlers
//     service.transcribe(..., interrupts.stopToken());  // ends with CancellationError
//     if (const auto signal = interrupts.received()) ... // exit with 128 + *signal
//
// The handler only records the signal and wakes a watcher thread through a
// pipe; the watcher requests the stop. The first signal of either kind is
// handled so; the handlers are then back at the default action, so a second
// interrupt ends the process at once. Destruction puts the previous handlers
// back. One object at a time per process.

#include <atomic>
#include <optional>
#include <stop_token>
#include <thread>

namespace platform {

class InterruptSignals {
public:
    InterruptSignals();
    ~InterruptSignals();
    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

    // Stopped once SIGINT or SIGTERM has arrived.
    [[nodiscard]] std::stop_token stopToken() const { return stop_.get_token(); }
    // The first signal that arrived; none so far.
    [[nodiscard]] std::optional<int> received() const;

private:
    std::stop_source stop_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::jthread watcher_;
};

}  // namespace platform
