#include "core/llm/AppleIntelligenceLLMClient.hpp"
#include "core/llm/LLMClient.hpp"
#include "core/llm/LLMError.hpp"

#include "base/BackgroundTasks.hpp"
#include "platform/net/HttpClient.hpp"

#include "tests/support/FakeLLMProviderServer.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using nlohmann::json;
using testing::FakeLLMBehaviour;
using testing::FakeLLMProviderServer;
using testing::RecordedRequest;

struct StreamOutcome {
    std::vector<std::string> pieces;
    std::vector<LLMStreamTerminal> terminals;
    std::exception_ptr error;
};

StreamOutcome drain(LLMEventStream stream) {
    StreamOutcome outcome;
    try {
        while (auto event = stream.next()) {
            if (event->isText()) {
                EXPECT_TRUE(outcome.terminals.empty()) << "text after the completion";
                outcome.pieces.push_back(*event->textPiece());
            } else {
                outcome.terminals.push_back(*event->terminal());
            }
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

LLMError::Kind kindOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LLMError& llm) {
        return llm.kind();
    }
}

std::string descriptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.description();
    }
}

class LLMClientTests : public ::testing::Test {
protected:
    void TearDown() override {
        // Stream producers end before the server goes away.
        EXPECT_TRUE(testing::waitUntil([] { return BackgroundTasks::shared().runningCount() == 0; }));
    }

    LLMExecutionContext context(LLMProviderID provider, std::string model, std::optional<std::string> key = "sk-test") {
        LLMProviderConfig config{provider, server.baseURL(), std::move(key), std::move(model),
                                 provider == LLMProviderID::ollama || provider == LLMProviderID::lmstudio};
        return {config, std::nullopt};
    }

    RecordedRequest lastRequest() const {
        auto requests = server.requests();
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? RecordedRequest{} : requests.back();
    }

    std::exception_ptr failureOf(LLMClient& llm, const LLMExecutionContext& ctx) {
        try {
            (void)llm.chatCompletion(messages, ctx, {}, {});
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "the call succeeded";
        return nullptr;
    }

    FakeLLMProviderServer server;
    LLMClient client;
    std::vector<ChatMessage> messages{{ChatMessage::Role::system, "Be brief.", std::nullopt},
                                      {ChatMessage::Role::system, "Answer in English.", std::nullopt},
                                      {ChatMessage::Role::user, "shown text", "What is up?"}};
};

TEST_F(LLMClientTests, RequestsCarryEachStylesPathHeadersAndFields) {
    ChatCompletionOptions options;
    options.temperature = 0.25;
    options.topP = 0.5;
    options.topK = 40;
    options.maxTokens = 300;
    options.thinkingMode = PromptInferenceSettings::ThinkingMode::enabled;
    options.reasoningEffort = PromptInferenceSettings::ReasoningEffort::high;
    options.responseFormat = ChatResponseFormat::jsonSchema(
        "card", {"object", {{"title", {"string", std::nullopt, false, std::nullopt}}}, {"title"}, false});
    const json expectedSchema = json::parse(
        R"({"type":"object","properties":{"title":{"type":"string"}},"required":["title"],"additionalProperties":false})");
    const json wireMessages = json::parse(
        R"([{"role":"system","content":"Be brief."},{"role":"system","content":"Answer in English."},{"role":"user","content":"What is up?"}])");

    // Chat completions: every setting goes, top_k has no field.
    (void)client.chatCompletion(messages, context(LLMProviderID::openai, "gpt-4o"), options, {});
    auto request = lastRequest();
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    EXPECT_FALSE(request.header("x-api-key"));
    json body = json::parse(request.body);
    EXPECT_EQ(body["model"], "gpt-4o");
    EXPECT_EQ(body["messages"], wireMessages);
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["temperature"], 0.25);
    EXPECT_EQ(body["top_p"], 0.5);
    EXPECT_EQ(body["max_tokens"], 300);
    EXPECT_EQ(body["reasoning_effort"], "high");
    EXPECT_EQ(body["response_format"],
              (json{{"type", "json_schema"}, {"json_schema", {{"name", "card"}, {"schema", expectedSchema}, {"strict", true}}}}));
    EXPECT_FALSE(body.contains("top_k"));
    EXPECT_FALSE(body.contains("stream_options"));

