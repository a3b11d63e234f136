#include "core/text/TranscriptFormatter.hpp"

#include "base/Error.hpp"
#include "core/foundation/AppNotifications.hpp"
#include "core/llm/AIFormatterPromptTemplates.hpp"
#include "core/llm/LLMError.hpp"
#include "platform/log/LogSinks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

namespace tolvane {
namespace {

using Lane = TranscriptFormatter::Lane;
using namespace std::chrono_literals;

// Answers formatting calls with a scripted reply; every other operation is unused here.
class ScriptedLLMService final : public LLMServiceProtocol {
public:
    std::function<LLMFormatterResult(const LLMFormatRequest&)> reply;
    std::vector<LLMFormatRequest> requests;

    LLMFormatterResult formatTranscriptDetailed(const LLMFormatRequest& request, std::stop_token) override {
        requests.push_back(request);
        return reply(request);
    }
    std::string formatTranscript(const LLMFormatRequest&, std::stop_token) override { unused(); }
    std::string generatePromptResult(const std::string&, const std::optional<std::string>&, std::stop_token) override {
        unused();
    }
    LLMResult generatePromptResultDetailed(const LLMPromptResultRequest&, std::stop_token) override { unused(); }
    LLMEventStream generatePromptResultDetailedStream(const LLMPromptResultRequest&) override { unused(); }
    LLMTextStream generatePromptResultStream(const std::string&, const std::optional<std::string>&) override {
        unused();
    }
    LLMResult chatDetailed(const LLMChatRequest&, std::stop_token) override { unused(); }
    LLMTextStream chatStream(const LLMChatRequest&) override { unused(); }
    std::string chat(const LLMChatRequest&, std::stop_token) override { unused(); }
    LLMResult transformDetailed(const LLMTransformRequest&, std::stop_token) override { unused(); }
    LLMTextStream transformStream(const LLMTransformRequest&) override { unused(); }
    LLMResult generateKnowledgeCard(const std::string&, CardSource, std::stop_token) override { unused(); }

private:
    [[noreturn]] static void unused() { throw LLMError(LLMError::Kind::notConfigured); }
};

LLMFormatterResult answer(std::string output) {
    LLMFormatterResult result;
    result.result.output = std::move(output);
    result.result.provider = "ollama";
    result.result.model = "llama3";
    result.result.usage = LLMUsage{10, 5, 15};
    result.result.stopReason = "stop";
    result.result.latencyMs = 321;
    result.operationID = "op-1";
    result.inputChars = 11;
    result.outputChars = 9;
    result.defaultPromptUsed = true;
    result.messageCount = 4;
    return result;
}

// Collects the three formatter notifications of the default centre.
class NotificationLog {
public:
    NotificationLog() {
        for (const auto name : {AppNotifications::tolvaneAIFormatterDidStart, AppNotifications::tolvaneAIFormatterDidFinish,
                                AppNotifications::tolvaneAIFormatterWarning}) {
            observations_.push_back(NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) {
                std::lock_guard lock(mutex_);
                received_.push_back(n);
            }));
        }
    }
    std::vector<Notification> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& n : received()) result.push_back(n.name);
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Notification> received_;
    std::vector<NotificationObservation> observations_;
};

LLMRunSource transcriptionSource(const UUID& id) {
    LLMRunSource source;
    source.transcriptionId = id;
    return source;
}

LLMRunSource dictationSource(const UUID& id) {
    LLMRunSource source;
    source.dictationId = id;
    return source;
}

std::string text(const NotificationUserInfo& info, std::string_view key) {
    const auto it = info.find(key);
    return it == info.end() ? "<missing>" : std::get<std::string>(it->second);
}

class TranscriptFormatterTest : public ::testing::Test {
protected:
    TranscriptFormatterTest() {
        service->reply = [](const LLMFormatRequest&) { return answer("Formatted text."); };
        formatter.llmService = service;
        formatter.shouldUseAIFormatter = [this] { return enabled; };
        formatter.logger = platform::Logger("com.tolvane.core", "TranscriptionService");
        // Each reading of the clock advances it by 1,234 ms.
        formatter.clock = [this] { return std::chrono::steady_clock::time_point(ticks++ * 1234ms); };
    }

