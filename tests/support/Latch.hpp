#pragma once
// A gate that test doubles wait at until the test opens it:
//
//     auto latch = std::make_shared<Latch>();
//     fake->beforeLoad = [latch](std::stop_token stop) { latch->pass(stop); };
//     ...
//     ASSERT_TRUE(latch->waitForArrivals(1));  // the call is held now
//     latch->open();                           // and goes on
//
// Once open it lets every caller through until it is closed again. Every
// wait ends early when its stop token fires.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tolvane::testing {

class Latch {
public:
    explicit Latch(bool open = false) : open_(open) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    // Lets the waiting callers and every later one through.
    void open();
    // Holds the callers that arrive from now on.
    void close();
    [[nodiscard]] bool isOpen() const;

    // Counts the caller as an arrival and blocks until the latch is open.
    // Returns true when it opened, false when `stop` fired first.
    bool pass(std::stop_token stop = {});

    // The callers that have called `pass` so far, held or let through.
    [[nodiscard]] int arrivals() const;
    // Blocks until at least `count` callers have arrived, for at most
    // `timeout`; returns whether they have.
    bool waitForArrivals(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_;
    int arrivals_ = 0;
};

}  // namespace tolvane::testing