    // A reasoning model takes max_completion_tokens and no sampling settings.
    (void)client.chatCompletion(messages, context(LLMProviderID::openai, "o3-mini"), options, {});
    body = json::parse(lastRequest().body);
    EXPECT_EQ(body["max_completion_tokens"], 300);
    EXPECT_FALSE(body.contains("max_tokens"));
    EXPECT_FALSE(body.contains("temperature"));
    EXPECT_FALSE(body.contains("top_p"));

    // Messages: joined system text, key headers, a thinking budget that drops
    // the sampling settings and keeps room for the answer.
    (void)client.chatCompletion(messages, context(LLMProviderID::anthropic, "claude-x"), options, {});
    request = lastRequest();
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), "sk-test");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(request.header("Authorization"));
    body = json::parse(request.body);
    EXPECT_EQ(body["system"], "Be brief.\n\nAnswer in English.");
    EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"What is up?"}])"));
    EXPECT_EQ(body["thinking"], (json{{"type", "enabled"}, {"budget_tokens", 8192}}));
    EXPECT_GT(body["max_tokens"].get<std::int64_t>(), 8192);
    for (const char* dropped : {"temperature", "top_p", "top_k", "response_format"}) {
        EXPECT_FALSE(body.contains(dropped)) << dropped;
    }

    // Without settings the Messages API still gets its required limit.
    (void)client.chatCompletion(messages, context(LLMProviderID::anthropic, "claude-x"), {}, {});
    EXPECT_EQ(json::parse(lastRequest().body)["max_tokens"], 4096);

    // Ollama: native route under the root, no key, options and schema format.
    (void)client.chatCompletion(messages, context(LLMProviderID::ollama, "qwen3.5:4b", std::nullopt), options, {});
    request = lastRequest();
    EXPECT_EQ(request.path, "/api/chat");
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_FALSE(request.header("x-api-key"));
    body = json::parse(request.body);
    EXPECT_EQ(body["messages"], wireMessages);
    EXPECT_EQ(body["options"], (json{{"temperature", 0.25}, {"top_p", 0.5}, {"top_k", 40}, {"num_predict", 300}}));
    EXPECT_EQ(body["think"], true);
    EXPECT_EQ(body["format"], expectedSchema);
    EXPECT_EQ(body["stream"], false);

    // Streams ask hosted chat-completions providers for usage.
    (void)drain(client.chatCompletionDetailedStream(messages, context(LLMProviderID::openai, "gpt-4o"), {}));
    body = json::parse(lastRequest().body);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["stream_options"], (json{{"include_usage", true}}));
    (void)drain(client.chatCompletionDetailedStream(messages, context(LLMProviderID::lmstudio, "local"), {}));
    EXPECT_FALSE(json::parse(lastRequest().body).contains("stream_options"));
}

TEST_F(LLMClientTests, StructuredOutputIsNativeExceptForMessages) {
    using enum LLMStructuredOutputCapability;
    EXPECT_EQ(client.structuredOutputCapability(context(LLMProviderID::openai, "m")), nativeJSONSchema);
    EXPECT_EQ(client.structuredOutputCapability(context(LLMProviderID::ollama, "m")), nativeJSONSchema);
    EXPECT_EQ(client.structuredOutputCapability(context(LLMProviderID::anthropic, "m")), promptEmbeddedJSONSchema);
}

