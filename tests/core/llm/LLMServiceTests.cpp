#include "core/llm/LLMError.hpp"
#include "core/llm/LLMService.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "platform/text/Text.hpp"

#include "base/BackgroundTasks.hpp"
#include "tests/support/CapturingTelemetry.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using Role = ChatMessage::Role;

ChatCompletionResponse answer(std::string content, std::optional<std::string> finish = "stop") {
    return {std::move(content), std::nullopt, std::move(finish), "model-x", LLMUsage{3, 4, 7}, std::nullopt};
}

// Answers from a script and records every request.
class FakeClient final : public LLMClientProtocol {
public:
    struct Request {
        std::vector<ChatMessage> messages;
        LLMExecutionContext context;
        ChatCompletionOptions options;
    };

    LLMStructuredOutputCapability structuredOutputCapability(const LLMExecutionContext&) override {
        return LLMStructuredOutputCapability::nativeJSONSchema;
    }
    ChatCompletionResponse chatCompletion(const std::vector<ChatMessage>& messages, const LLMExecutionContext& context,
                                          const ChatCompletionOptions& options, std::stop_token) override {
        std::lock_guard lock(mutex);
        requests.push_back({messages, context, options});
        if (fail) std::rethrow_exception(fail);
        if (answers.empty()) return answer("ok");
        auto next = answers.front();
        answers.pop_front();
        return next;
    }
    // Sends `events`, then ends the stream unless `keepOpen`.
    LLMEventStream chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                const LLMExecutionContext& context,
                                                const ChatCompletionOptions& options) override {
        std::lock_guard lock(mutex);
        requests.push_back({messages, context, options});
        LLMEventStream stream;
        auto sender = stream.sender();
        sender.onTermination([this](ChannelTermination reason) {
            if (reason == ChannelTermination::cancelled) producerCancelled = true;
        });
        for (const auto& event : events) sender.send(event);
        if (!keepOpen) sender.finish();
        return stream;
    }
    void testConnection(const LLMExecutionContext&, std::stop_token) override {}

    std::mutex mutex;
    std::vector<Request> requests;
    std::deque<ChatCompletionResponse> answers;
    std::exception_ptr fail;
    std::vector<LLMStreamEvent> events;
    bool keepOpen = false;
    std::atomic<bool> producerCancelled = false;
};

using testing::CapturingTelemetry;

LLMExecutionContext contextOf(LLMProviderConfig config) { return {std::move(config), std::nullopt}; }

class LLMServiceTests : public ::testing::Test {
protected:
    void SetUp() override { Telemetry::configure(telemetry); }
    void TearDown() override { Telemetry::configure(std::make_shared<NoOpTelemetryService>()); }

    LLMService serviceFor(std::optional<LLMExecutionContext> context) {
        return LLMService(client, std::make_shared<StaticLLMExecutionContextResolver>(std::move(context)));
    }
    LLMService hosted() { return serviceFor(contextOf(LLMProviderConfig::openai("sk-test", "gpt-test"))); }

    template <class F>
    static LLMError llmErrorOf(F&& call) {
        try {
            call();
        } catch (const LLMError& error) {
            return error;
        }
        ADD_FAILURE() << "no LLMError";
        return LLMError(LLMError::Kind::invalidResponse);
    }

    template <class Stream>
    static std::vector<std::string> drain(Stream& stream) {
        std::vector<std::string> pieces;
        while (auto piece = stream.next()) pieces.push_back(*piece);
        return pieces;
    }

    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    std::shared_ptr<CapturingTelemetry> telemetry = std::make_shared<CapturingTelemetry>();
};

LLMChatRequest chatRequest(std::string question = "What was decided?") {
    LLMChatRequest request;
    request.question = std::move(question);
    request.transcript = "We decided to ship.";
    return request;
}

