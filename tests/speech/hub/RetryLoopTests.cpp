#include "platform/net/SystemError.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/DownloadError.hpp"
#include "speech/hub/RetryLoop.hpp"
#include "speech/hub/RetryPolicy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using sonarith::DownloadError;
using sonarith::RetryPolicy;

TEST(DownloadErrorText, EveryCaseDescribesItself) {
    const std::vector<std::pair<DownloadError, std::string>> cases{
        {DownloadError::rateLimited(503, "Rate limited while fetching vocab (HTTP 503)"),
         "Hugging Face rate limit encountered: Rate limited while fetching vocab (HTTP 503)"},
        {DownloadError::downloadFailed("a/b.bin", std::make_shared<platform::SystemError>(platform::SystemError::http(404))),
         "Failed to download a/b.bin: " + platform::SystemError::http(404).description()},
        {DownloadError::modelNotFound("M.mlmodelc"), "Model file not found: M.mlmodelc"},
        {DownloadError::invalidArtifact("w.bin", "empty file"),
         "Downloaded artifact for w.bin is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("w.bin", 120.9),
         "Download of w.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::networkDisabled("download(x)"), "Sonarith offline mode: download(x) blocked"},
        {DownloadError::modelMissing("repo", {"a", "b"}), "Sonarith offline mode: required models missing for repo: a, b"},
        {DownloadError::modelMissing("repo", {}), "Sonarith offline mode: required models missing for repo: "},
        {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
    }
    EXPECT_EQ(sonarith::DownloadConfig::defaultConfig(), sonarith::DownloadConfig(1800, 1048576, 120, 4));
}

class RetryLoop : public ::testing::Test {
protected:
    // Runs the loop over scripted failures (null: success) and records waits and stderr.
    std::string run(std::vector<std::exception_ptr> script, int maxAttempts, double minBackoff = 1) {
        waits_.clear();
        attempts_ = 0;
        ::testing::internal::CaptureStderr();
        try {
            sonarith::withRetry(
                "w.bin", maxAttempts, minBackoff, logger_,
                [&](int attempt) {
                    EXPECT_EQ(attempt, attempts_ + 1);
                    const auto failure = script.at(static_cast<std::size_t>(attempts_++));
                    if (failure) {
                        std::rethrow_exception(failure);
                    }
                },
                {}, [&](std::chrono::nanoseconds delay, std::stop_token) { waits_.push_back(delay.count() / 1e9); });
            outcome_ = "success";
        } catch (const tolvane::Error& error) {
            outcome_ = error.typeName() + "." + error.caseName();
        }
        return ::testing::internal::GetCapturedStderr();
    }

    static std::exception_ptr limited(std::optional<double> hint = std::nullopt) {
        auto error = DownloadError::rateLimited(429, "busy");
        if (hint) {
            return std::make_exception_ptr(RetryPolicy::RetryAfterHint(std::make_shared<DownloadError>(error), *hint));
        }
        return std::make_exception_ptr(error);
    }

    sonarith::AppLogger logger_{"DownloadUtils"};
    std::vector<double> waits_;
    int attempts_ = 0;
    std::string outcome_;
};

TEST_F(RetryLoop, BacksOffExponentiallyAndHonoursTheServersHint) {
    std::string log = run({limited(), limited(), limited(2.5), nullptr}, 4);
    EXPECT_EQ(outcome_, "success");
    EXPECT_EQ(waits_, (std::vector<double>{1, 2, 4}));
    EXPECT_NE(log.find("Download attempt 3 for w.bin failed: Hugging Face rate limit encountered: busy. Retrying in 4.0s.\n"),
              std::string::npos)
        << log;

    log = run({limited(2.5), limited(120), limited(0), nullptr}, 4);
    EXPECT_EQ(waits_, (std::vector<double>{2.5, 30, 4}));
    EXPECT_NE(log.find("Retrying in 2.5s (server Retry-After).\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Retrying in 30.0s (server Retry-After).\n"), std::string::npos) << log;
}

TEST_F(RetryLoop, StopsAtFinalErrorsAndUnwrapsHints) {
    EXPECT_EQ(run({limited(1)}, 1), "");
    EXPECT_EQ(outcome_, "DownloadError.rateLimited");  // the hint never escapes
    EXPECT_EQ(attempts_, 1);

    EXPECT_EQ(run({std::make_exception_ptr(DownloadError::modelNotFound("x")), nullptr}, 4), "");
    EXPECT_EQ(outcome_, "DownloadError.modelNotFound");
    EXPECT_TRUE(waits_.empty());

    (void)run({limited(), limited(), limited()}, 3);
    EXPECT_EQ(outcome_, "DownloadError.rateLimited");
    EXPECT_EQ(waits_.size(), 2U);

    (void)run({std::make_exception_ptr(platform::SystemError::url(platform::URLErrorCode::timedOut)), nullptr}, 2, 0.5);
    EXPECT_EQ(outcome_, "success");
    EXPECT_EQ(waits_, (std::vector<double>{0.5}));
}

TEST(RetrySleep, ACancelledWaitEndsAtOnce) {
    std::stop_source stop;
    stop.request_stop();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(sonarith::sleepCancellably(std::chrono::seconds(30), stop.get_token()), tolvane::CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