    TranscriptFormatter::FormatterOutcome run(Lane lane, std::string templateText = "") {
        return run(lane, std::move(templateText), transcriptionSource(id));
    }
    TranscriptFormatter::FormatterOutcome run(Lane lane, std::string templateText,
                                              const std::optional<LLMRunSource>& source) {
        return formatter.format("raw words here", source, lane, [&, templateText] {
            ++resolverCalls;
            return TranscriptFormatter::PromptChoice{templateText, resolution};
        });
    }

    std::shared_ptr<ScriptedLLMService> service = std::make_shared<ScriptedLLMService>();
    TranscriptFormatter formatter;
    bool enabled = true;
    int resolverCalls = 0;
    long ticks = 0;
    UUID id;
    std::optional<AIFormatterPromptResolution> resolution =
        AIFormatterPromptResolution{"Tidy it.", AIFormatterProfileMatchKind::exactApp, UUID(), "Mail", {}};
    NotificationLog notifications;
};

TEST_F(TranscriptFormatterTest, SkipsWithoutSwitchServiceOrText) {
    const auto expectSkipped = [&](const TranscriptFormatter::FormatterOutcome& outcome) {
        EXPECT_EQ(outcome.text, std::nullopt);
        EXPECT_EQ(outcome.run, std::nullopt);
        EXPECT_EQ(outcome.resolution, std::nullopt);
    };
    enabled = false;
    expectSkipped(run(Lane::dictation));
    enabled = true;
    expectSkipped(formatter.format(" \n\t ", dictationSource(id), Lane::dictation, [&] {
        ++resolverCalls;
        return TranscriptFormatter::PromptChoice{};
    }));
    formatter.llmService = nullptr;
    expectSkipped(run(Lane::dictation));

    EXPECT_EQ(resolverCalls, 0);
    EXPECT_TRUE(service->requests.empty());
    EXPECT_TRUE(notifications.received().empty());
}

TEST_F(TranscriptFormatterTest, SucceedsWithTextRunAndResolution) {
    service->reply = [](const LLMFormatRequest&) { return answer("\n  Formatted text.  \n"); };
    const auto outcome = run(Lane::transcription, "Fix it: {{TRANSCRIPT}}");
    EXPECT_EQ(outcome.text, "Formatted text.");
    EXPECT_EQ(outcome.resolution, resolution);
    ASSERT_EQ(service->requests.size(), 1u);
    EXPECT_EQ(service->requests[0].transcript, "raw words here");
    EXPECT_EQ(service->requests[0].promptTemplate, "Fix it: {{TRANSCRIPT}}");
    EXPECT_EQ(service->requests[0].source, TelemetryFormatterSource::transcription);
    EXPECT_FALSE(service->requests[0].defaultPromptUsed);

    ASSERT_TRUE(outcome.run);
    const auto& record = *outcome.run;
    EXPECT_EQ(record.status, LLMRun::Status::succeeded);
    EXPECT_EQ(record.feature, LLMRun::Feature::formatterTranscription);
    EXPECT_EQ(record.transcriptionId, id);
    EXPECT_EQ(record.dictationId, std::nullopt);
    EXPECT_EQ(record.operationID, "op-1");
    EXPECT_EQ(record.provider, "ollama");
    EXPECT_EQ(record.model, "llama3");
    EXPECT_EQ(record.errorType, std::nullopt);
    EXPECT_EQ(record.promptTokens, 10);
    EXPECT_EQ(record.completionTokens, 5);
    EXPECT_EQ(record.totalTokens, 15);
    EXPECT_EQ(record.latencyMs, 321);
    EXPECT_EQ(record.inputChars, 11);
    EXPECT_EQ(record.outputChars, 9);
    EXPECT_EQ(record.stopReason, "stop");
    EXPECT_FALSE(record.inputTruncated);
    EXPECT_EQ(record.defaultPromptUsed, true);  // as the service reported it
    EXPECT_EQ(record.messageCount, 4);
    EXPECT_EQ(record.createdAt, record.updatedAt);

    // The transcription lane posts nothing on success.
    EXPECT_TRUE(notifications.received().empty());

    // A blank answer is a success without text; without a run source there is no run.
    service->reply = [](const LLMFormatRequest&) {
        auto blank = answer(" \n ");
        blank.result.usage.reset();
        return blank;
    };
    const auto blank = run(Lane::transcription);
    EXPECT_EQ(blank.text, std::nullopt);
    ASSERT_TRUE(blank.run);
    EXPECT_EQ(blank.run->status, LLMRun::Status::succeeded);
    EXPECT_EQ(blank.run->promptTokens, std::nullopt);
    EXPECT_EQ(run(Lane::transcription, "", std::nullopt).run, std::nullopt);
    EXPECT_TRUE(notifications.received().empty());
}

