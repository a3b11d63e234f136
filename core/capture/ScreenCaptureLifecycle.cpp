#include "core/capture/ScreenCaptureLifecycle.hpp"

#include "base/BackgroundTasks.hpp"

#include <algorithm>

namespace tolvane {

CaptureLifecycleWaiter::CaptureLifecycleWaiter(std::shared_ptr<TimerSource> timers) : timers_(std::move(timers)) {}

bool CaptureLifecycleWaiter::resolve(CaptureLifecycleWaitEvent event) { return slot_.resume(std::move(event)); }

CaptureLifecycleWaitEvent CaptureLifecycleWaiter::wait(TimerSource::Duration timeout, std::stop_token stop) {
    if (stop.stop_requested()) resolve(CaptureLifecycleWaitEvent::cancelled());
    if (!slot_.isResumed()) {
        timer_ = timers_->start("capture_lifecycle_wait", std::max(timeout, TimerSource::Duration::zero()),
                                [slot = slot_] { slot.resume(CaptureLifecycleWaitEvent::timedOut()); });
    }
    try {
        return slot_.wait(stop);
    } catch (const CancellationError&) {
        return CaptureLifecycleWaitEvent::cancelled();
    }
}

ScreenCaptureLifecycleController::ScreenCaptureLifecycleController(
    std::shared_ptr<ScreenCaptureLifecycleSession> session, std::shared_ptr<TimerSource> timers,
    TimerSource::Duration startTimeout, TimerSource::Duration stopTimeout)
    : session_(std::move(session)),
      timers_(std::move(timers)),
      startTimeout_(startTimeout),
      stopTimeout_(stopTimeout) {}

void ScreenCaptureLifecycleController::start(std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
    auto waiter = std::make_shared<CaptureLifecycleWaiter>(timers_);
    {
        std::lock_guard lock(mutex_);
        if (startCancellationRequested_) throw CancellationError();
        pendingStart_ = waiter;
    }
    auto stopLateStart = session_->makeLateStartStopAction();
    session_->startCapture([waiter, stopLateStart](std::exception_ptr error) {
        const bool succeeded = error == nullptr;
        // A success after the wait ended is undone; a late failure is dropped.
        if (!waiter->resolve(CaptureLifecycleWaitEvent::completed(std::move(error))) && succeeded && stopLateStart) {
            stopLateStart();
        }
    });
    const auto event = waiter->wait(startTimeout_, stop);
    {
        std::lock_guard lock(mutex_);
        if (pendingStart_ == waiter) pendingStart_.reset();
    }
    switch (event.kind) {
    case CaptureLifecycleWaitEvent::Kind::completed:
        if (event.error) std::rethrow_exception(event.error);
        return;
    case CaptureLifecycleWaitEvent::Kind::timedOut: throw CaptureLifecycleDeadlineError::startTimedOut();
    case CaptureLifecycleWaitEvent::Kind::cancelled: throw CancellationError();
    }
}

ScreenCaptureStopOutcome ScreenCaptureLifecycleController::stop(std::stop_token stop) {
    auto waiter = std::make_shared<CaptureLifecycleWaiter>(timers_);
    session_->stopCapture([waiter](std::exception_ptr) { waiter->resolve(CaptureLifecycleWaitEvent::completed()); });
    switch (waiter->wait(stopTimeout_, stop).kind) {
    case CaptureLifecycleWaitEvent::Kind::completed: return ScreenCaptureStopOutcome::completed;
    case CaptureLifecycleWaitEvent::Kind::timedOut: return ScreenCaptureStopOutcome::timedOut;
    case CaptureLifecycleWaitEvent::Kind::cancelled: break;
    }
    return ScreenCaptureStopOutcome::cancelled;
}

void ScreenCaptureLifecycleController::cancelPendingStart() {
    std::shared_ptr<CaptureLifecycleWaiter> pending;
    {
        std::lock_guard lock(mutex_);
        startCancellationRequested_ = true;
        pending = pendingStart_;
    }
    if (pending) pending->resolve(CaptureLifecycleWaitEvent::cancelled());
}

void BoundedCaptureStartAttempt::run(const std::shared_ptr<TimerSource>& timers, TimerSource::Duration timeout,
                                     std::function<void(std::stop_token)> operation, std::stop_token stop) {
    auto waiter = std::make_shared<CaptureLifecycleWaiter>(timers);
    std::stop_source operationStop;
    // Registered, never detached: the registry's drain stops it with the rest.
    BackgroundTasks::shared().run(
        "bounded_capture_start",
        [waiter, operationStop, operation = std::move(operation)](std::stop_token registryStop) mutable {
            std::stop_callback forwardStop(registryStop, [operationStop]() mutable { operationStop.request_stop(); });
            try {
                operation(operationStop.get_token());
                waiter->resolve(CaptureLifecycleWaitEvent::completed());
            } catch (...) {
                waiter->resolve(CaptureLifecycleWaitEvent::completed(std::current_exception()));
            }
        });
    const auto event = waiter->wait(timeout, stop);
    switch (event.kind) {
    case CaptureLifecycleWaitEvent::Kind::completed:
        if (event.error) std::rethrow_exception(event.error);
        return;
    case CaptureLifecycleWaitEvent::Kind::timedOut:
        operationStop.request_stop();
        throw CaptureLifecycleDeadlineError::startTimedOut();
    case CaptureLifecycleWaitEvent::Kind::cancelled:
        operationStop.request_stop();
        throw CancellationError();
    }
}

}  // namespace tolvane
