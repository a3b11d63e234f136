#include "platform/log/LogSinks.hpp"
#include "platform/net/HttpClient.hpp"
#include "speech/hub/DownloadError.hpp"
#include "speech/hub/HFClient.hpp"
#include "speech/hub/HFTreeLister.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "speech/hub/ModelRegistry.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

using sonarith::DownloadError;
using sonarith::HFClient;
using sonarith::HFTreeLister;
using sonarith::RemoteFile;
using tolvane::testing::HttpTestResponse;
using tolvane::testing::HttpTestServer;
using tolvane::testing::TempState;

platform::HttpResponse withHeader(const std::string& name, const std::string& value) {
    platform::HttpResponse response;
    response.statusCode = 200;
    response.headers.set(name, value);
    return response;
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The text as the inside of a JSON string.
std::string nlohmannEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

TEST(HFClient, NextPageLinkIsTheTargetOfTheNextRelation) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {R"(<https://h/p1>; rel="prev", <https://h/p2>; rel="next")", "https://h/p2"},
        {R"(<https://h/p1>; rel="prev")", std::nullopt},
        {"<https://h/P2?cursor=AbC>; REL=NEXT", "https://h/P2?cursor=AbC"},
        {R"(<https://h/p3>; rel="last next")", "https://h/p3"},
        {R"(<https://h/p4>; rel = "next")", std::nullopt},
        // Only http and https pages are followed.
        {R"(<file:///etc/passwd>; rel="next")", std::nullopt},
        {R"(<ftp://h/p5>; rel="next")", std::nullopt},
    };
    for (const auto& [header, expected] : cases) {
        EXPECT_EQ(HFClient::nextPageURL(withHeader("Link", header)), expected) << header;
    }
    EXPECT_EQ(HFClient::nextPageURL(platform::HttpResponse{}), std::nullopt);
}

TEST(HFClient, TheTokenGoesOnlyToTheRegistrysOrigin) {
    TempState state;
    state.setEnv("HF_TOKEN", "secret-token");
    struct Row {
        std::string registry;
        std::string url;
        bool authorized;
    };
    for (const Row& row : std::vector<Row>{
             {"https://hub.test", "https://hub.test:443/api/models/x", true},
             {"https://hub.test:443/", "https://HUB.test/x", true},
             {"http://127.0.0.1:8080", "http://127.0.0.1:8080/x", true},
             {"http://localhost:8080", "http://localhost:8080/x", true},
             {"http://[::1]:8080", "http://[::1]:8080/x", true},
             // Plain http beyond this machine: never in the clear.
             {"http://hub.test", "http://hub.test/x", false},
             {"http://10.0.0.1", "http://10.0.0.1/x", false},
             {"http://128.0.0.1", "http://128.0.0.1/x", false},
             {"https://hub.test", "http://hub.test/x", false},
             {"https://hub.test", "https://hub.test:8443/x", false},
             {"https://hub.test", "https://hub.test.evil/x", false},
             {"https://hub.test", "https://evil.test/?https://hub.test", false},
             {"https://hub.test", "https://hub.test@evil.test/x", false},
             {"https://hub.test", "not a url", false},
             {"not a url", "https://hub.test/x", false},
         }) {
        state.setEnv("REGISTRY_URL", row.registry);
        platform::HttpRequest request;
        request.url = row.url;
        HFClient::authorize(request);
        EXPECT_EQ(request.headers.value("Authorization"),
                  row.authorized ? std::optional<std::string>("Bearer secret-token") : std::nullopt)
            << row.registry << " -> " << row.url;
        EXPECT_TRUE(request.refusesInsecureRedirects);
    }
}

