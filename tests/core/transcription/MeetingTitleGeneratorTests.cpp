#include "core/transcription/MeetingTitleGenerator.hpp"

#include "base/Error.hpp"
#include "core/llm/LLMError.hpp"
#include "core/llm/LLMServiceProtocol.hpp"
#include "platform/log/LogSinks.hpp"
#include "platform/text/Text.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace tolvane {
namespace {

// Answers prompt results from a script and records what it was sent; every
// other operation is unused.
class ScriptedTitleLLM final : public LLMServiceProtocol {
public:
    struct Call {
        std::string transcript;
        std::optional<std::string> systemPrompt;
    };
    std::function<std::string(std::stop_token)> answer = [](std::stop_token) { return std::string("Budget review"); };
    std::vector<Call> calls;

    std::string generatePromptResult(const std::string& transcript, const std::optional<std::string>& systemPrompt,
                                     std::stop_token stop) override {
        calls.push_back({transcript, systemPrompt});
        return answer(stop);
    }
    LLMFormatterResult formatTranscriptDetailed(const LLMFormatRequest&, std::stop_token) override { unused(); }
    std::string formatTranscript(const LLMFormatRequest&, std::stop_token) override { unused(); }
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

std::string titleWords(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? " " : "") + std::string("word");
    return text;
}

class MeetingTitleGeneratorTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedTitleLLM> llm = std::make_shared<ScriptedTitleLLM>();
    bool enabled = true;
    MeetingTitleGenerator generator{llm, [this] { return enabled; },
                                    platform::Logger("com.tolvane.core", "TranscriptionService")};
    platform::ScopedLogCapture logs{platform::LogLevel::info};
    const std::string transcript = titleWords(12);
};

TEST_F(MeetingTitleGeneratorTest, FixedTextsKeepTheirLengths) {
    EXPECT_EQ(MeetingTitleGenerator::instruction.size(), 383u);
    EXPECT_EQ(MeetingTitleGenerator::fallbackTitlePattern.size(), 190u);
    EXPECT_EQ(MeetingTitleGenerator::rejectedTitlePattern.size(), 61u);
}

TEST_F(MeetingTitleGeneratorTest, AsksOnlyForFallbackTitlesOfLongEnoughTranscripts) {
    const struct {
        std::string title;
        std::string transcript;
        bool asks;
    } cases[] = {
        {"Meeting", transcript, true},
        {" MEETING ", transcript, true},
        {"Meeting Mar 3 10:30", transcript, true},
        {"meeting  3/14/25", transcript, true},
        {"Meeting with design team", transcript, false},
        {"Meetings 10:30", transcript, false},
        {"Weekly sync", transcript, false},
        {"Meeting", titleWords(11), false},
    };
    for (const auto& c : cases) {
        llm->calls.clear();
        const auto title = generator.generateTitle(c.transcript, c.title, {});
        EXPECT_EQ(llm->calls.size(), c.asks ? 1u : 0u) << c.title;
        EXPECT_EQ(title, c.asks ? std::optional<std::string>("Budget review") : std::nullopt) << c.title;
    }
    enabled = false;
    llm->calls.clear();
    EXPECT_EQ(generator.generateTitle(transcript, "Meeting", {}), std::nullopt);
    EXPECT_TRUE(llm->calls.empty());
    MeetingTitleGenerator withoutService(nullptr, [] { return true; }, platform::Logger("com.tolvane.core", "T"));
    EXPECT_EQ(withoutService.generateTitle(transcript, "Meeting", {}), std::nullopt);
}

TEST_F(MeetingTitleGeneratorTest, SendsABoundedExcerptWithTheInstruction) {
    (void)generator.generateTitle("  one\ttwo \n three " + titleWords(9), "Meeting", {});
    ASSERT_EQ(llm->calls.size(), 1u);
    EXPECT_EQ(llm->calls[0].transcript, "one two three " + titleWords(9));
    EXPECT_EQ(llm->calls[0].systemPrompt, MeetingTitleGenerator::instruction);

    // 24,000 characters (one of them a two-scalar character) go whole; 24,001
    // go as both ends around the separator.
    std::string exact = titleWords(12) + " ";
    exact += std::string(24000 - platform::graphemeCount(exact) - 1, 'a') + "e\u0301";
    EXPECT_EQ(platform::graphemeCount(exact), 24000u);
    (void)generator.generateTitle(exact, "Meeting", {});
    EXPECT_EQ(llm->calls.back().transcript, exact);

    const std::string head = titleWords(12) + " " + std::string(12000 - 60, 'h');
    const std::string longer = head + "x" + std::string(12000, 't');
    ASSERT_EQ(platform::graphemeCount(longer), 24001u);
    (void)generator.generateTitle(longer, "Meeting", {});
    EXPECT_EQ(llm->calls.back().transcript, head + "\n\n[...]\n\n" + std::string(12000, 't'));
}

TEST_F(MeetingTitleGeneratorTest, AcceptsOnlyTopicTitles) {
    const struct {
        std::string answer;
        std::optional<std::string> title;
    } cases[] = {
        {"- \u201CQuarterly Budget Review.\u201D", "Quarterly Budget Review"},
        {"1. Quarterly budget review", "Quarterly budget review"},
        {"\n  \"'Launch plan'\"  \n\n", "Launch plan"},
        {"Launch plan\nSecond line", std::nullopt},
        {"NO_TITLE", std::nullopt},
        {"No title", std::nullopt},
        {"Meeting Notes", std::nullopt},
        {"Summary", std::nullopt},
        {"Roadmap planning 2025", std::nullopt},
        {"Standup at 9:30", std::nullopt},
        {"Review of 3/14/25", std::nullopt},
        {"Not enough context here", std::nullopt},
        {std::string(35, 'a') + " " + std::string(35, 'b'), std::nullopt},
        {std::string(34, 'a') + " " + std::string(35, 'b'), std::string(34, 'a') + " " + std::string(35, 'b')},
        {"one two three four five six seven eight nine", std::nullopt},
        {"one two three four five six seven eight", "one two three four five six seven eight"},
    };
    for (const auto& c : cases) {
        llm->answer = [&c](std::stop_token) { return c.answer; };
        logs.clear();
        EXPECT_EQ(generator.generateTitle(transcript, "Meeting", {}), c.title) << c.answer;
        const auto messages = logs.messages();
        if (c.title) {
            EXPECT_TRUE(messages.empty()) << c.answer;
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{"meeting_title_generation_rejected reason=invalid_response"})
                << c.answer;
        }
    }
}

TEST_F(MeetingTitleGeneratorTest, FailuresGiveNoneAndCancellationPassesThrough) {
    llm->answer = [](std::stop_token) -> std::string { throw LLMError(LLMError::Kind::rateLimited); };
    EXPECT_EQ(generator.generateTitle(transcript, "Meeting", {}), std::nullopt);
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, platform::LogLevel::error);
    EXPECT_EQ(records[0].message, "meeting_title_generation_failed error_type=LLMError.rateLimited");

    llm->answer = [](std::stop_token stop) -> std::string {
        if (stop.stop_requested()) throw CancellationError();
        return "Budget review";
    };
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW((void)generator.generateTitle(transcript, "Meeting", source.get_token()), CancellationError);
}

}  // namespace
}  // namespace tolvane
