#include "core/llm/LLMProviderConfig.hpp"
#include "core/llm/LLMProviderID.hpp"
#include "core/llm/LLMResult.hpp"

#include "base/JSONEncoder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using enum LLMProviderID;

TEST(LLMProviderCatalogueTests, EntriesInCatalogueOrder) {
    struct Row {
        LLMProviderID id;
        std::string raw;
        std::string displayName;
        bool isLocal;
        std::string defaultModel;
        bool takesKey;
    };
    const std::vector<Row> rows = {
        {anthropic, "anthropic", "Anthropic", false, "claude-sonnet-5-5", true},
        {openai, "openai", "OpenAI", false, "gpt-5.5", true},
        {openaiCompatible, "openaiCompatible", "OpenAI-Compatible", false, "", true},
        {gemini, "gemini", "Google Gemini", false, "gemini-3.5-flash", true},
        {openrouter, "openrouter", "OpenRouter", false, "anthropic/claude-sonnet-5.5", true},
        {moonshot, "moonshot", "Moonshot (Kimi)", false, "kimi-k2.6", true},
        {deepseek, "deepseek", "DeepSeek", false, "deepseek-v4-flash", true},
        {qwen, "qwen", "Qwen", false, "qwen3.7-max", true},
        {zai, "zai", "Z.AI", false, "glm-5.1", true},
        {minimax, "minimax", "MiniMax", false, "MiniMax-M2.7", true},
        {ollama, "ollama", "Ollama", true, "qwen3.5:4b", false},
        {lmstudio, "lmstudio", "LM Studio", true, "", true},
        {localCLI, "localCLI", "Local CLI", false, "", false},
        {inProcessLocal, "inProcessLocal", "Local MLX", true, "mlx-community/Qwen3-4B-Instruct-2507-DDWQ", false},
        {appleIntelligence, "appleIntelligence", "Apple Intelligence", true, "apple-intelligence", false},
    };
    ASSERT_EQ(rows.size(), allCases<LLMProviderID>.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(allCases<LLMProviderID>[i], row.id) << row.raw;
        EXPECT_EQ(rawValue(row.id), row.raw);
        EXPECT_EQ(fromRaw<LLMProviderID>(row.raw), row.id);
        const auto& entry = descriptor(row.id);
        EXPECT_EQ(entry.displayName, row.displayName) << row.raw;
        EXPECT_EQ(entry.isLocal, row.isLocal) << row.raw;
        EXPECT_EQ(entry.defaultModelName, row.defaultModel) << row.raw;
        EXPECT_EQ(entry.supportsAPIKey, row.takesKey) << row.raw;
    }
    for (const char* text : {"OpenAI", "localcli", "cli", "Anthropic", ""}) {
        EXPECT_EQ(fromRaw<LLMProviderID>(text), std::nullopt) << text;
    }
}

TEST(LLMProviderCatalogueTests, OnlyTheOnDeviceModelIsLimitedToCleanup) {
    for (const auto provider : allCases<LLMProviderID>) {
        EXPECT_TRUE(canServe(provider, LLMTaskGroup::cleanup));
        const bool others = provider != appleIntelligence;
        EXPECT_EQ(canServe(provider, LLMTaskGroup::analysis), others) << rawValue(provider);
        EXPECT_EQ(canServe(provider, LLMTaskGroup::transform), others) << rawValue(provider);
    }
    EXPECT_EQ(allCases<LLMTaskGroup>,
              (std::array{LLMTaskGroup::cleanup, LLMTaskGroup::analysis, LLMTaskGroup::transform}));
    EXPECT_EQ(rawValue(LLMTaskGroup::analysis), "analysis");
}

TEST(LLMProviderCatalogueTests, LoopbackEndpoints) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://localhost:11434/v1", true},   {"http://LOCALHOST/v1", true},  {"http://127.0.0.5:8080", true},
        {"http://[::1]:1234/v1", true},        {"https://127.0.0.1", true},    {"http://10.0.0.1:11434/v1", false},
        {"https://api.openai.com/v1", false},  {"http://localhost.evil.example", false},
        {"http://128.0.0.1", false},           {"file:///tmp/socket", false},  {"not a url", false},
        {"", false},                           {"http://127.evil.example/v1", false},
    };
    for (const auto& [url, loopback] : cases) {
        EXPECT_EQ(LLMProviderConfig::isLoopbackEndpoint(url), loopback) << url;
    }
}