TEST(HFClient, AnOverridingBaseIsNamedInOneWarning) {
    TempState state;
    state.setEnv("REGISTRY_URL", std::nullopt);
    state.setEnv("MODEL_REGISTRY_URL", "http://user:pass@mirror.test:8080/hub");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sonarith::ModelRegistry::baseURL(), "http://user:pass@mirror.test:8080/hub");
    (void)sonarith::ModelRegistry::baseURL();
    const std::string text = ::testing::internal::GetCapturedStderr();
    const std::string warning =
        "[WARN] [Sonarith.ModelRegistry] MODEL_REGISTRY_URL overrides the model hub: models are fetched from "
        "http://mirror.test:8080/hub\n";
    const auto first = text.find(warning);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("pass"), std::string::npos);
}

TEST(HFClient, RetryAfterReadsSecondsAndHttpDates) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"0", 0.0}, {"-4", 0.0}, {"2.5", 2.5}, {"1e3", 1000.0}, {" 1", std::nullopt},
        {"soon", std::nullopt}, {"Wed, 21 Oct 2015 07:28:00 GMT", 0.0},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", value)), expected) << value;
    }
    const auto future = HFClient::retryAfterValue("Fri, 01 Jan 2100 00:00:00 GMT");
    ASSERT_TRUE(future.has_value());
    EXPECT_GT(*future, 1e9);
    EXPECT_EQ(HFClient::retryAfter(platform::HttpResponse{}), std::nullopt);
}

TEST(HFClient, HtmlPagesAreRecognisedWhereJsonWasExpected) {
    EXPECT_TRUE(HFClient::looksLikeHTML(bytes("\n  \t<!DOCTYPE HTML><html></html>")));
    EXPECT_TRUE(HFClient::looksLikeHTML(bytes("<?xml version=\"1.0\"?><Error/>")));
    EXPECT_FALSE(HFClient::looksLikeHTML(bytes("[{\"type\":\"file\"}]")));

    // The 512-byte window ends inside a two-byte character.
    std::string page = "<html>" + std::string(505, 'a') + "\xC3\xA9";
    ASSERT_EQ(page.size(), 513U);
    EXPECT_TRUE(HFClient::looksLikeHTML(bytes(page)));
    try {
        HFClient::validateJSONResponse(bytes(page), "sub");
        FAIL() << "expected htmlErrorResponse";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::htmlErrorResponse);
        EXPECT_EQ(error.description(), "HuggingFace returned HTML instead of JSON for sub (rate limit or server issue): ");
    }
    try {
        HFClient::validateJSONResponse(bytes("  <error>" + std::string(200, 'x')), "");
        FAIL() << "expected htmlErrorResponse";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.snippet(), "<error>" + std::string(93, 'x'));
    }
    EXPECT_NO_THROW(HFClient::validateJSONResponse({}, ""));
}

class TreeListing : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("REGISTRY_URL", server_.baseURL());
        for (std::string_view name : HFClient::tokenVariables) {
            state_.setEnv(std::string(name), std::nullopt);
        }
    }

    std::vector<RemoteFile> list(const std::string& startingAt = "",
                                 HFTreeLister::Include include = [](const std::string&, bool) { return true; }) {
        return HFTreeLister::listTree("owner/repo", "main", startingAt, include,
                                      HFTreeLister::fetch(HFClient::session()));
    }

    static HttpTestResponse json(std::string body) {
        HttpTestResponse response;
        response.body = std::move(body);
        response.contentType = "application/json";
        return response;
    }

    TempState state_;
    HttpTestServer server_;
};