TEST_F(LLMClientTests, ConnectionTestSendsHiWithTheSmallestLimit) {
    struct Case {
        LLMProviderID provider;
        std::string model;
        std::string limitField;
        std::int64_t limit;
    };
    const std::vector<Case> cases{
        {LLMProviderID::openai, "gpt-4o", "max_tokens", 1},
        {LLMProviderID::openai, "gpt-5.5", "max_completion_tokens", 128},
        {LLMProviderID::openai, "o3-mini", "max_completion_tokens", 128},
        {LLMProviderID::openrouter, "openai/o4-mini", "max_completion_tokens", 128},
        {LLMProviderID::deepseek, "deepseek-reasoner", "max_tokens", 128},
        {LLMProviderID::lmstudio, "gpt-5", "max_tokens", 1},
        {LLMProviderID::anthropic, "claude-x", "max_tokens", 1},
    };
    for (const auto& c : cases) {
        client.testConnection(context(c.provider, c.model), {});
        const json body = json::parse(lastRequest().body);
        EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"Hi"}])")) << c.model;
        EXPECT_EQ(body[c.limitField], c.limit) << c.model;
        EXPECT_EQ(body["stream"], false);
    }
    client.testConnection(context(LLMProviderID::ollama, "qwen", std::nullopt), {});
    const json body = json::parse(lastRequest().body);
    EXPECT_EQ(body["options"], (json{{"num_predict", 1}}));
    EXPECT_EQ(body["stream"], false);
}

TEST_F(LLMClientTests, WholeAnswersGiveContentStopReasonUsageAndModel) {
    struct Case {
        LLMProviderID provider;
        std::string stopReason;
    };
    for (const auto& c : {Case{LLMProviderID::openai, "stop"}, Case{LLMProviderID::anthropic, "end_turn"},
                          Case{LLMProviderID::ollama, "stop"}}) {
        const auto response = client.chatCompletion(messages, context(c.provider, "asked-model"), {}, {});
        EXPECT_EQ(response.content, "Hello");
        EXPECT_EQ(response.finishReason, c.stopReason);
        EXPECT_EQ(response.model, "fake-model");
        // Messages and Ollama report no total: it is computed.
        EXPECT_EQ(response.usage, (LLMUsage{7, 3, 10})) << rawValue(c.provider);
    }
}

TEST_F(LLMClientTests, StreamsGivePiecesThenOneCompletion) {
    FakeLLMBehaviour behaviour;
    behaviour.pieces = {"One", " two", " three"};
    behaviour.textAfterTerminal = true;  // read no further than the terminal
    behaviour.trickleBytes = 40;
    behaviour.tricklePause = std::chrono::milliseconds(1);
    server.setBehaviour(behaviour);
    for (auto provider : {LLMProviderID::openai, LLMProviderID::anthropic, LLMProviderID::ollama}) {
        const auto outcome = drain(client.chatCompletionDetailedStream(messages, context(provider, "m"), {}));
        EXPECT_FALSE(outcome.error) << descriptionOf(outcome.error);
        EXPECT_EQ(outcome.pieces, (std::vector<std::string>{"One", " two", " three"})) << rawValue(provider);
        ASSERT_EQ(outcome.terminals.size(), 1U) << rawValue(provider);
        const auto& terminal = outcome.terminals.front();
        EXPECT_EQ(terminal.provider, rawValue(provider));
        EXPECT_EQ(terminal.model, "fake-model");
        EXPECT_EQ(terminal.stopReason, provider == LLMProviderID::anthropic ? "end_turn" : "stop");
        EXPECT_EQ(terminal.usage, (LLMUsage{7, 3, 10}));
    }
}

TEST_F(LLMClientTests, AStreamEndingBeforeItsTerminalHasNoCompletionAndNoError) {
    for (bool cut : {false, true}) {
        FakeLLMBehaviour behaviour;
        behaviour.pieces = {"a", "b", "c"};
        (cut ? behaviour.cutAfterPieces : behaviour.endAfterPieces) = 2;
        server.setBehaviour(behaviour);
        for (auto provider : {LLMProviderID::openai, LLMProviderID::anthropic, LLMProviderID::ollama}) {
            const auto outcome = drain(client.chatCompletionDetailedStream(messages, context(provider, "m"), {}));
            EXPECT_FALSE(outcome.error) << rawValue(provider) << " cut " << cut << ": " << descriptionOf(outcome.error);
            EXPECT_EQ(outcome.pieces, (std::vector<std::string>{"a", "b"})) << rawValue(provider);
            EXPECT_TRUE(outcome.terminals.empty()) << rawValue(provider);
        }
    }
}