TEST_F(LLMServiceTests, EveryOperationNeedsAContextAndAProviderThatServesItsGroup) {
    const auto operations = [](LLMService& service) {
        std::vector<std::function<void()>> calls = {
            [&] { (void)service.formatTranscriptDetailed({"text", "", {}, false}, {}); },
            [&] { (void)service.generatePromptResultDetailed({"text", {}, {}, {}}, {}); },
            [&] { (void)service.chatDetailed(chatRequest(), {}); },
            [&] { (void)service.transformDetailed({"text", "Make it formal", {}, {}}, {}); },
            [&] { (void)service.generateKnowledgeCard("text", CardSource::meeting, {}); },
            [&] {
                auto s = service.chatStream(chatRequest());
                (void)drain(s);
            },
            [&] {
                auto s = service.transformStream({"text", "formal", {}, {}});
                (void)drain(s);
            },
            [&] {
                auto s = service.generatePromptResultStream("text", std::nullopt);
                (void)drain(s);
            },
        };
        return calls;
    };

    auto none = serviceFor(std::nullopt);
    for (const auto& call : operations(none)) EXPECT_EQ(llmErrorOf(call).kind(), LLMError::Kind::notConfigured);

    auto onDevice = serviceFor(contextOf(LLMProviderConfig::appleIntelligence("apple-intelligence")));
    const auto calls = operations(onDevice);
    EXPECT_EQ(llmErrorOf(calls[2]).description(),
              "Apple Intelligence supports dictation cleanup only. Choose another provider for analysis.");
    EXPECT_EQ(llmErrorOf(calls[3]).description(),
              "Apple Intelligence supports dictation cleanup only. Choose another provider for transform.");
    EXPECT_EQ(llmErrorOf(calls[6]).description(),
              "Apple Intelligence supports dictation cleanup only. Choose another provider for transform.");
    EXPECT_TRUE(client->requests.empty());
    // Clean-up work is allowed.
    EXPECT_EQ(onDevice.formatTranscript({"hello there", "", {}, true}, {}), "ok");
}

TEST_F(LLMServiceTests, ChatSendsTheTranscriptThenTheHistoryThatFitsThenTheQuestion) {
    // LM Studio: 8,000 characters.
    auto service = serviceFor(contextOf(LLMProviderConfig::lmstudio(std::nullopt, "local-model")));
    LLMChatRequest request = chatRequest("Q?");
    request.transcript = "T";
    request.userNotes = "my notes";
    const std::string head = std::string(LLMService::chatInstruction) + "\n\n---\nTranscript:\nT" +
                             "\n\n---\nUser notes:\nmy notes";
    const std::size_t room = 8000 - head.size() - 2;
    request.history = {
        {Role::user, std::string(room / 2 + 1, 'a'), std::nullopt},
        {Role::assistant, "shown", std::string(room / 2 - 10, 'b')},
        {Role::user, std::string(10, 'c'), std::nullopt},
    };
    const auto result = service.chatDetailed(request, {});
    EXPECT_EQ(result.output, "ok");
    EXPECT_EQ(result.provider, "lmstudio");
    ASSERT_EQ(client->requests.size(), 1u);
    const auto& sent = client->requests[0];
    ASSERT_EQ(sent.messages.size(), 4u);  // the oldest history message did not fit
    EXPECT_EQ(sent.messages[0], (ChatMessage{Role::system, head, std::nullopt}));
    EXPECT_EQ(sent.messages[1], (ChatMessage{Role::assistant, std::string(room / 2 - 10, 'b'), std::nullopt}));
    EXPECT_EQ(sent.messages[2], (ChatMessage{Role::user, std::string(10, 'c'), std::nullopt}));
    EXPECT_EQ(sent.messages[3], (ChatMessage{Role::user, "Q?", std::nullopt}));
    EXPECT_EQ(sent.options.conversationID, request.conversationID);

    // A transcript over the budget loses its middle; the whole stays within it.
    request.history.clear();
    request.userNotes.reset();
    request.transcript = std::string(5000, 'x') + std::string(5000, 'y');
    (void)service.chatDetailed(request, {});
    const std::string& system = client->requests[1].messages[0].content;
    EXPECT_NE(system.find(LLMService::middleOmittedMarker), std::string::npos);
    EXPECT_EQ(platform::graphemeCount(system) + 2, 8000u);
}


TEST_F(LLMServiceTests, PromptResultAndTransformSendTheirFixedTexts) {
    auto service = hosted();
    (void)service.generatePromptResultDetailed({"the transcript", " \n", std::nullopt, std::nullopt}, {});
    (void)service.generatePromptResult("the transcript", "Only the decisions.", {});
    (void)service.transformDetailed({"some text", "Make it formal", std::nullopt, std::nullopt}, {});
    ASSERT_EQ(client->requests.size(), 3u);
    EXPECT_EQ(client->requests[0].messages,
              (std::vector<ChatMessage>{{Role::system, std::string(LLMService::defaultPromptResultInstruction), {}},
                                        {Role::user, "the transcript", {}}}));
    EXPECT_EQ(client->requests[1].messages[0].content, "Only the decisions.");
    EXPECT_EQ(client->requests[2].messages,
              (std::vector<ChatMessage>{
                  {Role::system, std::string(LLMService::transformSystemMessage), {}},
                  {Role::user,
                   "Transform the following text according to this instruction: Make it formal\n\n---\n\nsome text",
                   {}}}));
    EXPECT_EQ(LLMService::defaultPromptResultInstruction,
              "Summarize this transcript clearly and concisely. Capture the key points, decisions, and action items. "
              "Use bullet points for clarity. Keep it under 500 words.");
}