TEST_F(TreeListing, FollowsAbsoluteNextLinksAndStopsWhenALinkRepeats) {
    const std::string root = "/api/models/owner/repo/tree/main";
    auto first = json(R"([{"type":"file","path":"a.json","size":3,"oid":"aa"}])");
    first.headers.push_back({"Link", "<" + server_.url(root + "?cursor=2") + ">; rel=\"next\""});
    auto second = json(R"([{"type":"file","path":"b.bin","size":9,"lfs":{"oid":"bb","size":9},"oid":"ignored"},
                           {"type":"file","path":"c.txt","lfs":null,"oid":"cc"},
                           {"type":"submodule","path":"d"},{"path":"e"}])");
    // The second page points back at itself.
    second.headers.push_back({"Link", "<" + server_.url(root + "?cursor=2") + ">; rel=\"next\""});
    server_.on("GET", root, [&](const tolvane::testing::RecordedRequest& request) {
        return request.query.empty() ? first : second;
    });

    ::testing::internal::CaptureStderr();
    const auto files = list();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    const std::vector<RemoteFile> expected{
        {"a.json", 3, RemoteFile::ContentID::gitBlobSHA1("aa")},
        {"b.bin", 9, RemoteFile::ContentID::lfsSHA256("bb")},
        {"c.txt", -1, std::nullopt},
    };
    EXPECT_EQ(files, expected);
    EXPECT_EQ(server_.requestCount(), 2U);
    const std::string warning = "Pagination cursor for repo root repeats " + server_.url(root + "?cursor=2") +
                                "; stopping after 2 page(s).";
    EXPECT_NE(stderrText.find("[WARN] [Sonarith.HFTreeLister] " + warning + "\n"), std::string::npos) << stderrText;
}

TEST_F(TreeListing, DescendsOnlyIntoIncludedFoldersAndSendsTheTokenOnlyToTheRegistry) {
    state_.setEnv("HF_TOKEN", "secret-token");
    state_.setEnv("HUGGING_FACE_HUB_TOKEN", "other");
    HttpTestServer elsewhere;
    elsewhere.on("GET", "/page2", json(R"([{"type":"file","path":"z.json","size":1}])"));

    auto rootPage = json(R"([{"type":"directory","path":"keep"},{"type":"directory","path":"skip"}])");
    rootPage.headers.push_back({"Link", "<" + elsewhere.url("/page2") + ">; rel=\"next\""});
    server_.on("GET", "/api/models/owner/repo/tree/main", rootPage);
    server_.on("GET", "/api/models/owner/repo/tree/main/keep", json(R"([{"type":"file","path":"keep/m.bin","size":5}])"));

    const auto files = list("", [](const std::string& path, bool) { return path != "skip"; });
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(files[0].path, "keep/m.bin");
    EXPECT_EQ(files[1].path, "z.json");

    for (const auto& request : server_.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer secret-token") << request.path;
        EXPECT_EQ(request.path.find("skip"), std::string::npos);
    }
    ASSERT_EQ(elsewhere.requestCount(), 1U);
    EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), std::nullopt);
}

TEST_F(TreeListing, FailuresOfTheListing) {
    const auto failure = [&](HttpTestResponse page, const std::string& startingAt = "") -> std::string {
        server_.on("GET", "/api/models/owner/repo/tree/main" + (startingAt.empty() ? "" : "/" + startingAt), page);
        try {
            (void)list(startingAt);
        } catch (const tolvane::Error& error) {
            return error.caseName() + ": " + error.description();
        }
        return "no error";
    };
    auto limited = json("[]");
    limited.status = 429;
    EXPECT_EQ(failure(limited), "rateLimited: Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)");
    limited.status = 503;
    EXPECT_EQ(failure(limited, "sub"),
              "rateLimited: Hugging Face rate limit encountered: Rate limited while listing files in sub (HTTP 503)");
    auto html = HttpTestResponse::text(500, "<html>busy</html>");
    EXPECT_EQ(failure(html), "htmlErrorResponse: HuggingFace returned HTML instead of JSON for  (rate limit or server "
                             "issue): <html>busy</html>");
    auto object = json(R"({"error":"Repository not found"})");
    object.status = 404;
    EXPECT_EQ(failure(object), "invalidResponse: Received an invalid response from Hugging Face.");
    // Listed paths become local paths: anything that could leave the folder fails the listing.
    for (const std::string hostile : {"../x", "/etc/passwd", "a/../../x", "a//b", "./a", "a\\b",
                                      // Control characters: an OSC 52 clipboard write, DEL, a C1 CSI, a line break.
                                      "a\x1b]52;c;aGk=\x07.bin", "a\x7f", "a\xc2\x9b" "2J.bin", "a\nb"}) {
        const std::string body = R"([{"type":"file","path":")" + nlohmannEscape(hostile) + R"(","size":1}])";
        EXPECT_EQ(failure(json(body)), "invalidResponse: Received an invalid response from Hugging Face.") << hostile;
    }
    // A folder that does not lie below the folder being listed.
    EXPECT_EQ(failure(json(R"([{"type":"directory","path":"other"}])"), "sub"),
              "invalidResponse: Received an invalid response from Hugging Face.");
}