TEST_F(LLMClientTests, AnErrorEventEndsTheStreamWithStreamingError) {
    FakeLLMBehaviour behaviour;
    behaviour.errorAfterPieces = 1;
    server.setBehaviour(behaviour);
    for (auto provider : {LLMProviderID::openai, LLMProviderID::anthropic, LLMProviderID::ollama}) {
        const auto outcome = drain(client.chatCompletionDetailedStream(messages, context(provider, "m"), {}));
        EXPECT_EQ(outcome.pieces, (std::vector<std::string>{"Hel"}));
        ASSERT_TRUE(outcome.error) << rawValue(provider);
        EXPECT_EQ(kindOf(outcome.error), LLMError::Kind::streamingError);
        EXPECT_EQ(descriptionOf(outcome.error), "Streaming error: The server is overloaded.");
    }
    // A malformed chunk after the first bytes is a streaming error too.
    behaviour = {};
    behaviour.rawBody = "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\ndata: {not json\n\n";
    server.setBehaviour(behaviour);
    const auto outcome = drain(client.chatCompletionDetailedStream(messages, context(LLMProviderID::openai, "m"), {}));
    EXPECT_EQ(outcome.pieces, (std::vector<std::string>{"x"}));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(kindOf(outcome.error), LLMError::Kind::streamingError);
}

TEST_F(LLMClientTests, DroppingTheConsumerClosesTheConnection) {
    FakeLLMBehaviour behaviour;
    behaviour.pieces.assign(400, "word ");
    behaviour.trickleBytes = 64;
    behaviour.tricklePause = std::chrono::milliseconds(10);
    server.setBehaviour(behaviour);
    {
        auto stream = client.chatCompletionDetailedStream(messages, context(LLMProviderID::openai, "m"), {});
        auto first = stream.next();
        ASSERT_TRUE(first && first->isText());
    }
    // The producer stops and the server finds the client gone long before
    // its answer (several seconds of trickle) would have ended.
    EXPECT_TRUE(testing::waitUntil([&] { return server.server().abandonedCount() == 1; }));
    EXPECT_TRUE(testing::waitUntil([] { return BackgroundTasks::shared().runningCount() == 0; }));
}

TEST_F(LLMClientTests, ProviderFailuresMapToLLMErrors) {
    using enum LLMError::Kind;
    struct Case {
        int status;
        std::string body;
        LLMError::Kind kind;
        std::string description;  // checked when not empty
    };
    const std::string longMessage(700, 'x');
    const std::vector<Case> cases{
        {408, "{}", requestTimedOut, ""},
        {504, "gateway", requestTimedOut, ""},
        {401, R"({"error":{"message":"Incorrect API key provided."}})", authenticationFailed, "Incorrect API key provided."},
        {403, R"({"error":{"message":"Forbidden region."}})", authenticationFailed, "Forbidden region."},
        {404, R"({"error":{"message":"The model `m` does not exist"}})", modelNotFound, "Model not found: m"},
        {404, R"({"error":"model \"m\" not found, try pulling it first"})", modelNotFound, "Model not found: m"},
        {404, "no such page", providerError, "OpenAI returned HTTP 404: no such page"},
        {429, R"({"error":{"message":"slow down"}})", rateLimited, ""},
        {400, R"({"error":{"message":"This model's maximum context length is 8192 tokens","code":"context_length_exceeded"}})", contextTooLong, ""},
        {413, R"({"error":{"message":"prompt is too long: 300000 tokens"}})", contextTooLong, ""},
        {422, "too many tokens", contextTooLong, ""},
        {400, R"({"error":{"message":"Flagged by policy.","code":"content_filter"}})", contentFiltered, "Flagged by policy."},
        {400, R"({"error":{"message":"bad field"}})", providerError, "OpenAI returned HTTP 400: bad field"},
        {500, R"({"error":{"message":")" + longMessage + R"("}})", providerError,
         "OpenAI returned HTTP 500: " + std::string(500, 'x')},
        {302, "moved", providerError, "OpenAI returned HTTP 302: moved"},
        {200, "not json", invalidResponse, ""},
        {200, R"({"choices":[]})", invalidResponse, ""},
        {200, R"({"choices":[{"message":{"content":""},"finish_reason":"content_filter"}]})", contentFiltered, ""},
    };
    for (const auto& c : cases) {
        FakeLLMBehaviour behaviour;
        behaviour.status = c.status;
        behaviour.rawBody = c.body;
        server.setBehaviour(behaviour);
        const auto error = failureOf(client, context(LLMProviderID::openai, "m"));
        ASSERT_TRUE(error) << c.status << " " << c.body;
        EXPECT_EQ(kindOf(error), c.kind) << c.status << " " << c.body;
        if (!c.description.empty()) {
            EXPECT_EQ(descriptionOf(error), c.description) << c.status;
        }
        // A stream reports the same failure.
        if (c.status != 200) {
            const auto outcome = drain(client.chatCompletionDetailedStream(messages, context(LLMProviderID::openai, "m"), {}));
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(kindOf(outcome.error), c.kind) << "stream " << c.status;
        }
    }
}

