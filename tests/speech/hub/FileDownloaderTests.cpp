#include "platform/net/HttpClient.hpp"
#include "speech/hub/DownloadError.hpp"
#include "speech/hub/FileDownloader.hpp"
#include "speech/hub/HFClient.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

// The test server answers a 206 with the requested range of the body it is
// given, so handlers hand it the whole content.
#include "platform/crypto/Crypto.hpp"
#include "speech/hub/RemoteFile.hpp"

namespace {

namespace fs = std::filesystem;
using sonarith::DownloadConfig;
using sonarith::DownloadError;
using sonarith::FileDownloader;
using sonarith::testing::readText;
using sonarith::testing::writeText;
using tolvane::testing::HttpTestResponse;
using tolvane::testing::HttpTestServer;
using tolvane::testing::RecordedRequest;
using tolvane::testing::TempState;

const std::string kContent = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}();

class Downloads : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(partial().parent_path()); }

    fs::path partial() const { return state_.root() / "models" / "weights.bin.partial"; }
    fs::path etag() const { return fs::path(partial().string() + ".etag"); }

    fs::path download(std::int64_t expectedSize = 1000, int attempts = 1,
                      DownloadConfig config = DownloadConfig(30, 0, 0, 1),
                      std::optional<sonarith::RemoteFile::ContentID> contentID = std::nullopt) {
        FileDownloader::Request request;
        request.contentID = std::move(contentID);
        request.http.url = server_.url("/weights.bin");
        request.path = "weights.bin";
        request.expectedSize = expectedSize;
        request.partialFile = partial();
        request.maxAttempts = attempts;
        request.minBackoff = FileDownloader::Seconds(0);
        request.stall = FileDownloader::StallLimit::of(config);
        return FileDownloader::download(request);
    }

    void serve(HttpTestServer::Handler handler) { server_.on("GET", "/weights.bin", std::move(handler)); }

    static HttpTestResponse body(int status, std::string text) {
        HttpTestResponse response;
        response.status = status;
        response.body = std::move(text);
        response.contentType = "application/octet-stream";
        return response;
    }

    TempState state_;
    HttpTestServer server_;
};

TEST_F(Downloads, AnInterruptedTransferResumesWithRangeAndIfRange) {
    struct Case {
        int status;
        std::string expectedRange;  // of the first request
        std::size_t requests;
    };
    const std::vector<Case> cases{
        {206, "bytes=600-", 1},  // appended to the 600 bytes
        {200, "bytes=600-", 1},  // the server ignored the range: started over
        {416, "bytes=600-", 2},  // rejected: both files deleted, fetched again from 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::size_t before = server_.requestCount();
        writeText(partial(), kContent.substr(0, 600));
        writeText(etag(), "\"v1\"\n");
        serve([&](const RecordedRequest& request) {
            if (!request.header("Range")) {
                auto full = body(200, kContent);
                full.headers.push_back({"ETag", "\"v1\""});
                return full;
            }
            EXPECT_EQ(request.header("If-Range"), "\"v1\"");
            if (c.status == 206) {
                auto rest = body(206, kContent);  // the server slices the range
                return rest;
            }
            if (c.status == 416) {
                return body(416, "");
            }
            auto whole = body(200, kContent);
            whole.chunked = true;  // sent as it stands, not cut to the range
            return whole;
        });
        const fs::path result = download(1000, 2);
        EXPECT_EQ(result, partial());
        EXPECT_EQ(readText(result), kContent);
        EXPECT_FALSE(fs::exists(etag()));
        auto requests = server_.requests();
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].header("Range"), c.expectedRange);
        if (c.requests == 2) {
            EXPECT_EQ(requests[1].header("Range"), std::nullopt);
        }
        fs::remove(partial());
    }
}

TEST_F(Downloads, AResumeAnsweredAtAnotherOffsetStartsOverFromZero) {
    // What is on disk is not what the server has: only a clean restart gives
    // the right file.
    writeText(partial(), std::string(600, 'X'));
    writeText(etag(), "\"v1\"\n");
    serve([&](const RecordedRequest& request) {
        if (!request.header("Range")) {
            auto full = body(200, kContent);
            full.headers.push_back({"ETag", "\"v1\""});
            return full;
        }
        auto wrong = body(206, kContent.substr(0, 400));
        wrong.headers.push_back({"Content-Range", "bytes 0-399/1000"});
        wrong.chunked = true;  // sent as it stands, not cut to the range
        return wrong;
    });
    EXPECT_EQ(readText(download(1000, 1)), kContent);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].header("Range"), "bytes=600-");
    EXPECT_EQ(requests[1].header("Range"), std::nullopt);
}

