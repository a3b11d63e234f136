#pragma once
// The one way the core waits for an outside program it launched with a time
// limit: until the child ends, the limit passes or the caller's stop token
// fires, whichever comes first. A time-out or a cancellation stops the child
// in one fixed order (SIGTERM, SIGKILL after 2 s if it still runs, at most
// 7 s in all for it to go away) before the error reaches the caller.
//
//     platform::ChildProcess child(configuration);  // a launch error is the caller's
//     ChildProcessWaiter::waitForExit(child, std::chrono::seconds(30),
//                                     AudioProcessorError::conversionFailed("Timed out"), stopToken);
//     if (child.exitStatus() != 0) ...
//
// The three events meet in one poll on the waiting thread (the child's
// process descriptor, a timer and a wake-up descriptor that the stop token
// signals), so the first one seen decides and a later one has no effect. The
// child's pipes are drained meanwhile, so a child that writes more than a
// pipe holds never looks like one that hangs. Signals go through the process
// descriptor, never to a process id that may have been reused.

#include "base/Error.hpp"
#include "platform/process/ChildProcess.hpp"

#include <chrono>
#include <stop_token>

namespace tolvane {

class ChildProcessWaiter {
public:
    using WaitEvent = platform::WaitEvent;
    using Seconds = std::chrono::duration<double>;

    // From the terminate signal to SIGKILL.
    static constexpr Seconds killGracePeriod{2.0};
    // The longest wait for the child to end after the terminate signal.
    static constexpr Seconds settleWait{7.0};

    // Waits for the first of: the child's end (`exited`, also for a child
    // that had already ended), the time limit (`timedOut`; a limit of 0 or
    // less times out at once, even for an ended child) and, when
    // `resumeOnCancellation` is set, a stop request (`cancelled`; at once
    // when the stop was requested before the call). Never stops the child
    // and never throws for these events.
    static WaitEvent awaitProcessEvent(platform::ChildProcess& child, Seconds timeout, std::stop_token stopToken,
                                       bool resumeOnCancellation);

    // Stops a running child: SIGTERM now, SIGKILL when it still runs after
    // `killGracePeriod`; returns once the child has ended (it is then
    // reaped) or `settle` has passed since the SIGTERM. Only the direct child
    // is signalled. Does nothing for a child that has already ended.
    static void terminate(platform::ChildProcess& child, Seconds killGracePeriod, Seconds settle);

    // Returns when the child has ended and no stop was requested. Throws
    // `CancellationError` when a stop was requested, before or after the
    // child ended, and `timeoutError` when the time limit passed; in both
    // cases the child has first been stopped with the fixed grace and settle
    // times. The child's own exit status is the caller's to judge.
    template <typename TimeoutError>
    static void waitForExit(platform::ChildProcess& child, Seconds timeout, const TimeoutError& timeoutError,
                            std::stop_token stopToken) {
        if (waitForExitOrTimeOut(child, timeout, std::move(stopToken)) == WaitEvent::timedOut) throw timeoutError;
    }

    // The untyped core of `waitForExit`: `exited`, or `timedOut` after the
    // child has been stopped; throws `CancellationError`.
    static WaitEvent waitForExitOrTimeOut(platform::ChildProcess& child, Seconds timeout, std::stop_token stopToken);
};

}  // namespace tolvane