TEST_F(LLMClientTests, TransportFailuresMapToConnectionAndTimeOutErrors) {
    // A port nobody listens on.
    std::string refusedURL;
    {
        testing::HttpTestServer gone;
        refusedURL = gone.baseURL();
    }
    LLMExecutionContext refused{{LLMProviderID::openai, refusedURL + "/v1", "sk", "m", false}, std::nullopt};
    const auto error = failureOf(client, refused);
    EXPECT_EQ(kindOf(error), LLMError::Kind::connectionFailed);
    EXPECT_TRUE(descriptionOf(error).starts_with("Could not reach OpenAI at " + refusedURL + ": ")) << descriptionOf(error);
    const auto streamed = drain(client.chatCompletionDetailedStream(messages, refused, {}));
    EXPECT_EQ(kindOf(streamed.error), LLMError::Kind::connectionFailed);

    // A silent server and a stalled stream, against a short idle limit.
    LLMClient impatient(nullptr, {.idleTimeout = std::chrono::milliseconds(300)});
    FakeLLMBehaviour behaviour;
    behaviour.delayBeforeHeaders = std::chrono::seconds(5);
    server.setBehaviour(behaviour);
    EXPECT_EQ(kindOf(failureOf(impatient, context(LLMProviderID::openai, "m"))), LLMError::Kind::requestTimedOut);
    behaviour = {};
    behaviour.stallAfterPieces = 1;
    server.setBehaviour(behaviour);
    const auto stalled = drain(impatient.chatCompletionDetailedStream(messages, context(LLMProviderID::anthropic, "m"), {}));
    EXPECT_EQ(stalled.pieces, (std::vector<std::string>{"Hel"}));
    EXPECT_EQ(kindOf(stalled.error), LLMError::Kind::requestTimedOut);
    server.server().releaseStalls();
}

TEST_F(LLMClientTests, OversizedAnswersAndLinesAreRefused) {
    LLMClient small(nullptr, {.maximumAnswerSize = 1024});
    FakeLLMBehaviour behaviour;
    behaviour.pieces = {std::string(2000, 'a')};
    server.setBehaviour(behaviour);
    EXPECT_EQ(kindOf(failureOf(small, context(LLMProviderID::openai, "m"))), LLMError::Kind::invalidResponse);

    behaviour.pieces = {std::string((1 << 20) + 10, 'a')};
    server.setBehaviour(behaviour);
    const auto outcome = drain(client.chatCompletionDetailedStream(messages, context(LLMProviderID::openai, "m"), {}));
    EXPECT_EQ(kindOf(outcome.error), LLMError::Kind::streamingError);
}