TEST_F(Downloads, AFileUnlikeItsListingIsDeletedAndFails) {
    serve([&](const RecordedRequest&) { return body(200, kContent); });
    const auto failure = [&](std::int64_t size, std::optional<sonarith::RemoteFile::ContentID> id) -> std::string {
        try {
            (void)download(size, 2, DownloadConfig(30, 0, 0, 1), std::move(id));
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Case::invalidArtifact);
            return error.reason();
        }
        return "downloaded";
    };
    using ContentID = sonarith::RemoteFile::ContentID;
    const std::string sha256 = platform::sha256Hex(kContent);
    EXPECT_EQ(failure(1000, ContentID::lfsSHA256(sha256)), "downloaded");
    const std::string other(64, 'a');
    EXPECT_EQ(failure(1000, ContentID::lfsSHA256(other)), "SHA-256 mismatch (expected " + other + ", got " + sha256 + ")");
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_EQ(failure(1000, ContentID::gitBlobSHA1(std::string(40, '0'))).rfind("git blob id mismatch", 0), 0U);
    EXPECT_FALSE(fs::exists(partial()));

    // A body longer than the listed size stops as soon as it passes it.
    serve([&](const RecordedRequest&) {
        auto endless = body(200, kContent + std::string(1 << 20, 'z'));
        endless.chunked = true;
        return endless;
    });
    EXPECT_EQ(failure(1000, std::nullopt), "larger than the listed size of 1000 bytes");
    EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(Downloads, WeakEntityTagsAreNeverUsedToResume) {
    serve([&](const RecordedRequest& request) {
        auto response = body(200, kContent);
        response.headers.push_back({"ETag", "W/\"weak\""});
        response.headers.push_back({"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"});
        if (!request.header("Range")) {
            response.dropAfter = 400;  // the connection breaks part-way
        }
        return response;
    });
    EXPECT_ANY_THROW(download());
    EXPECT_EQ(fs::file_size(partial()), 400U);
    EXPECT_EQ(readText(etag()), "Wed, 21 Oct 2015 07:28:00 GMT");

    serve([&](const RecordedRequest& request) {
        EXPECT_EQ(request.header("Range"), "bytes=400-");
        EXPECT_EQ(request.header("If-Range"), "Wed, 21 Oct 2015 07:28:00 GMT");
        auto rest = body(206, kContent);  // the server slices the range
        return rest;
    });
    EXPECT_EQ(readText(download()), kContent);
}

TEST_F(Downloads, HtmlAndTruncatedBodiesAreRejectedAndNotKept) {
    struct Case {
        HttpTestResponse response;
        std::string reason;
    };
    auto htmlType = body(200, kContent);
    htmlType.contentType = "Text/HTML; charset=UTF-8";
    const std::vector<Case> cases{
        {htmlType, "server returned Content-Type: text/html; charset=utf-8"},
        {body(200, "\n<!DOCTYPE html><html><body>Too many requests</body></html>"),
         "response body begins with HTML markup"},
        {body(200, kContent.substr(0, 500)), "size mismatch (expected 1000 bytes, got 500)"},
        {body(200, ""), "empty file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        serve([&](const RecordedRequest&) { return c.response; });
        try {
            (void)download();
            ADD_FAILURE() << "expected invalidArtifact";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.description(),
                      "Downloaded artifact for weights.bin is invalid (" + c.reason + "); refusing to cache it.");
        }
        EXPECT_FALSE(fs::exists(partial()));
        EXPECT_FALSE(fs::exists(etag()));
    }
}

TEST_F(Downloads, RateLimitsWithRetryAfterAreRetriedWithAWarningLine) {
    for (const int status : {429, 503}) {
        SCOPED_TRACE(status);
        std::atomic<int> calls{0};
        serve([&](const RecordedRequest&) {
            if (calls++ == 0) {
                auto limited = body(status, "slow down");
                limited.headers.push_back({"Retry-After", "1"});
                return limited;
            }
            return body(200, kContent);
        });
        ::testing::internal::CaptureStderr();
        const fs::path result = download(1000, 2);
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(readText(result), kContent);
        EXPECT_NE(stderrText.find("[WARN] [Sonarith.DownloadUtils] Download attempt 1 for weights.bin failed: Hugging "
                                  "Face rate limit encountered: Rate limited while downloading weights.bin (HTTP " +
                                  std::to_string(status) + "). Retrying in 1.0s (server Retry-After).\n"),
                  std::string::npos)
            << stderrText;
        fs::remove(result);
    }
}