TEST_F(TreeListing, AHostileHubMeetsTheListingLimits) {
    const std::string root = "/api/models/owner/repo/tree/main";
    const auto failure = [&](const HFTreeLister::Limits& limits) -> std::string {
        try {
            (void)HFTreeLister::listTree("owner/repo", "main", "", [](const std::string&, bool) { return true; },
                                         HFTreeLister::fetch(HFClient::session()), limits);
        } catch (const tolvane::Error& error) {
            return error.description();
        }
        return "no error";
    };

    // Endless pagination: every page links to a new next page.
    std::atomic<int> cursor{0};
    server_.on("GET", root, [&](const tolvane::testing::RecordedRequest&) {
        auto page = json(R"([{"type":"file","path":"a.bin","size":1}])");
        page.headers.push_back({"Link", "<" + server_.url(root + "?cursor=" + std::to_string(++cursor)) + ">; rel=\"next\""});
        return page;
    });
    HFTreeLister::Limits fewPages;
    fewPages.maximumPages = 20;
    EXPECT_EQ(failure(fewPages), "Failed to download listing of repo root: The listing has more than 20 pages.");
    EXPECT_EQ(server_.requestCount(), 20U);

    // Too many entries, and a listing past its deadline.
    server_.on("GET", root, json(R"([{"type":"file","path":"a","size":1},{"type":"file","path":"b","size":1}])"));
    HFTreeLister::Limits fewEntries;
    fewEntries.maximumEntries = 1;
    EXPECT_EQ(failure(fewEntries), "Failed to download listing of repo root: The listing has more than 1 entries.");
    HFTreeLister::Limits noTime;
    noTime.deadline = std::chrono::seconds(0);
    EXPECT_EQ(failure(noTime), "Failed to download listing of repo root: The listing did not finish within 0 seconds.");

    // A chain of 10,000 nested folders stops at the depth limit.
    constexpr int chain = 10000;
    server_.on("GET", root, [](const tolvane::testing::RecordedRequest&) { return json(R"([{"type":"directory","path":"d"}])"); });
    server_.otherwise([&](const tolvane::testing::RecordedRequest& request) {
        std::string folder = request.path.size() > root.size() ? request.path.substr(root.size() + 1) : "";
        const auto depth = static_cast<int>(std::count(folder.begin(), folder.end(), 'd'));
        if (depth >= chain) return json("[]");
        return json(R"([{"type":"directory","path":")" + folder + (folder.empty() ? "" : "/") + R"(d"}])");
    });
    const auto before = server_.requestCount();
    const std::string deep = failure(HFTreeLister::Limits());
    EXPECT_NE(deep.find("The listing nests folders more than 32 levels deep."), std::string::npos) << deep;
    EXPECT_LE(server_.requestCount() - before, 34U);

    // A page larger than the in-memory limit of a response.
    server_.on("GET", root, json("[" + std::string(platform::HttpRequest::defaultMaximumBodySize + 1, ' ') + "]"));
    const std::string large = failure(HFTreeLister::Limits());
    EXPECT_EQ(large, "The response is larger than the request accepts.");
}

TEST_F(TreeListing, OfflineModeBlocksTheDefaultFetchBeforeAnyRequest) {
    HFClient::setOfflineMode(true);
    try {
        (void)list();
        ADD_FAILURE() << "expected networkDisabled";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.description(), "Sonarith offline mode: listTree(/api/models/owner/repo/tree/main) blocked");
    }
    HFClient::setOfflineMode(false);
    EXPECT_EQ(server_.requestCount(), 0U);
}

}  // namespace
