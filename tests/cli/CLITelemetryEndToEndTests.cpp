// The command telemetry operation and the feedback command, run as a user
// would, against a local HTTP server. The policy that the environment sets is
// checked on the program as a process of its own, which inherits it.

#include "core/foundation/AppPaths.hpp"
#include "base/UUID.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>

namespace tolvane {
namespace {

using testing::CLIRunner;
using testing::HttpTestResponse;
using testing::HttpTestServer;
using Env = std::map<std::string, std::optional<std::string>>;

constexpr std::array<const char*, 9> ciVariables = {"CI",       "GITHUB_ACTIONS", "GITLAB_CI",
                                                    "BUILDKITE", "CIRCLECI",       "TRAVIS",
                                                    "JENKINS_URL", "TF_BUILD",     "TEAMCITY_VERSION"};

class CLITelemetryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (CLIRunner* runner : {&runner_, &program_}) {
            runner->setTimeLimit(std::chrono::minutes(2));
            // A clean slate: the test machine may itself be a build machine.
            for (const char* name : ciVariables) runner->setEnv(name, std::nullopt);
            runner->setEnv("DO_NOT_TRACK", std::nullopt);
            runner->setEnv("TOLVANE_TELEMETRY", std::nullopt);
            runner->setEnv("TOLVANE_TELEMETRY_URL", server_.url("/api"));
        }
        server_.on("POST", "/api/telemetry", HttpTestResponse::text(200, "{}"));
    }

    std::vector<testing::RecordedRequest> uploads() const {
        std::vector<testing::RecordedRequest> result;
        for (const auto& request : server_.requests()) {
            if (request.path == "/api/telemetry") result.push_back(request);
        }
        return result;
    }

    testing::TempState state_;
    HttpTestServer server_;
    CLIRunner runner_;
    CLIRunner program_ = CLIRunner::program();
};

TEST_F(CLITelemetryEndToEnd, OneUploadPerCommandWithTheOperationEvent) {
    const auto result = runner_.run({"spec"}, std::nullopt, {{"TOLVANE_TELEMETRY", "1"}});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const auto requests = uploads();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body.find('\n'), std::string::npos);
    const auto body = nlohmann::json::parse(requests[0].body);
    ASSERT_EQ(body.size(), 1u);
    ASSERT_EQ(body.at("events").size(), 1u);
    const auto& event = body.at("events").at(0);
    EXPECT_EQ(event.at("event"), "cli_operation");
    EXPECT_EQ(event.at("surface"), "cli");
    EXPECT_EQ(event.at("app_ver"), "5.1.0");
    const std::string id = event.at("event_id");
    EXPECT_EQ(UUID::fromString(id).value().uuidString(), id);
    const std::string session = event.at("session");
    EXPECT_EQ(UUID::fromString(session).value().lowercasedString(), session);
    const std::string ts = event.at("ts");
    EXPECT_EQ(ts.size(), 20u);
    EXPECT_TRUE(ts.ends_with("Z"));
    for (const auto& [key, value] : event.at("props").items()) EXPECT_TRUE(value.is_string()) << key;
    const auto& props = event.at("props");
    EXPECT_EQ(props.at("command"), "spec");
    EXPECT_EQ(props.at("outcome"), "success");
    EXPECT_EQ(props.at("exit_code"), "0");
    EXPECT_FALSE(props.contains("error_type"));
    EXPECT_FALSE(props.contains("subcommand"));
    EXPECT_EQ(props.at("operation_id"), props.at("workflow_id"));
    const std::string duration = props.at("duration_seconds");
    EXPECT_EQ(duration.size() - duration.find('.'), 2u) << duration;
}

