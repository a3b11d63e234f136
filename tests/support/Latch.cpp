#include "tests/support/Latch.hpp"

namespace tolvane::testing {

void Latch::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

void Latch::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

bool Latch::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool Latch::pass(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
    return changed_.wait(lock, stop, [this] { return open_; });
}

int Latch::arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

bool Latch::waitForArrivals(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return arrivals_ >= count; });
}

}  // namespace tolvane::testing