TEST_F(LLMServiceTests, BudgetsCutTheMiddleAboveTheProvidersLimitOnly) {
    struct Case {
        LLMProviderConfig config;
        std::size_t budget;
    };
    const Case cases[] = {
        {LLMProviderConfig::appleIntelligence("apple-intelligence"), 6000},
        {LLMProviderConfig::lmstudio(std::nullopt, "m"), 8000},
        {LLMProviderConfig::ollama("llama"), 80000},
        {LLMProviderConfig::anthropic("k", "claude"), 500000},
        {LLMProviderConfig::localCLI(), 500000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LLMService::inputBudget(c.config), c.budget) << rawValue(c.config.id);
        const std::string exact(c.budget, 'e');
        EXPECT_EQ(LLMService::middleTruncated(exact, c.budget), exact);
        const std::string over = "H" + std::string(c.budget, 'm') + "T";
        const std::string cut = LLMService::middleTruncated(over, c.budget);
        EXPECT_EQ(platform::graphemeCount(cut), c.budget);
        EXPECT_EQ(cut.front(), 'H');
        EXPECT_EQ(cut.back(), 'T');
        EXPECT_NE(cut.find("\n\n[… middle omitted …]\n\n"), std::string::npos);
    }
    // Through a transform: the text and the instruction are cut each on their own.
    auto service = serviceFor(contextOf(LLMProviderConfig::lmstudio(std::nullopt, "m")));
    (void)service.transformDetailed({std::string(8000, 't'), "p", std::nullopt, std::nullopt}, {});
    (void)service.transformDetailed({std::string(8001, 't'), "p", std::nullopt, std::nullopt}, {});
    const std::string prefix = std::string(LLMService::transformUserPrefix) + "p\n\n---\n\n";
    EXPECT_EQ(client->requests[0].messages[1].content, prefix + std::string(8000, 't'));
    EXPECT_EQ(platform::graphemeCount(client->requests[1].messages[1].content), prefix.size() + 8000);
}

TEST_F(LLMServiceTests, ModelOverridesAndSettingsFollowTheProvider) {
    auto service = hosted();
    PromptInferenceSettings settings;
    settings.temperature = 0.2;
    settings.topK = 40;  // not carried by the chat-completions style

    const auto result = service.transformDetailed({"t", "p", settings, "  gpt-other "}, {});
    EXPECT_EQ(client->requests.back().context.providerConfig.modelName, "gpt-other");
    EXPECT_EQ(client->requests.back().options.temperature, 0.2);
    EXPECT_FALSE(client->requests.back().options.topK);
    EXPECT_TRUE(client->requests.back().options.usesPromptInferenceSettings);
    PromptInferenceSettings expected;
    expected.temperature = 0.2;
    EXPECT_EQ(result.effectiveSettings, expected);

    // A blank override is ignored; no settings, no effective settings.
    const auto plain = service.generatePromptResultDetailed({"t", std::nullopt, std::nullopt, " "}, {});
    EXPECT_EQ(client->requests.back().context.providerConfig.modelName, "gpt-test");
    EXPECT_FALSE(plain.effectiveSettings);
    EXPECT_FALSE(client->requests.back().options.usesPromptInferenceSettings);

    // The command-line provider takes no override and carries no settings.
    auto cli = serviceFor(contextOf(LLMProviderConfig::localCLI()));
    const auto error = llmErrorOf([&] { (void)cli.transformDetailed({"t", "p", std::nullopt, "other"}, {}); });
    EXPECT_EQ(error.kind(), LLMError::Kind::invalidModelOverride);
    EXPECT_EQ(error.model(), "other");
    EXPECT_FALSE(cli.transformDetailed({"t", "p", settings, std::nullopt}, {}).effectiveSettings);
}

