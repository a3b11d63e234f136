#pragma once
// Whether a failure is transient (worth another try, and worth keeping partly
// downloaded files for a resume) and whether it is a cancellation (nothing
// may be deleted or retried), plus the error through which a download carries
// the server's requested delay to the retry loop.

#include "base/Error.hpp"

#include <exception>
#include <memory>
#include <string>

namespace sonarith {

class RetryPolicy {
public:
    RetryPolicy() = delete;

    // A failure with the delay, in seconds, that the server asked for in its
    // "Retry-After" header. The retry loop unwraps it; it is never retryable
    // itself.
    class RetryAfterHint final : public tolvane::Error {
    public:
        RetryAfterHint(std::shared_ptr<const tolvane::Error> underlying, double retryAfter)
            : underlying_(std::move(underlying)), retryAfter_(retryAfter < 0 ? 0 : retryAfter) {}

        [[nodiscard]] const std::shared_ptr<const tolvane::Error>& underlying() const { return underlying_; }
        [[nodiscard]] double retryAfter() const { return retryAfter_; }

        // The underlying error's sentence.
        [[nodiscard]] std::string description() const override;
        [[nodiscard]] std::string typeName() const override { return "RetryPolicy.RetryAfterHint"; }
        [[nodiscard]] std::string caseName() const override { return "retryAfterHint"; }

    private:
        std::shared_ptr<const tolvane::Error> underlying_;
        double retryAfter_;
    };

    // True for the URL-loading codes timed out, cannot connect, cannot find
    // host, connection lost, not connected, DNS lookup failed, secure
    // connection failed and resource unavailable; for a rate limit, a stall
    // and an invalid artifact; and for a failed download whose underlying
    // error is an HTTP status from 500 to 599. False for everything else.
    [[nodiscard]] static bool isRetryable(const std::exception& error);
    [[nodiscard]] static bool isRetryable(const std::exception_ptr& error);

    // True for `tolvane::CancellationError`, and for a platform error whose
    // chain of underlying errors holds URL-loading code −999 or the
    // "NSCocoaErrorDomain" code 3072.
    [[nodiscard]] static bool isCancellation(const std::exception& error);
    [[nodiscard]] static bool isCancellation(const std::exception_ptr& error);
};

}  // namespace sonarith