TEST_F(TranscriptFormatterTest, FlagsTheDefaultPrompt) {
    const auto& builtIn = AIFormatterPromptTemplates::defaultPromptTemplate();
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {" \n\t", true},
        {builtIn, true},
        {"\n" + builtIn + "  ", true},
        {AIFormatterPromptTemplates::legacyDefaultPromptTemplate(), true},
        {"Summarize: {{TRANSCRIPT}}", false},
        {AIFormatterPromptTemplates::defaultDictationPromptTemplate(), false},
    };
    for (const auto& [templateText, expected] : cases) {
        service->requests.clear();
        (void)run(Lane::transcription, templateText);
        ASSERT_EQ(service->requests.size(), 1u);
        EXPECT_EQ(service->requests[0].defaultPromptUsed, expected) << templateText.substr(0, 40);
    }
}

TEST_F(TranscriptFormatterTest, FailureFallsBackToStandardCleanup) {
    service->reply = [](const LLMFormatRequest&) -> LLMFormatterResult {
        throw LLMError::providerError("Upstream exploded at https://example.invalid/v1");
    };
    platform::ScopedLogCapture capture;
    const auto outcome = run(Lane::transcription, "Mine: {{TRANSCRIPT}}");

    EXPECT_EQ(outcome.text, std::nullopt);
    EXPECT_EQ(outcome.resolution, std::nullopt);
    ASSERT_TRUE(outcome.run);
    const auto& record = *outcome.run;
    EXPECT_EQ(record.status, LLMRun::Status::failed);
    EXPECT_EQ(record.feature, LLMRun::Feature::formatterTranscription);
    EXPECT_EQ(record.transcriptionId, id);
    EXPECT_EQ(record.operationID, std::nullopt);
    EXPECT_EQ(record.provider, std::nullopt);
    EXPECT_EQ(record.model, std::nullopt);
    EXPECT_EQ(record.errorType, "LLMError.providerError");
    EXPECT_EQ(record.latencyMs, 1234);
    EXPECT_EQ(record.inputChars, 14);
    EXPECT_EQ(record.outputChars, 0);
    EXPECT_EQ(record.messageCount, 2);
    EXPECT_EQ(record.defaultPromptUsed, false);
    EXPECT_EQ(record.stopReason, std::nullopt);

    std::vector<std::string> lines;
    for (const auto& record : capture.records()) {
        if (record.category != "TranscriptionService") continue;
        lines.push_back(record.message);
        EXPECT_EQ(record.level, platform::LogLevel::error);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"transcription_ai_formatter_failed fallback=standard_cleanup "
                                               "error_type=LLMError.providerError error_detail=<private>"}));

    const auto received = notifications.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, AppNotifications::tolvaneAIFormatterWarning);
    EXPECT_EQ(text(received[0].userInfo, "source"), "transcription");
    EXPECT_EQ(text(received[0].userInfo, "message"),
              "Upstream exploded at https://example.invalid/v1 Used standard cleanup.");

    // The real service reports a blank answer as an error: that takes the failure path too.
    service->reply = [](const LLMFormatRequest&) -> LLMFormatterResult {
        throw LLMError(LLMError::Kind::formatterEmptyResponse);
    };
    const auto empty = run(Lane::transcription);
    EXPECT_EQ(empty.text, std::nullopt);
    ASSERT_TRUE(empty.run);
    EXPECT_EQ(empty.run->status, LLMRun::Status::failed);
    ASSERT_EQ(notifications.received().size(), 2u);
    EXPECT_EQ(text(notifications.received()[1].userInfo, "message"),
              "AI formatter returned an empty response. Used standard cleanup.");
}

