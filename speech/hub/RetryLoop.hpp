#pragma once
// The one retry loop of hub transfers: exponential backoff, raised to the
// server's Retry-After hint (capped at 30 seconds), for errors that
// `RetryPolicy::isRetryable` calls transient.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sonarith {

class AppLogger;

// Waits `delay`; throws tolvane::CancellationError when `stop` is triggered first.
using RetrySleeper = std::function<void(std::chrono::nanoseconds delay, std::stop_token stop)>;

// The default sleeper: a wait that a stop request ends at once.
void sleepCancellably(std::chrono::nanoseconds delay, std::stop_token stop);

// Runs `attempt(n)` for n = 1, 2, … until it succeeds, the error is not
// transient, or `maxAttempts` (at least 1) attempts have failed; then throws
// the error of the last attempt (a RetryAfterHint is unwrapped). Before each
// new attempt it logs the warning "Download attempt <n> for <label> failed:
// <description>. Retrying in <delay>s[ (server Retry-After)]." through
// `logger` and waits max(minBackoff × 2^(n−1), min(hint, 30)) seconds.
void withRetryLoop(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
                   const std::function<void(int attempt)>& attempt, std::stop_token stop = {},
                   const RetrySleeper& sleeper = {});

template <typename Operation>
auto withRetry(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
               Operation&& operation, std::stop_token stop = {}, const RetrySleeper& sleeper = {})
    -> std::invoke_result_t<Operation&, int> {
    using Result = std::invoke_result_t<Operation&, int>;
    if constexpr (std::is_void_v<Result>) {
        withRetryLoop(label, maxAttempts, minBackoff, logger, [&](int n) { operation(n); }, stop, sleeper);
    } else {
        std::optional<Result> result;
        withRetryLoop(label, maxAttempts, minBackoff, logger, [&](int n) { result.emplace(operation(n)); }, stop,
                      sleeper);
        return std::move(*result);
    }
}

}  // namespace sonarith