TEST(LLMProviderCatalogueTests, FactoriesFillDefaultsAndKeepGivenValues) {
    EXPECT_EQ(LLMProviderConfig::ollama("llama3"),
              (LLMProviderConfig{ollama, "http://127.0.0.1:11434/v1", std::nullopt, "llama3", true}));
    EXPECT_EQ(LLMProviderConfig::lmstudio(std::nullopt, "qwen"),
              (LLMProviderConfig{lmstudio, "http://127.0.0.1:1234/v1", std::nullopt, "qwen", true}));
    EXPECT_EQ(LLMProviderConfig::lmstudio("token", "qwen", "http://localhost:9999/v1"),
              (LLMProviderConfig{lmstudio, "http://localhost:9999/v1", "token", "qwen", true}));
    EXPECT_EQ(LLMProviderConfig::localCLI(),
              (LLMProviderConfig{localCLI, "http://127.0.0.1", std::nullopt, "cli", false}));
    EXPECT_TRUE(LLMProviderConfig::isLoopbackEndpoint(LLMProviderConfig::localCLI().baseURL));
    EXPECT_EQ(LLMProviderConfig::appleIntelligence("apple-intelligence"),
              (LLMProviderConfig{appleIntelligence, "appleintelligence://system", std::nullopt, "apple-intelligence",
                                 true}));

    const auto hosted = LLMProviderConfig::moonshot("sk", "kimi-k2.6");
    EXPECT_EQ(hosted.id, moonshot);
    EXPECT_EQ(hosted.apiKey, "sk");
    EXPECT_FALSE(hosted.isLocal);
    EXPECT_TRUE(hosted.baseURL.starts_with("https://")) << hosted.baseURL;
    EXPECT_EQ(LLMProviderConfig::openai("sk", "gpt-5.5", "https://proxy.example/v1").baseURL,
              "https://proxy.example/v1");
    // Every hosted factory gives an HTTPS endpoint of its own provider.
    for (const auto& config :
         {LLMProviderConfig::anthropic("k", "m"), LLMProviderConfig::openai("k", "m"),
          LLMProviderConfig::gemini("k", "m"), LLMProviderConfig::openrouter("k", "m"),
          LLMProviderConfig::moonshot("k", "m"), LLMProviderConfig::deepseek("k", "m"),
          LLMProviderConfig::qwen("k", "m"), LLMProviderConfig::zai("k", "m"), LLMProviderConfig::minimax("k", "m")}) {
        EXPECT_TRUE(config.baseURL.starts_with("https://")) << rawValue(config.id);
        EXPECT_FALSE(config.isLocal);
        EXPECT_EQ(config.apiKey, "k");
    }
}

TEST(LLMProviderCatalogueTests, ResultJSONLeavesOutAbsentMembers) {
    const JSONEncoder encoder({.pretty = false, .sortedKeys = true, .escapeSlashes = true});
    LLMResult result{"Hi", "openaiCompatible", "m", std::nullopt, std::nullopt, 42, std::nullopt};
    EXPECT_EQ(encoder.encode(result.toJSON()),
              R"({"latencyMs":42,"model":"m","output":"Hi","provider":"openaiCompatible"})");

    PromptInferenceSettings settings;
    settings.temperature = 0.25;
    result.usage = LLMUsage{12, std::nullopt, 20};
    result.stopReason = "stop";
    result.effectiveSettings = settings;
    EXPECT_EQ(encoder.encode(result.toJSON()),
              R"({"effectiveSettings":{"temperature":0.25,"thinkingMode":"providerDefault"},"latencyMs":42,)"
              R"("model":"m","output":"Hi","provider":"openaiCompatible","stopReason":"stop",)"
              R"("usage":{"promptTokens":12,"totalTokens":20}})");
}

}  // namespace
}  // namespace tolvane
