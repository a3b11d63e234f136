#include "speech/hub/RetryLoop.hpp"

#include "base/Error.hpp"
#include "platform/net/SystemError.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadError.hpp"
#include "speech/hub/RetryPolicy.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

namespace sonarith {

namespace {

constexpr double kMaximumHintSeconds = 30;

using tolvane::describeError;

// Throws the error a hint wraps, keeping its type where it is one of ours.
[[noreturn]] void throwUnderlying(const tolvane::Error& error) {
    if (const auto* download = dynamic_cast<const DownloadError*>(&error)) {
        throw *download;
    }
    if (const auto* system = dynamic_cast<const platform::SystemError*>(&error)) {
        throw *system;
    }
    if (dynamic_cast<const tolvane::CancellationError*>(&error) != nullptr) {
        throw tolvane::CancellationError();
    }
    throw tolvane::GenericError(error.typeName(), error.caseName(), error.description());
}

}  // namespace

void sleepCancellably(std::chrono::nanoseconds delay, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any condition;
    std::unique_lock lock(mutex);
    if (condition.wait_for(lock, stop, delay, [] { return false; }); stop.stop_requested()) {
        throw tolvane::CancellationError();
    }
}

void withRetryLoop(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
                   const std::function<void(int attempt)>& attempt, std::stop_token stop,
                   const RetrySleeper& sleeper) {
    if (maxAttempts < 1) {
        tolvane::fatal("withRetry needs at least one attempt");
    }
    for (int n = 1;; ++n) {
        std::exception_ptr failure;
        try {
            attempt(n);
            return;
        } catch (...) {
            failure = std::current_exception();
        }

        const RetryPolicy::RetryAfterHint* hint = nullptr;
        const std::exception* judged = nullptr;
        try {
            std::rethrow_exception(failure);
        } catch (const RetryPolicy::RetryAfterHint& wrapper) {
            hint = &wrapper;
            judged = wrapper.underlying() ? static_cast<const std::exception*>(wrapper.underlying().get()) : &wrapper;
        } catch (const std::exception& error) {
            judged = &error;
        } catch (...) {
            throw;
        }

        const bool last = n >= maxAttempts || !RetryPolicy::isRetryable(*judged);
        if (last) {
            if (hint != nullptr && hint->underlying()) {
                throwUnderlying(*hint->underlying());
            }
            std::rethrow_exception(failure);
        }

        const double backoff = minBackoff * std::pow(2.0, n - 1);
        const double hinted = hint != nullptr ? std::min(hint->retryAfter(), kMaximumHintSeconds) : 0.0;
        const double delay = std::max(backoff, hinted);
        char delayText[64];
        std::snprintf(delayText, sizeof delayText, "%.1f", delay);
        logger.warning("Download attempt " + std::to_string(n) + " for " + std::string(label) +
                       " failed: " + describeError(*judged) + ". Retrying in " + delayText + "s" +
                       (backoff < hinted ? " (server Retry-After)" : "") + ".");

        const auto wait = std::chrono::nanoseconds(static_cast<long long>(delay * 1e9));
        if (sleeper) {
            sleeper(wait, stop);
        } else {
            sleepCancellably(wait, stop);
        }
    }
}

}  // namespace sonarith