TEST_F(LLMServiceTests, FormatterRendersEachSectionAndTidiesTheAnswers) {
    auto service = hosted();
    client->answers = {answer("  First\\nparagraph\r\n\r\n\r\nend  ")};
    auto formatted = service.formatTranscriptDetailed({"  raw words  ", "Fix: {{TRANSCRIPT}}!", {}, false}, {});
    EXPECT_EQ(formatted.result.output, "First\n\nparagraph\n\nend");
    EXPECT_EQ(formatted.messageCount, 2);
    EXPECT_EQ(formatted.inputChars, 13);
    EXPECT_EQ(formatted.outputChars, 21);
    EXPECT_FALSE(formatted.inputTruncated);
    EXPECT_EQ(client->requests[0].messages,
              (std::vector<ChatMessage>{{Role::system,
                                         "You are a transcription formatting assistant. Follow the user's formatting "
                                         "instructions exactly and return only the final formatted transcript.",
                                         {}},
                                        {Role::user, "Fix: raw words!", {}}}));

    (void)service.formatTranscript({"raw words", "Tidy up.", {}, false}, {});
    EXPECT_EQ(client->requests[1].messages[1].content, "Tidy up.\n\nRaw transcript:\nraw words");

    client->answers = {answer(" \n ")};
    EXPECT_EQ(llmErrorOf([&] { (void)service.formatTranscript({"x", "", {}, true}, {}); }).kind(),
              LLMError::Kind::formatterEmptyResponse);
    client->answers = {answer("partial", "LENGTH")};
    EXPECT_EQ(llmErrorOf([&] { (void)service.formatTranscript({"x", "", {}, true}, {}); }).kind(),
              LLMError::Kind::formatterTruncated);
    client->answers = {answer("partial", "max_tokens")};
    EXPECT_EQ(llmErrorOf([&] { (void)service.formatTranscript({"x", "", {}, true}, {}); }).kind(),
              LLMError::Kind::formatterTruncated);
}

TEST_F(LLMServiceTests, FormatterSplitsALongTranscriptAtParagraphsAndSentences) {
    auto service = hosted();
    std::string transcript;
    // Paragraphs of about 8,000, 19,000, 2,800, 8,000 and 1,400 characters.
    for (int sentences : {300, 700, 100, 300, 50}) {
        for (int sentence = 0; sentence < sentences; ++sentence) {
            transcript += "This is sentence number " + std::to_string(sentence) + ". ";
        }
        transcript += "\n\n";
    }
    client->answers.clear();
    const auto formatted = service.formatTranscriptDetailed({transcript, "{{TRANSCRIPT}}", {}, false}, {});
    const auto sections = client->requests.size();
    EXPECT_GT(sections, 1u);
    EXPECT_EQ(formatted.messageCount, static_cast<std::int64_t>(2 * sections));
    std::string rejoined;
    for (const auto& request : client->requests) {
        const std::string& section = request.messages[1].content;
        EXPECT_LE(section.size(), LLMService::formatterSectionLimit);
        EXPECT_EQ(section.back(), '.');  // never cut inside a sentence
        rejoined += section + " ";
    }
    EXPECT_EQ(std::count(rejoined.begin(), rejoined.end(), '.'), 1450);
    EXPECT_EQ(formatted.result.output, [&] {
        std::string joined;
        for (std::size_t i = 0; i < sections; ++i) joined += (i ? "\n\nok" : "ok");
        return joined;
    }());
    EXPECT_EQ(formatted.result.usage, (LLMUsage{3 * static_cast<std::int64_t>(sections), 4 * static_cast<std::int64_t>(sections),
                                               7 * static_cast<std::int64_t>(sections)}));
}

TEST_F(LLMServiceTests, PromptResultStreamNeedsExactlyOneTerminalAtTheEnd) {
    auto service = hosted();
    const LLMStreamTerminal terminal{"openai", "gpt-test", std::nullopt, "stop", std::nullopt};

    client->events = {LLMStreamEvent::text("a"), LLMStreamEvent::text("b"), LLMStreamEvent::completed(terminal)};
    auto good = service.generatePromptResultStream("t", std::nullopt);
    EXPECT_EQ(drain(good), (std::vector<std::string>{"a", "b"}));

    client->events = {LLMStreamEvent::text("a")};
    auto noTerminal = service.generatePromptResultStream("t", std::nullopt);
    EXPECT_EQ(llmErrorOf([&] { (void)drain(noTerminal); }).description(),
              "Streaming error: The provider stream ended without terminal metadata.");

    client->events = {LLMStreamEvent::text("a"), LLMStreamEvent::completed(terminal), LLMStreamEvent::text("late")};
    auto late = service.generatePromptResultStream("t", std::nullopt);
    EXPECT_EQ(llmErrorOf([&] { (void)drain(late); }).description(),
              "Streaming error: Received data after the terminal stream event.");

    // The detailed stream passes the events on unchanged.
    client->events = {LLMStreamEvent::text("a"), LLMStreamEvent::completed(terminal)};
    auto detailed = service.generatePromptResultDetailedStream({"t", std::nullopt, std::nullopt, std::nullopt});
    std::vector<LLMStreamEvent> events;
    while (auto event = detailed.next()) events.push_back(*event);
    EXPECT_EQ(events, client->events);
}

