#include "core/llm/LLMError.hpp"
#include "core/llm/RoutingLLMClient.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

// Records which provider each call carried.
class RecordingClient final : public LLMClientProtocol {
public:
    explicit RecordingClient(LLMStructuredOutputCapability capability) : capability_(capability) {}

    LLMStructuredOutputCapability structuredOutputCapability(const LLMExecutionContext& context) override {
        calls.push_back("capability " + std::string(rawValue(context.providerConfig.id)));
        return capability_;
    }
    ChatCompletionResponse chatCompletion(const std::vector<ChatMessage>& messages, const LLMExecutionContext& context,
                                          const ChatCompletionOptions&, std::stop_token) override {
        calls.push_back("chat " + std::string(rawValue(context.providerConfig.id)));
        return {messages.front().content, std::nullopt, "stop", context.providerConfig.modelName, std::nullopt,
                std::nullopt};
    }
    LLMEventStream chatCompletionDetailedStream(const std::vector<ChatMessage>&, const LLMExecutionContext& context,
                                                const ChatCompletionOptions&) override {
        calls.push_back("stream " + std::string(rawValue(context.providerConfig.id)));
        LLMEventStream stream;
        stream.sender().send(LLMStreamEvent::text("piece"));
        stream.sender().send(LLMStreamEvent::completed({std::string(rawValue(context.providerConfig.id)),
                                                        context.providerConfig.modelName, std::nullopt, "stop",
                                                        std::nullopt}));
        stream.sender().finish();
        return stream;
    }
    void testConnection(const LLMExecutionContext& context, std::stop_token) override {
        calls.push_back("test " + std::string(rawValue(context.providerConfig.id)));
    }

    std::vector<std::string> calls;

private:
    LLMStructuredOutputCapability capability_;
};

TEST(RoutingLLMClientTests, EveryProviderReachesItsOneClient) {
    using enum LLMStructuredOutputCapability;
    auto http = std::make_shared<RecordingClient>(nativeJSONSchema);
    auto cli = std::make_shared<RecordingClient>(promptEmbeddedJSONSchema);
    auto inProcess = std::make_shared<RecordingClient>(promptEmbeddedJSONSchema);
    auto onDevice = std::make_shared<RecordingClient>(promptEmbeddedJSONSchema);
    RoutingLLMClient router(http, cli, inProcess, onDevice);
    for (const auto& client : {http, cli, inProcess, onDevice}) EXPECT_TRUE(client->calls.empty());

    const auto expected = [&](LLMProviderID provider) -> RecordingClient& {
        switch (provider) {
        case LLMProviderID::localCLI: return *cli;
        case LLMProviderID::inProcessLocal: return *inProcess;
        case LLMProviderID::appleIntelligence: return *onDevice;
        default: return *http;
        }
    };
    const std::vector<ChatMessage> messages{{ChatMessage::Role::user, "Hi", std::nullopt}};
    int httpProviders = 0;
    for (const auto provider : allCases<LLMProviderID>) {
        const std::string raw(rawValue(provider));
        const LLMExecutionContext context{{provider, "http://127.0.0.1:1", std::nullopt, "m-" + raw, false},
                                          std::nullopt};
        auto& target = expected(provider);
        if (&target == http.get()) ++httpProviders;
        for (const auto& client : {http, cli, inProcess, onDevice}) client->calls.clear();

        EXPECT_EQ(&router.client(provider), &target) << raw;
        (void)router.structuredOutputCapability(context);
        EXPECT_EQ(router.chatCompletion(messages, context, {}, {}).model, "m-" + raw);
        auto stream = router.chatCompletionDetailedStream(messages, context, {});
        EXPECT_EQ(*stream.next()->textPiece(), "piece");
        EXPECT_EQ(stream.next()->terminal()->provider, raw);
        router.testConnection(context, {});
        EXPECT_EQ(target.calls,
                  (std::vector<std::string>{"capability " + raw, "chat " + raw, "stream " + raw, "test " + raw}));
        for (const auto& other : {http, cli, inProcess, onDevice}) {
            if (other.get() != &target) {
                EXPECT_TRUE(other->calls.empty()) << raw;
            }
        }
    }
    EXPECT_EQ(httpProviders, 12);
}

TEST(RoutingLLMClientTests, TheOnDeviceClientReportsThatThereIsNoSystemModel) {
    AppleIntelligenceLLMClient client;
    const LLMExecutionContext context{LLMProviderConfig::appleIntelligence("apple-intelligence"), std::nullopt};
    const auto unavailable = LLMError::providerError("Apple Intelligence is not available on this system.");
    try {
        client.testConnection(context, {});
        FAIL() << "connected";
    } catch (const LLMError& error) {
        EXPECT_EQ(error, unavailable);
    }
    auto stream = client.chatCompletionDetailedStream({}, context, {});
    EXPECT_THROW((void)stream.next(), LLMError);
}

}  // namespace
}  // namespace tolvane
