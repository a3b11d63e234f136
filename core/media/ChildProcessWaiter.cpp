#include "core/media/ChildProcessWaiter.hpp"

#include <algorithm>
#include <csignal>

namespace tolvane {

namespace {

using ChildWaitClock = std::chrono::steady_clock;

// Non-negative and small enough to convert without overflow (about 31 years).
std::chrono::milliseconds toMilliseconds(ChildProcessWaiter::Seconds duration) {
    const ChildProcessWaiter::Seconds bounded =
        std::clamp(duration, ChildProcessWaiter::Seconds::zero(), ChildProcessWaiter::Seconds(1e9));
    return std::chrono::ceil<std::chrono::milliseconds>(bounded);
}

}  // namespace

ChildProcessWaiter::WaitEvent ChildProcessWaiter::awaitProcessEvent(platform::ChildProcess& child, Seconds timeout,
                                                                    std::stop_token stopToken,
                                                                    bool resumeOnCancellation) {
    if (resumeOnCancellation && stopToken.stop_requested()) return WaitEvent::cancelled;
    if (timeout <= Seconds::zero()) return WaitEvent::timedOut;
    return child.waitFor(toMilliseconds(timeout), resumeOnCancellation ? std::move(stopToken) : std::stop_token{});
}

void ChildProcessWaiter::terminate(platform::ChildProcess& child, Seconds gracePeriod, Seconds settle) {
    const ChildWaitClock::time_point start = ChildWaitClock::now();
    if (child.isRunning()) child.sendSignal(SIGTERM);
    // An ended child is reaped here at once.
    if (child.waitFor(toMilliseconds(std::min(gracePeriod, settle))) == WaitEvent::exited) return;
    if (child.isRunning()) child.sendSignal(SIGKILL);
    const Seconds remaining = settle - std::chrono::duration_cast<Seconds>(ChildWaitClock::now() - start);
    // A child that has not ended by now is left to the destructor of its handle.
    child.waitFor(toMilliseconds(remaining));
}

ChildProcessWaiter::WaitEvent ChildProcessWaiter::waitForExitOrTimeOut(platform::ChildProcess& child, Seconds timeout,
                                                                       std::stop_token stopToken) {
    const WaitEvent event = awaitProcessEvent(child, timeout, stopToken, true);
    if (event == WaitEvent::exited) {
        if (stopToken.stop_requested()) throw CancellationError();
        return WaitEvent::exited;
    }
    // The settle wait cannot itself be cancelled.
    terminate(child, killGracePeriod, settleWait);
    if (event == WaitEvent::cancelled) throw CancellationError();
    return WaitEvent::timedOut;
}

}  // namespace tolvane