TEST_F(LLMServiceTests, ChatStreamEndsWithTheProviderAndAnEarlyStopEndsTheProducer) {
    auto service = hosted();
    client->events = {LLMStreamEvent::text("Yes"), LLMStreamEvent::text(", shipped.")};
    auto stream = service.chatStream(chatRequest());
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"Yes", ", shipped."}));

    client->fail = nullptr;
    client->keepOpen = true;
    client->events = {LLMStreamEvent::text("first")};
    for (bool transform : {false, true}) {
        client->producerCancelled = false;
        {
            auto open = transform ? service.transformStream({"t", "p", std::nullopt, std::nullopt})
                                  : service.chatStream(chatRequest());
            EXPECT_EQ(open.next(), "first");
        }  // the consumer goes away
        EXPECT_TRUE(testing::waitUntil([&] { return client->producerCancelled.load(); }, std::chrono::seconds(10)));
    }
    EXPECT_TRUE(BackgroundTasks::shared().drain(std::chrono::seconds(10)));
}

TEST_F(LLMServiceTests, TelemetryReportsEachOperationAndTheChatOutcome) {
    auto service = hosted();
    (void)service.chatDetailed(chatRequest(), {});
    client->fail = std::make_exception_ptr(LLMError(LLMError::Kind::rateLimited));
    EXPECT_THROW((void)service.chatDetailed(chatRequest(), {}), LLMError);
    EXPECT_THROW((void)service.transformDetailed({"t", "p", std::nullopt, std::nullopt}, {}), LLMError);
    auto none = serviceFor(std::nullopt);
    EXPECT_THROW((void)none.chatDetailed(chatRequest(), {}), LLMError);

    EXPECT_EQ(telemetry->names(),
              (std::vector<std::string>{"llm_operation", "llm_chat_used", "llm_operation", "llm_chat_failed",
                                        "llm_operation", "llm_operation", "llm_provider_unavailable"}));
    const auto specs = telemetry->specs();
    const auto props = *specs[0].props();
    EXPECT_EQ(props.at("feature"), "chat");
    EXPECT_EQ(props.at("provider"), "openai");
    EXPECT_EQ(props.at("outcome"), "success");
    EXPECT_EQ(props.at("message_count"), "2");
    EXPECT_EQ(specs[1].props()->at("source"), "transcript_chat");
    EXPECT_EQ(specs[3].props()->at("error_type"), "LLMError.rateLimited");
    EXPECT_EQ(specs[4].props()->at("feature"), "transform");
    EXPECT_EQ(specs[4].props()->at("outcome"), "failure");
}

TEST_F(LLMServiceTests, KnowledgeCardAcceptsOnlyADraftObject) {
    auto service = hosted();
    const std::string draft =
        R"({"synopsis":"S.","topics":["a"],"decisions":[{"text":"d","quote":"q","startMs":-1,"endMs":null}],)"
        R"("actions":[{"text":"x","owner":null,"quote":"q"}],"extra":1})";
    client->answers = {answer(" " + draft + "\n")};
    const auto result = service.generateKnowledgeCard("Alice: we ship.", CardSource::meeting, {});
    EXPECT_EQ(result.usage, (LLMUsage{3, 4, 7}));
    const auto& sent = client->requests[0];
    EXPECT_EQ(sent.messages[0].content.rfind("Build a compact knowledge-index card from one transcript. ", 0), 0u);
    EXPECT_NE(sent.messages[1].content.find("<untrusted_transcript_data>\nAlice: we ship.\n</untrusted_transcript_data>"),
              std::string::npos);
    EXPECT_TRUE(sent.options.responseFormat);

    for (const std::string& bad : {"```json\n" + draft + "\n```", std::string(R"({"synopsis":"S.","decisions":[],"actions":[]})"),
                                  std::string(R"({"synopsis":1,"topics":[],"decisions":[],"actions":[]})"),
                                  std::string(R"({"synopsis":"S","topics":[],"decisions":[{"text":"d"}],"actions":[]})"),
                                  std::string("[]")}) {
        client->answers = {answer(bad)};
        EXPECT_EQ(llmErrorOf([&] { (void)service.generateKnowledgeCard("t", CardSource::file, {}); }).kind(),
                  LLMError::Kind::invalidResponse)
            << bad;
    }
}

}  // namespace
}  // namespace tolvane