TEST_F(Downloads, AFinalRateLimitIsReportedUnwrapped) {
    serve([&](const RecordedRequest&) {
        auto limited = body(429, "");
        limited.headers.push_back({"Retry-After", "0"});
        return limited;
    });
    try {
        (void)download(1000, 1);
        ADD_FAILURE();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::rateLimited);
        EXPECT_EQ(error.statusCode(), 429);
    }
}

TEST_F(Downloads, AStalledTransferIsCancelledAndResumedByTheNextAttempt) {
    serve([&](const RecordedRequest& request) {
        if (!request.header("Range")) {
            auto stalled = body(200, kContent);
            stalled.headers.push_back({"ETag", "\"v1\""});
            stalled.stallAfter = 100;
            return stalled;
        }
        EXPECT_EQ(request.header("Range"), "bytes=100-");
        auto rest = body(206, kContent);  // the server slices the range
        return rest;
    });
    // At least one byte per one-second window.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(readText(download(1000, 2, DownloadConfig(30, 1, 1.0, 1))), kContent);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(server_.requestCount(), 2U);

    // Alone, the stall is reported as such.
    fs::remove(partial());
    server_.on("GET", "/weights.bin", [&](const RecordedRequest&) {
        auto stalled = body(200, kContent);
        stalled.stallAfter = 10;
        return stalled;
    });
    try {
        (void)download(1000, 1, DownloadConfig(30, 1, 1.0, 1));
        ADD_FAILURE();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.description(),
                  "Download of weights.bin stalled (no meaningful progress for 1s); cancelled for retry.");
    }
    server_.releaseStalls();
}

TEST_F(Downloads, TheStallLimitLooksAtEveryWindowNotOnlyAtSilence) {
    // The body trickles without ever going quiet; only the rate decides.
    serve([&](const RecordedRequest&) {
        auto trickle = body(200, kContent);
        trickle.trickleChunk = 100;
        trickle.tricklePause = std::chrono::milliseconds(100);
        return trickle;
    });
    // About 1000 bytes a second against 100 per 0.5 s window: several windows pass.
    EXPECT_EQ(readText(download(1000, 1, DownloadConfig(30, 100, 0.5, 1))), kContent);
    // The same against 2000 per window: too slow although bytes keep coming.
    fs::remove(partial());
    try {
        (void)download(1000, 1, DownloadConfig(30, 2000, 0.5, 1));
        ADD_FAILURE() << "no stall reported";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::stalled);
    }
}

TEST_F(Downloads, ACompletePartialFileIsAcceptedWithoutAnyRequest) {
    writeText(partial(), kContent);
    writeText(etag(), "\"v1\"");
    EXPECT_EQ(readText(download()), kContent);
    EXPECT_EQ(server_.requestCount(), 0U);
    EXPECT_FALSE(fs::exists(etag()));
}

TEST_F(Downloads, FetchDataChecksStatusTypeAndBody) {
    struct Case {
        HttpTestResponse response;
        std::string description;
    };
    auto html = body(200, "{}");
    html.contentType = "TEXT/HTML";
    auto missing = body(404, "nope");
    const std::vector<Case> cases{
        {body(200, ""), "Downloaded artifact for vocab is invalid (empty file); refusing to cache it."},
        {html, "Downloaded artifact for vocab is invalid (server returned Content-Type: text/html); refusing to cache it."},
        {missing, "Failed to download vocab: "},
    };
    for (const auto& c : cases) {
        server_.on("GET", "/vocab.json", c.response);
        try {
            (void)FileDownloader::fetchData(server_.url("/vocab.json"), "vocab", 1, FileDownloader::Seconds(0));
            ADD_FAILURE() << c.description;
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.description().substr(0, c.description.size()), c.description);
        }
    }
    server_.on("GET", "/vocab.json", body(200, "{\"a\":1}"));
    const auto data = FileDownloader::fetchData(server_.url("/vocab.json"), "vocab", 1, FileDownloader::Seconds(0));
    EXPECT_EQ(std::string(data.begin(), data.end()), "{\"a\":1}");
}

}  // namespace