TEST_F(TranscriptFormatterTest, TruncatedAnswerIsAFailureInTheDictationLane) {
    service->reply = [](const LLMFormatRequest&) {
        auto truncated = answer("Half of it");
        truncated.inputTruncated = true;
        return truncated;
    };
    platform::ScopedLogCapture capture;
    const auto outcome = formatter.format("raw words here", dictationSource(id), Lane::dictation,
                                          [] { return TranscriptFormatter::PromptChoice{"", std::nullopt}; });
    EXPECT_EQ(outcome.text, std::nullopt);
    ASSERT_TRUE(outcome.run);
    EXPECT_EQ(outcome.run->status, LLMRun::Status::failed);
    EXPECT_EQ(outcome.run->feature, LLMRun::Feature::formatterDictation);
    EXPECT_EQ(outcome.run->dictationId, id);
    EXPECT_EQ(outcome.run->provider, std::nullopt);  // the rejected answer is not kept
    EXPECT_EQ(outcome.run->errorType, "LLMError.formatterTruncated");
    EXPECT_EQ(outcome.run->defaultPromptUsed, true);
    EXPECT_EQ(service->requests.at(0).source, TelemetryFormatterSource::dictation);

    bool logged = false;
    for (const auto& message : capture.messages()) {
        logged = logged || message.starts_with("dictation_ai_formatter_failed fallback=standard_cleanup "
                                               "error_type=LLMError.formatterTruncated error_detail=");
    }
    EXPECT_TRUE(logged);

    const auto received = notifications.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].name, AppNotifications::tolvaneAIFormatterDidStart);
    EXPECT_EQ(received[1].name, AppNotifications::tolvaneAIFormatterWarning);
    EXPECT_EQ(received[2].name, AppNotifications::tolvaneAIFormatterDidFinish);
    for (const auto& n : received) EXPECT_EQ(text(n.userInfo, "source"), "dictation");
    EXPECT_EQ(text(received[1].userInfo, "message"), "AI formatter output was incomplete. Used standard cleanup.");
}

TEST_F(TranscriptFormatterTest, CancellationPassesUnchanged) {
    service->reply = [](const LLMFormatRequest&) -> LLMFormatterResult { throw CancellationError(); };
    platform::ScopedLogCapture capture;
    EXPECT_THROW((void)run(Lane::dictation), CancellationError);
    EXPECT_EQ(notifications.names(), (std::vector<std::string>{std::string(AppNotifications::tolvaneAIFormatterDidStart),
                                                               std::string(AppNotifications::tolvaneAIFormatterDidFinish)}));
    for (const auto& record : capture.records()) EXPECT_NE(record.category, "TranscriptionService") << record.message;

    // The same in the transcription lane, which posts nothing at all.
    EXPECT_THROW((void)run(Lane::transcription), CancellationError);
    EXPECT_EQ(notifications.received().size(), 2u);

    // A dictation success is bracketed too.
    service->reply = [](const LLMFormatRequest&) { return answer("ok"); };
    EXPECT_EQ(run(Lane::dictation).text, "ok");
    EXPECT_EQ(notifications.received().size(), 4u);
}

}  // namespace
}  // namespace tolvane
