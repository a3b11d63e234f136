#include "speech/hub/RetryPolicy.hpp"

#include "platform/net/SystemError.hpp"
#include "speech/hub/DownloadError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace sonarith {
namespace {

using platform::SystemError;

std::shared_ptr<const tolvane::Error> shared(const SystemError& error) {
    return std::make_shared<const SystemError>(error);
}

struct Classification {
    std::string label;
    std::function<std::exception_ptr()> make;
    bool retryable;
    bool cancellation;
};

template <typename E>
std::function<std::exception_ptr()> thrown(E error) {
    return [error] { return std::make_exception_ptr(error); };
}

TEST(RetryPolicyTest, classifiesErrors) {
    namespace code = platform::URLErrorCode;
    const std::vector<Classification> rows = {
        {"timed out", thrown(SystemError::url(code::timedOut)), true, false},
        {"cannot connect", thrown(SystemError::url(code::cannotConnectToHost)), true, false},
        {"cannot find host", thrown(SystemError::url(code::cannotFindHost)), true, false},
        {"connection lost", thrown(SystemError::url(code::networkConnectionLost)), true, false},
        {"not connected", thrown(SystemError::url(code::notConnectedToInternet)), true, false},
        {"dns", thrown(SystemError::url(code::dnsLookupFailed)), true, false},
        {"tls", thrown(SystemError::url(code::secureConnectionFailed)), true, false},
        {"unavailable", thrown(SystemError::url(code::resourceUnavailable)), true, false},
        {"url cancelled", thrown(SystemError::url(code::cancelled)), false, true},
        {"bad url", thrown(SystemError::url(code::badURL)), false, false},
        {"posix timeout is no url error", thrown(SystemError::posix(ETIMEDOUT)), false, false},
        {"rate limited", thrown(DownloadError::rateLimited(429, "m")), true, false},
        {"stalled", thrown(DownloadError::stalled("f", 1)), true, false},
        {"invalid artifact", thrown(DownloadError::invalidArtifact("f", "html")), true, false},
        {"http 503", thrown(DownloadError::downloadFailed("f", shared(SystemError::http(503)))), true, false},
        {"http 500", thrown(DownloadError::downloadFailed("f", shared(SystemError::http(500)))), true, false},
        {"http 599", thrown(DownloadError::downloadFailed("f", shared(SystemError::http(599)))), true, false},
        {"http 404", thrown(DownloadError::downloadFailed("f", shared(SystemError::http(404)))), false, false},
        {"http 600", thrown(DownloadError::downloadFailed("f", shared(SystemError::http(600)))), false, false},
        {"lower-case domain",
         thrown(DownloadError::downloadFailed("f", shared(SystemError("http", 503)))), false, false},
        {"no underlying", thrown(DownloadError::downloadFailed("f", nullptr)), false, false},
        {"timed out under a failed download",
         thrown(DownloadError::downloadFailed("f", shared(SystemError::url(code::timedOut)))), false, false},
        {"model not found", thrown(DownloadError::modelNotFound("f")), false, false},
        {"html", thrown(DownloadError::htmlErrorResponse("f", "<html>")), false, false},
        {"offline", thrown(DownloadError::networkDisabled("x")), false, false},
        {"missing", thrown(DownloadError::modelMissing("r", {})), false, false},
        {"invalid response", thrown(DownloadError::invalidResponse()), false, false},
        {"hint is not unwrapped here",
         thrown(RetryPolicy::RetryAfterHint(std::make_shared<const DownloadError>(DownloadError::rateLimited(429, "m")),
                                            5)),
         false, false},
        {"task cancellation", thrown(tolvane::CancellationError()), false, true},
        {"user cancelled", thrown(SystemError("NSCocoaErrorDomain", 3072)), false, true},
        {"cancelled two levels down",
         thrown(SystemError("Other", 1,
                            std::make_shared<const SystemError>(
                                "NSPOSIXErrorDomain", 4,
                                std::make_shared<const SystemError>("NSCocoaErrorDomain", 3072)))),
         false, true},
        {"cancel under a download error is not looked at",
         thrown(DownloadError::downloadFailed("f", shared(SystemError::url(code::cancelled)))), false, false},
        {"foreign exception", thrown(std::runtime_error("boom")), false, false},
        {"not an exception", [] { return std::make_exception_ptr(42); }, false, false},
        {"no error", [] { return std::exception_ptr(); }, false, false},
    };
    for (const Classification& row : rows) {
        EXPECT_EQ(RetryPolicy::isRetryable(row.make()), row.retryable) << row.label;
        EXPECT_EQ(RetryPolicy::isCancellation(row.make()), row.cancellation) << row.label;
    }
}

TEST(RetryPolicyTest, hintCarriesItsUnderlyingError) {
    auto underlying = std::make_shared<const DownloadError>(DownloadError::stalled("a.bin", 3));
    const RetryPolicy::RetryAfterHint hint(underlying, 12.5);
    EXPECT_EQ(hint.retryAfter(), 12.5);
    EXPECT_TRUE(RetryPolicy::isRetryable(*hint.underlying()));
    EXPECT_EQ(hint.description(), underlying->description());
    EXPECT_EQ(RetryPolicy::RetryAfterHint(underlying, -4).retryAfter(), 0);
}

TEST(DownloadErrorTest, descriptions) {
    struct Row {
        DownloadError error;
        std::string text;
    };
    const std::vector<Row> rows = {
        {DownloadError::rateLimited(503, "Rate limited while downloading a.bin (HTTP 503)"),
         "Hugging Face rate limit encountered: Rate limited while downloading a.bin (HTTP 503)"},
        {DownloadError::modelNotFound("Encoder.mlmodelc"), "Model file not found: Encoder.mlmodelc"},
        {DownloadError::htmlErrorResponse("sub", "<!DOCTYPE html>"),
         "HuggingFace returned HTML instead of JSON for sub (rate limit or server issue): <!DOCTYPE html>"},
        {DownloadError::invalidArtifact("a.json", "empty body"),
         "Downloaded artifact for a.json is invalid (empty body); refusing to cache it."},
        {DownloadError::stalled("w.bin", 120.9),
         "Download of w.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::networkDisabled("listing"), "Sonarith offline mode: listing blocked"},
        {DownloadError::modelMissing("Ketterby/x", {"a.mlmodelc", "b.json"}),
         "Sonarith offline mode: required models missing for Ketterby/x: a.mlmodelc, b.json"},
        {DownloadError::modelMissing("Ketterby/x", {}), "Sonarith offline mode: required models missing for Ketterby/x: "},
        {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.error.description(), row.text) << row.error.caseName();
    }
    const DownloadError failed =
        DownloadError::downloadFailed("a.bin", std::make_shared<const SystemError>(SystemError::http(404)));
    EXPECT_EQ(failed.description(), "Failed to download a.bin: " + SystemError::http(404).description());
}

}  // namespace
}  // namespace sonarith