TEST_F(CLITelemetryEndToEnd, FailingCommandReportsItsErrorTypeAndKeepsItsExit) {
    const auto result = runner_.run({"stats"}, std::nullopt, {{"TOLVANE_TELEMETRY", "1"}});
    EXPECT_EQ(result.exitCode, 1);
    const auto requests = uploads();
    ASSERT_EQ(requests.size(), 1u);
    const auto props = nlohmann::json::parse(requests[0].body).at("events").at(0).at("props");
    EXPECT_EQ(props.at("command"), "stats");
    EXPECT_EQ(props.at("outcome"), "failure");
    EXPECT_EQ(props.at("exit_code"), "1");
    EXPECT_EQ(props.at("error_type"), "runtime");

    // A parse failure is not instrumented at all.
    EXPECT_EQ(runner_.run({"--no-such-flag"}, std::nullopt, {{"TOLVANE_TELEMETRY", "1"}}).exitCode, 2);
    EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(CLITelemetryEndToEnd, EnvironmentPolicy) {
    struct Case {
        Env env;
        bool uploads;
    };
    const std::vector<Case> cases = {
        {{}, true},
        {{{"TOLVANE_TELEMETRY", "off"}}, false},
        {{{"TOLVANE_TELEMETRY", " FALSE "}}, false},
        {{{"TOLVANE_TELEMETRY", "maybe"}}, true},
        {{{"TOLVANE_TELEMETRY", "1"}, {"DO_NOT_TRACK", "1"}, {"CI", "true"}}, true},
        {{{"DO_NOT_TRACK", "1"}}, false},
        {{{"DO_NOT_TRACK", "true"}}, true},
        {{{"CI", "false"}}, true},
        {{{"CI", "0"}}, true},
        {{{"CI", ""}}, true},
        {{{"CI", "yes"}}, false},
        {{{"CI", "false"}, {"GITHUB_ACTIONS", "true"}}, false},
        {{{"JENKINS_URL", "http://jenkins.internal/"}}, false},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& [k, v] : c.env) label += k + "=" + v.value_or("") + " ";
        const std::size_t before = uploads().size();
        const auto result = program_.run({"spec"}, std::nullopt, c.env);
        EXPECT_EQ(result.exitCode, 0) << label << result.standardError;
        EXPECT_EQ(uploads().size() - before, c.uploads ? 1u : 0u) << label;
    }
    // The shared preference switched off silences the default, not an explicit "on".
    AppPaths::appDefaults(std::nullopt).set("telemetryEnabled", false);
    const std::size_t before = uploads().size();
    program_.run({"spec"});
    EXPECT_EQ(uploads().size(), before);
    program_.run({"spec"}, std::nullopt, {{"TOLVANE_TELEMETRY", "on"}});
    EXPECT_EQ(uploads().size(), before + 1);
}

TEST_F(CLITelemetryEndToEnd, ServerTroubleNeverChangesTheCommand) {
    const auto quiet = runner_.run({"spec"}, std::nullopt, {{"TOLVANE_TELEMETRY", "0"}});
    ASSERT_EQ(quiet.exitCode, 0);

    server_.on("POST", "/api/telemetry", HttpTestResponse::text(503, "busy"));
    const auto busy = runner_.run({"spec"}, std::nullopt, {{"TOLVANE_TELEMETRY", "1"}});
    EXPECT_EQ(busy.exitCode, quiet.exitCode);
    EXPECT_EQ(busy.standardOutput, quiet.standardOutput);
    EXPECT_EQ(busy.standardError, quiet.standardError);
    EXPECT_EQ(uploads().size(), 1u);

    HttpTestResponse silent;
    silent.neverAnswer = true;
    server_.on("POST", "/api/telemetry", silent);
    const auto quietStart = std::chrono::steady_clock::now();
    runner_.run({"spec"}, std::nullopt, {{"TOLVANE_TELEMETRY", "0"}});
    const auto quietTime = std::chrono::steady_clock::now() - quietStart;
    const auto start = std::chrono::steady_clock::now();
    const auto hanging = runner_.run({"spec"}, std::nullopt, {{"TOLVANE_TELEMETRY", "1"}});
    const auto hangingTime = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(hanging.exitCode, 0);
    EXPECT_EQ(hanging.standardOutput, quiet.standardOutput);
    // About one second of request time-out; the bound only shows that the
    // command does not wait for the silent server, even on a loaded machine.
    EXPECT_LT(hangingTime - quietTime, std::chrono::seconds(20));
    server_.stop();
}

class FeedbackEndToEnd : public CLITelemetryEndToEnd {
protected:
    std::vector<testing::RecordedRequest> feedbackRequests() const {
        std::vector<testing::RecordedRequest> result;
        for (const auto& request : server_.requests()) {
            if (request.path == "/api/feedback") result.push_back(request);
        }
        return result;
    }
};