TEST_F(LLMClientTests, ARedirectIsRefusedAndTheOtherOriginNeverSeesTheKey) {
    testing::HttpTestServer other;
    other.on("POST", "/v1/chat/completions", testing::HttpTestResponse::text(200, "{}"));
    FakeLLMBehaviour behaviour;
    behaviour.redirectTo = other.url("/v1/chat/completions");
    server.setBehaviour(behaviour);
    const auto error = failureOf(client, context(LLMProviderID::openai, "m"));
    EXPECT_EQ(kindOf(error), LLMError::Kind::providerError);
    EXPECT_TRUE(descriptionOf(error).starts_with("OpenAI returned HTTP 307")) << descriptionOf(error);
    const auto outcome = drain(client.chatCompletionDetailedStream(messages, context(LLMProviderID::openai, "m"), {}));
    EXPECT_EQ(kindOf(outcome.error), LLMError::Kind::providerError);
    EXPECT_EQ(other.requestCount(), 0U);
}

// A key goes only over https or to this machine: plain http to another host
// is refused before anything is sent, which a proxy that would carry every
// http request shows; without a key the same address is used.
TEST_F(LLMClientTests, AKeyIsNeverSentOverPlainHttpToAnotherHost) {
    testing::HttpTestServer proxy;
    proxy.otherwise([](const RecordedRequest&) { return testing::HttpTestResponse::text(502, "{}"); });
    platform::HttpClientConfiguration viaProxy;
    viaProxy.httpProxy = platform::HttpProxy{"127.0.0.1", proxy.port()};
    LLMClient proxied(std::make_shared<platform::HttpClient>(viaProxy));
    const std::string remote = "http://models.example:8080/v1";

    for (const auto& [provider, name] : {std::pair{LLMProviderID::openai, "OpenAI"},
                                         std::pair{LLMProviderID::anthropic, "Anthropic"}}) {
        const LLMExecutionContext keyed{{provider, remote, "sk-secret", "m", false}, std::nullopt};
        const std::string expected = std::string("The API key for ") + name +
                                     " was not sent to http://models.example:8080: a key is sent only over https, "
                                     "or over http to this computer (localhost).";
        const auto error = failureOf(proxied, keyed);
        EXPECT_EQ(kindOf(error), LLMError::Kind::connectionFailed);
        EXPECT_EQ(descriptionOf(error), expected);
        const auto streamed = drain(proxied.chatCompletionDetailedStream(messages, keyed, {}));
        EXPECT_EQ(descriptionOf(streamed.error), expected);
    }
    EXPECT_EQ(proxy.requestCount(), 0U) << "nothing left the program";

    // The fake provider on 127.0.0.1 takes the key over http.
    (void)client.chatCompletion(messages, context(LLMProviderID::anthropic, "m"), {}, {});
    EXPECT_EQ(lastRequest().header("x-api-key"), std::optional<std::string>("sk-test"));

    // Without a key nothing is refused.
    const LLMExecutionContext keyless{{LLMProviderID::openai, remote, std::nullopt, "m", false}, std::nullopt};
    EXPECT_EQ(kindOf(failureOf(proxied, keyless)), LLMError::Kind::providerError);
    EXPECT_EQ(proxy.requestCount(), 1U);
}

TEST(AppleIntelligenceLLMClientTests, EveryCallReportsTheModelUnavailable) {
    AppleIntelligenceLLMClient client;
    const LLMExecutionContext context{LLMProviderConfig::appleIntelligence("apple-intelligence"), std::nullopt};
    const std::string expected = "Apple Intelligence is not available on this system.";
    try {
        client.testConnection(context, {});
        ADD_FAILURE();
    } catch (const LLMError& error) {
        EXPECT_EQ(error, LLMError::providerError(expected));
    }
    EXPECT_THROW((void)client.chatCompletion({}, context, {}, {}), LLMError);
    auto stream = client.chatCompletionDetailedStream({}, context, {});
    EXPECT_EQ(descriptionOf(drain(std::move(stream)).error), expected);
}

}  // namespace
}  // namespace tolvane
