#include "core/telemetry/DiscoverService.hpp"
#include "core/telemetry/FeedbackService.hpp"

#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

SystemInfo sampleInfo() {
    return {.appVersion = "5.1.0", .buildNumber = "42", .gitCommit = "abc1234", .buildSource = "package-build",
            .macOSVersion = "12.4.0", .chipType = "Test CPU"};
}

FeedbackPayload payload(std::string message) {
    return FeedbackPayload::make(FeedbackCategory::featureRequest, std::move(message), std::nullopt, std::nullopt,
                                 std::nullopt, {}, std::nullopt, sampleInfo());
}

TEST(FeedbackPayload, ScreenshotFieldsAndListStayInStep) {
    auto fromSingles = FeedbackPayload::make(FeedbackCategory::bug, "m", std::nullopt, "QUJD", "a.png", {},
                                             std::nullopt, sampleInfo());
    EXPECT_EQ(fromSingles.screenshots, (std::vector<FeedbackScreenshot>{{"a.png", "QUJD"}}));

    auto fromList = FeedbackPayload::make(FeedbackCategory::bug, "m", std::nullopt, "OLD", "old.png",
                                          {{"one.png", "MQ=="}, {"two.png", "Mg=="}}, std::nullopt, sampleInfo());
    EXPECT_EQ(fromList.screenshotBase64, "MQ==");
    EXPECT_EQ(fromList.screenshotFilename, "one.png");

    auto onlyData = FeedbackPayload::make(FeedbackCategory::bug, "m", std::nullopt, "QUJD", std::nullopt, {},
                                          std::nullopt, sampleInfo());
    const auto body = nlohmann::json::parse(onlyData.encoded());
    EXPECT_EQ(body.at("screenshot_base64"), "QUJD");
    EXPECT_FALSE(body.contains("screenshot_filename"));
    EXPECT_TRUE(body.at("screenshots").empty());
    EXPECT_FALSE(body.contains("email"));
}

class FeedbackServiceTest : public ::testing::Test {
protected:
    testing::TempState state_;
    testing::HttpTestServer server_;
};

TEST_F(FeedbackServiceTest, PostsTheTrimmedMessageWithSystemInformation) {
    server_.on("POST", "/api/feedback", testing::HttpTestResponse::text(204, ""));
    FeedbackService service(server_.url("/api/"));
    auto sent = payload("  two  words \n");
    sent.email = "";
    service.submitFeedback(sent);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body.at("message"), "two  words");
    EXPECT_EQ(body.at("category"), "featureRequest");
    EXPECT_EQ(body.at("email"), "");
    EXPECT_EQ(body.at("system_info").at("mac_os_version"), "12.4.0");
    EXPECT_EQ(body.at("system_info").at("build_source"), "package-build");
}

TEST_F(FeedbackServiceTest, BlankMessageIsRefusedBeforeAnyRequest) {
    FeedbackService service(server_.url("/api"));
    try {
        service.submitFeedback(payload(" \t\n "));
        FAIL() << "expected emptyMessage";
    } catch (const FeedbackError& error) {
        EXPECT_EQ(error, FeedbackError::emptyMessage());
        EXPECT_EQ(error.description(), "Please enter a message before submitting.");
    }
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(FeedbackServiceTest, StatusOutsideSuccessIsAServerError) {
    const std::vector<std::tuple<int, std::string, std::string>> cases = {
        {500, "down\x1b[31m\nnow", "Server error (500): down[31m now"},
        {500, std::string("\xff\xfe"), "Server error (500): "},
        {300, "moved", "Server error (300): moved"},
    };
    for (const auto& [code, body, description] : cases) {
        server_.on("POST", "/api/feedback", testing::HttpTestResponse::text(code, body));
        FeedbackService service(server_.url("/api"));
        try {
            service.submitFeedback(payload("hello"));
            FAIL() << code;
        } catch (const FeedbackError& error) {
            EXPECT_EQ(error.errorCase(), FeedbackError::Case::serverError);
            EXPECT_EQ(error.status(), code);
            EXPECT_EQ(error.description(), description);
        }
    }
    server_.on("POST", "/api/feedback", testing::HttpTestResponse::text(500, std::string(2000, 'x')));
    try {
        FeedbackService(server_.url("/api")).submitFeedback(payload("hello"));
    } catch (const FeedbackError& error) {
        EXPECT_EQ(error.description(), "Server error (500): " + std::string(500, 'x') + "…");
    }
}

TEST_F(FeedbackServiceTest, AddressComesFromTheEnvironmentWhenValid) {
    state_.setEnv("TOLVANE_FEEDBACK_URL", server_.url("/base/"));
    EXPECT_EQ(FeedbackService().baseURL(), server_.url("/base/"));
    server_.on("POST", "/base/feedback", testing::HttpTestResponse::text(200, "{}"));
    FeedbackService().submitFeedback(payload("hi"));
    EXPECT_EQ(server_.requests().at(0).path, "/base/feedback");

    for (const char* invalid : {"", "not a url", "ftp://host/x"}) {
        state_.setEnv("TOLVANE_FEEDBACK_URL", std::string(invalid));
        FeedbackService service;
        EXPECT_EQ(service.baseURL(), std::nullopt) << invalid;
        EXPECT_THROW(service.submitFeedback(payload("hi")), FeedbackError);
    }
}

TEST_F(FeedbackServiceTest, TransportFailureIsANetworkError) {
    const std::string address = server_.url("/api");
    server_.stop();
    try {
        FeedbackService(address).submitFeedback(payload("hi"));
        FAIL();
    } catch (const FeedbackError& error) {
        EXPECT_EQ(error.errorCase(), FeedbackError::Case::network);
        EXPECT_TRUE(error.description().starts_with("Network error: ")) << error.description();
    }
}

TEST_F(FeedbackServiceTest, CancellationIsNotMappedToAFeedbackError) {
    server_.on("POST", "/api/feedback", testing::HttpTestResponse::text(200, "{}"));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(FeedbackService(server_.url("/api")).submitFeedback(payload("hi"), stop.get_token()),
                 CancellationError);
    EXPECT_THROW(DiscoverThoughtsService(server_.url("/thoughts")).submitThought("hi", stop.get_token()),
                 CancellationError);
    EXPECT_EQ(server_.requestCount(), 0u);
}

}  // namespace
}  // namespace tolvane