TEST_F(FeedbackEndToEnd, SendsTheRequestAndThanks) {
    server_.on("POST", "/api/feedback", HttpTestResponse::text(200, "{}"));
    const auto result = runner_.run({"feedback", "-c", "feature", "-e", "me@example.com", "  Found a bug\n"},
                                    std::nullopt, {{"TOLVANE_FEEDBACK_URL", server_.url("/api/")}});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Submitting feedback...\nFeedback submitted. Thank you!\n");
    auto feedback = feedbackRequests();
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback[0].header("Accept"), "application/json");
    const auto body = nlohmann::json::parse(feedback[0].body);
    EXPECT_EQ(body.at("category"), "featureRequest");
    EXPECT_EQ(body.at("message"), "Found a bug");
    EXPECT_EQ(body.at("email"), "me@example.com");
    EXPECT_TRUE(body.at("screenshots").empty());
    for (const char* key : {"app_version", "build_number", "git_commit", "build_source", "mac_os_version", "chip_type"}) {
        EXPECT_TRUE(body.at("system_info").at(key).is_string()) << key;
    }

    const auto defaulted = runner_.run({"feedback", "hello"}, std::nullopt,
                                       {{"TOLVANE_FEEDBACK_URL", server_.url("/api")}});
    ASSERT_EQ(defaulted.exitCode, 0);
    const auto last = nlohmann::json::parse(feedbackRequests().back().body);
    EXPECT_EQ(last.at("category"), "other");
    EXPECT_FALSE(last.contains("email"));

    // After "--" a message may begin with a dash.
    const auto dashed = runner_.run({"feedback", "-c", "bug", "--", "-x"}, std::nullopt,
                                    {{"TOLVANE_FEEDBACK_URL", server_.url("/api")}});
    ASSERT_EQ(dashed.exitCode, 0) << dashed.standardError;
    const auto dashedBody = nlohmann::json::parse(feedbackRequests().back().body);
    EXPECT_EQ(dashedBody.at("message"), "-x");
    EXPECT_EQ(dashedBody.at("category"), "bug");
}

TEST_F(FeedbackEndToEnd, ServerErrorFailsAfterTheProgressLine) {
    server_.on("POST", "/api/feedback", HttpTestResponse::text(500, "try later\x1b[2J"));
    const auto result =
        runner_.run({"feedback", "hello"}, std::nullopt, {{"TOLVANE_FEEDBACK_URL", server_.url("/api")}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "Submitting feedback...\n");
    EXPECT_NE(result.standardError.find("Server error (500): try later[2J"), std::string::npos)
        << result.standardError;
    EXPECT_EQ(result.standardError.find('\x1b'), std::string::npos);
}

TEST_F(FeedbackEndToEnd, RefusedBeforeAnyRequest) {
    const Env env{{"TOLVANE_FEEDBACK_URL", server_.url("/api")}, {"TOLVANE_TELEMETRY", "1"}};
    const auto empty = runner_.run({"feedback", " \n  "}, std::nullopt, env);
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_NE(empty.standardError.find("Feedback message must not be empty."), std::string::npos);
    const auto badCategory = runner_.run({"feedback", "-c", "Bug", "hello"}, std::nullopt, env);
    EXPECT_EQ(badCategory.exitCode, 2);
    EXPECT_EQ(server_.requestCount(), 0u);

    // Without a feedback address the command says so.
    const auto unconfigured = runner_.run({"feedback", "hello"}, std::nullopt, {{"TOLVANE_FEEDBACK_URL", std::nullopt}});
    EXPECT_EQ(unconfigured.exitCode, 1);
    EXPECT_NE(unconfigured.standardError.find("TOLVANE_FEEDBACK_URL"), std::string::npos);
    const auto invalid = runner_.run({"feedback", "hello"}, std::nullopt, {{"TOLVANE_FEEDBACK_URL", "localhost:8080"}});
    EXPECT_EQ(invalid.exitCode, 1);
    EXPECT_EQ(invalid.standardError,
              "Error: Feedback is not available: TOLVANE_FEEDBACK_URL is set but is not an http or https address.\n");
}

}  // namespace
}  // namespace tolvane
