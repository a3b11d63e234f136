#include "core/ask/AskModelBridge.hpp"

#include "ScriptedAskClient.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::testing {
namespace {

using AgentKind = AskAgentError::Kind;

const std::string askSearchExample =
    R"({"kind":"tool","toolName":"search","query":"budget","sourceID":"","start":0,"limit":8})";
const std::string askFinalExample = R"({"kind":"final","toolName":"","query":"","sourceID":"","start":0,"limit":0})";

LLMExecutionContext askContext(LLMProviderID provider = LLMProviderID::openai) {
    LLMExecutionContext context;
    context.providerConfig.id = provider;
    context.providerConfig.modelName = "model";
    return context;
}

const std::vector<ChatMessage> askQuestion{{ChatMessage::Role::user, "What about the budget?", std::nullopt}};

// The error `call` fails with.
AskAgentError askFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const AskAgentError& error) {
        return error;
    }
    ADD_FAILURE() << "the call did not fail with AskAgentError";
    return AskAgentError::failed("none");
}

std::string askRepeated(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Replaces the first occurrence of `from` in the search example.
std::string askVariant(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(AskModelBridgeTests, SearchExampleGivesItsArguments) {
    ScriptedAskClient client;
    client.responses = {ScriptedAskClient::answer(askSearchExample)};
    const auto action = AskModelBridge::decide(askQuestion, client, askContext());
    EXPECT_EQ(action.kind, "tool");
    EXPECT_EQ(action.toolName, "search");
    ASSERT_TRUE(action.arguments);
    EXPECT_EQ(AskModelBridge::encodedArguments(*action.arguments), R"({"limit":8,"query":"budget"})");

    ASSERT_EQ(client.requests.size(), 1U);
    const auto& request = client.requests[0];
    ASSERT_EQ(request.messages.size(), 2U);
    EXPECT_EQ(request.messages[0].role, ChatMessage::Role::system);
    EXPECT_EQ(request.messages[0].content, AskModelBridge::instructionText());
    EXPECT_EQ(request.messages[1], askQuestion[0]);
    EXPECT_EQ(request.options.temperature, 0.0);
    EXPECT_EQ(request.options.maxTokens, 400);
    EXPECT_EQ(request.options.responseFormat, AskModelBridge::responseFormat());
    EXPECT_EQ(request.options.responseFormat->name, "ask_action");
    EXPECT_EQ(client.capabilityQueries, 1);

    // The instruction ends with its last example; the re-prompt has its fixed length.
    EXPECT_TRUE(AskModelBridge::instructionText().ends_with(askFinalExample));
    EXPECT_EQ(std::count(AskModelBridge::instructionText().begin(), AskModelBridge::instructionText().end(), '\n'), 25);
    EXPECT_EQ(AskModelBridge::repromptText().size(), 309U);

    ScriptedAskClient final;
    final.responses = {ScriptedAskClient::answer(askFinalExample)};
    EXPECT_EQ(AskModelBridge::decide(askQuestion, final, askContext()),
              (AskModelBridge::Action{"final", std::nullopt, std::nullopt}));
}

TEST(AskModelBridgeTests, OneRepromptWithTheReasonThenInvalidAction) {
    const std::string bad = askVariant(askSearchExample, "\"limit\":8", "\"limit\":13");
    ScriptedAskClient client;
    client.responses = {ScriptedAskClient::answer(bad), ScriptedAskClient::answer(bad),
                        ScriptedAskClient::answer(askSearchExample)};
    const auto error = askFailure([&] { (void)AskModelBridge::decide(askQuestion, client, askContext()); });
    EXPECT_EQ(error.kind(), AgentKind::invalidModelAction);
    EXPECT_EQ(error.description(),
              "The selected model could not choose a valid Ask action. Try another model or ask again.");
    ASSERT_EQ(client.requests.size(), 2U);
    const std::string& system = client.requests[1].messages[0].content;
    EXPECT_EQ(system, AskModelBridge::instructionText() + AskModelBridge::repromptText() +
                          "search needs a nonblank query of at most 500 characters, optional nonblank sourceID, start "
                          "0...1000000, and limit 1...12 (or 0 for the default). sourceID must be at most 1024 "
                          "characters.");
    EXPECT_EQ(std::vector(client.requests[1].messages.begin() + 1, client.requests[1].messages.end()), askQuestion);

    // A good second answer is taken.
    ScriptedAskClient recovering;
    recovering.responses = {ScriptedAskClient::answer("```json\n" + askSearchExample + "\n```"),
                            ScriptedAskClient::answer(askSearchExample)};
    EXPECT_EQ(AskModelBridge::decide(askQuestion, recovering, askContext()).toolName, "search");
    EXPECT_EQ(recovering.capabilityQueries, 1);
    EXPECT_EQ(recovering.requests[1].options.responseFormat, AskModelBridge::responseFormat());
}

TEST(AskModelBridgeTests, StrictParseRefusesWhatItShould) {
    const std::string fields = "Return exactly the six required fields; kind, toolName, query, and sourceID must be strings.";
    const std::string integers = "start and limit must be integers, not strings, booleans, fractions, or null.";
    const std::string finalRule =
        "For final, toolName, query, and sourceID must be empty strings; start and limit must be 0.";
    const std::string read = "read needs a nonblank sourceID from the selected recordings, start 0...1000000, and limit "
                             "1...12. sourceID must be at most 1024 characters.";
    const std::string search = "search needs a nonblank query of at most 500 characters, optional nonblank sourceID, "
                               "start 0...1000000, and limit 1...12 (or 0 for the default). sourceID must be at most "
                               "1024 characters.";
    const std::string readExample =
        R"({"kind":"tool","toolName":"read","query":"","sourceID":"S1","start":0,"limit":5})";
    struct Case {
        std::string response;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"```json\n" + askSearchExample + "\n```", fields},
        {askVariant(askSearchExample, "{", R"({"extra":1,)"), fields},
        {askVariant(askSearchExample, "\"start\":0", "\"start\":\"0\""), integers},
        {askVariant(askSearchExample, "\"start\":0", "\"start\":0.5"), integers},
        {askVariant(askSearchExample, "\"start\":0", "\"start\":true"), integers},
        {askVariant(askSearchExample, "\"limit\":8", "\"limit\":null"), integers},
        {askVariant(askSearchExample, "\"kind\":\"tool\"", "\"kind\":\"search\""),
         "kind must be tool or final, not a tool name."},
        {askVariant(askSearchExample, "\"toolName\":\"search\"", "\"toolName\":\"\""),
         "toolName must be list_sources, search, read, or get_summary when kind is tool."},
        {askVariant(askFinalExample, "\"limit\":0", "\"limit\":1"), finalRule},
        {askVariant(askFinalExample, "\"query\":\"\"", "\"query\":\" \""), finalRule},
        {askVariant(readExample, "\"limit\":5", "\"limit\":0"), read},
        {askVariant(readExample, "\"start\":0", "\"start\":1000001"), read},
        {askVariant(readExample, "\"sourceID\":\"S1\"", "\"sourceID\":\"  \""), read},
        {askVariant(askSearchExample, "\"query\":\"budget\"", "\"query\":\"   \""), search},
        {askVariant(askSearchExample, "\"query\":\"budget\"", "\"query\":\"" + std::string(501, 'q') + "\""), search},
        {askVariant(askSearchExample, "\"sourceID\":\"\"", "\"sourceID\":\" \""), search},
        {askVariant(askSearchExample, "\"query\":\"budget\"", "\"query\":\"" + std::string(8'200, 'q') + "\""), fields},
        {askVariant(askSearchExample, "\"sourceID\":\"\"", "\"sourceID\":\"" + askRepeated("👍🏽", 600) + "\""),
         "Tool arguments must fit within 4096 UTF-8 JSON bytes; shorten text arguments."},
    };
    for (const auto& c : cases) {
        ScriptedAskClient client;
        client.responses = {ScriptedAskClient::answer(c.response), ScriptedAskClient::answer(askFinalExample)};
        EXPECT_EQ(AskModelBridge::decide(askQuestion, client, askContext()).kind, "final") << c.response;
        ASSERT_EQ(client.requests.size(), 2U) << c.response;
        const std::string& system = client.requests[1].messages[0].content;
        EXPECT_TRUE(system.ends_with("\n" + c.reason)) << c.response << "\n" << system.substr(system.rfind('\n'));
    }

    struct Accepted {
        std::string response;
        std::string arguments;
    };
    const std::vector<Accepted> accepted{
        {askVariant(askSearchExample, "\"start\":0", "\"start\":1000000"),
         R"({"limit":8,"query":"budget","start":1000000})"},
        {askVariant(askSearchExample, "\"limit\":8", "\"limit\":1e1"), R"({"limit":10,"query":"budget"})"},
        {askVariant(askSearchExample, "\"limit\":8", "\"limit\":0"), R"({"query":"budget"})"},
        {askVariant(askSearchExample, "\"query\":\"budget\"", "\"query\":\"" + std::string(500, 'q') + "\""),
         R"({"limit":8,"query":")" + std::string(500, 'q') + R"("})"},
        {readExample, R"({"limit":5,"sourceID":"S1","start":0})"},
        {R"( {"kind":"tool","toolName":"list_sources","query":"x","sourceID":"y","start":3,"limit":4} )", "{}"},
        {R"({"kind":"tool","toolName":"get_summary","query":"x","sourceID":"a/b","start":3,"limit":4})",
         R"({"sourceID":"a\/b"})"},
    };
    for (const auto& a : accepted) {
        ScriptedAskClient client;
        client.responses = {ScriptedAskClient::answer(a.response)};
        const auto action = AskModelBridge::decide(askQuestion, client, askContext());
        ASSERT_TRUE(action.arguments) << a.response;
        EXPECT_EQ(AskModelBridge::encodedArguments(*action.arguments), a.arguments) << a.response;
    }
}

TEST(AskModelBridgeTests, FinishReasonsAndResponseFormat) {
    ScriptedAskClient cut;
    cut.responses = {ScriptedAskClient::answer(askSearchExample, "length"), ScriptedAskClient::answer(askSearchExample)};
    const auto error = askFailure([&] { (void)AskModelBridge::decide(askQuestion, cut, askContext()); });
    EXPECT_EQ(error.kind(), AgentKind::budgetExceeded);
    EXPECT_EQ(error.description(), "Ask action ended before a complete model response");
    EXPECT_EQ(cut.requests.size(), 1U);

    for (const std::optional<std::string>& reason : {std::optional<std::string>("STOP"), std::optional<std::string>()}) {
        ScriptedAskClient client;
        client.capability = LLMStructuredOutputCapability::promptEmbeddedJSONSchema;
        client.responses = {ScriptedAskClient::answer(askSearchExample, reason)};
        EXPECT_EQ(AskModelBridge::decide(askQuestion, client, askContext()).toolName, "search");
        EXPECT_EQ(client.requests[0].options.responseFormat, std::nullopt);
    }

    for (const std::optional<std::string>& reason : {std::optional<std::string>(), std::optional<std::string>(" \n")}) {
        ScriptedAskClient local;
        local.responses = {ScriptedAskClient::answer(askSearchExample, reason)};
        const auto localError = askFailure(
            [&] { (void)AskModelBridge::decide(askQuestion, local, askContext(LLMProviderID::inProcessLocal)); });
        EXPECT_EQ(localError.kind(), AgentKind::unverifiedLocalCompletion);
        EXPECT_EQ(localError.description(), "The local model did not confirm that generation finished. This answer is "
                                            "incomplete. Choose another provider for Ask.");
    }

    ScriptedAskClient cancelled;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)AskModelBridge::decide(askQuestion, cancelled, askContext(), stop.get_token()), CancellationError);
    EXPECT_TRUE(cancelled.requests.empty());
}

class AskFinalStreamTest : public ::testing::Test {
protected:
    // The error of a final stream of `events`, with the delivered pieces.
    std::optional<AskAgentError> run(std::vector<LLMStreamEvent> events, LLMProviderID provider = LLMProviderID::openai) {
        client.streamEvents = std::move(events);
        try {
            AskModelBridge::streamFinal(askQuestion, client, askContext(provider),
                                        [&](const std::string& piece) { delivered.push_back(piece); });
        } catch (const AskAgentError& error) {
            return error;
        }
        return std::nullopt;
    }

    ScriptedAskClient client;
    std::vector<std::string> delivered;
};

TEST_F(AskFinalStreamTest, DeliversACompletedAnswer) {
    EXPECT_EQ(run({LLMStreamEvent::text("The budget "), LLMStreamEvent::text("grew [E1]."),
                   ScriptedAskClient::completion("end_turn")}),
              std::nullopt);
    EXPECT_EQ(delivered, (std::vector<std::string>{"The budget ", "grew [E1]."}));
    const auto& request = client.requests.at(0);
    EXPECT_EQ(request.messages[0].content, AskModelBridge::finalInstructionText());
    EXPECT_EQ(request.options.temperature, 0.3);
    EXPECT_EQ(request.options.maxTokens, 4'096);
    EXPECT_EQ(request.options.responseFormat, std::nullopt);

    ScriptedAskClient apple;
    apple.streamEvents = {LLMStreamEvent::text("x"), ScriptedAskClient::completion(std::nullopt)};
    AskModelBridge::streamFinal(askQuestion, apple, askContext(LLMProviderID::appleIntelligence), [](const auto&) {});
    EXPECT_EQ(apple.requests.at(0).options.maxTokens, 3'428);
}

TEST_F(AskFinalStreamTest, RefusesIncompleteAnswers) {
    const std::string ended = "Model answer ended without a complete response";
    struct Case {
        std::vector<LLMStreamEvent> events;
        std::string description;
    };
    const std::vector<Case> cases{
        {{LLMStreamEvent::text("partial")}, ended},
        {{ScriptedAskClient::completion("stop")}, ended},
        {{LLMStreamEvent::text("a"), ScriptedAskClient::completion("stop"), LLMStreamEvent::text("b")},
         "Model emitted content after completion"},
        {{LLMStreamEvent::text("a"), ScriptedAskClient::completion("stop"), ScriptedAskClient::completion("stop")},
         "Model emitted content after completion"},
        {{LLMStreamEvent::text("a"), ScriptedAskClient::completion("max_tokens")},
         "Ask answer ended before a complete model response"},
    };
    for (const auto& c : cases) {
        client = ScriptedAskClient();
        const auto error = run(c.events);
        ASSERT_TRUE(error) << c.description;
        EXPECT_EQ(error->description(), c.description);
    }
    client = ScriptedAskClient();
    const auto local = run({LLMStreamEvent::text("a"), ScriptedAskClient::completion(std::nullopt)},
                           LLMProviderID::inProcessLocal);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->kind(), AgentKind::unverifiedLocalCompletion);
}

TEST_F(AskFinalStreamTest, AnswerLengthIsBounded) {
    std::vector<LLMStreamEvent> exact;
    for (int i = 0; i < 8; ++i) exact.push_back(LLMStreamEvent::text(std::string(10'000, 'a')));
    exact.push_back(ScriptedAskClient::completion());
    EXPECT_EQ(run(exact), std::nullopt);
    EXPECT_EQ(delivered.size(), 8U);

    delivered.clear();
    client = ScriptedAskClient();
    client.holdStreamOpen = true;
    auto over = exact;
    over.insert(over.end() - 1, LLMStreamEvent::text("é"));
    const auto error = run(over);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AgentKind::budgetExceeded);
    EXPECT_EQ(error->description(), "Ask answer exceeds limit");
    EXPECT_EQ(delivered.size(), 8U);
    EXPECT_TRUE(waitUntil([&] { return client.producerEnded->load(); }));
}

TEST_F(AskFinalStreamTest, CallbackErrorsPassThroughAndStopTheProducer) {
    struct AskTestCallbackError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    client.holdStreamOpen = true;
    client.streamEvents = {LLMStreamEvent::text("a")};
    EXPECT_THROW(AskModelBridge::streamFinal(askQuestion, client, askContext(),
                                             [](const std::string&) { throw AskTestCallbackError("full"); }),
                 AskTestCallbackError);
    EXPECT_TRUE(waitUntil([&] { return client.producerEnded->load(); }));

    ScriptedAskClient stopped;
    stopped.holdStreamOpen = true;
    stopped.streamEvents = {LLMStreamEvent::text("a")};
    std::stop_source stop;
    EXPECT_THROW(AskModelBridge::streamFinal(askQuestion, stopped, askContext(),
                                             [&](const std::string&) { stop.request_stop(); }, stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(waitUntil([&] { return stopped.producerEnded->load(); }));
}

}  // namespace
}  // namespace tolvane::testing
