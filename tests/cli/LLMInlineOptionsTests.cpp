// The per-call provider options of the `llm` commands: which provider a value
// names, where the key and the model come from, which base URLs pass, and the
// reader of command input.

#include "cli/contract/ArgumentParserError.hpp"
#include "cli/services/CommandInput.hpp"
#include "cli/services/LLMInlineOptions.hpp"
#include "platform/fs/FileError.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

LLMInlineOptions inlineOptions(std::string provider) {
    LLMInlineOptions options;
    options.provider = std::move(provider);
    return options;
}

// The message of the validation error a build throws; empty when it succeeds.
std::string refusalOf(const LLMInlineOptions& options, const ProcessEnvironment& environment = {},
                      bool persistedRouteDefault = false) {
    try {
        (void)options.buildContext(environment, {.persistedRouteDefault = persistedRouteDefault});
    } catch (const ValidationError& error) {
        return error.message();
    }
    return {};
}

const std::string unknownProviderSuffix =
    "'. Options: anthropic, openai, openaiCompatible, gemini, openrouter, moonshot, deepseek, qwen, zai, minimax, "
    "ollama, lmstudio, appleIntelligence, cli";

TEST(LLMInlineOptionsTests, ProviderValuesMatchCanonicalIdsExactlyAndAliasesInAnyCase) {
    struct Case {
        std::string value;
        std::optional<LLMProviderID> provider;  // none: refused as unknown
    };
    const std::vector<Case> cases{
        {"OpenAI", std::nullopt},
        {"localcli", std::nullopt},
        {" openai", std::nullopt},  // not trimmed
        {"openai", LLMProviderID::openai},
        {"localCLI", LLMProviderID::localCLI},
        {"CLI", LLMProviderID::localCLI},
        {"Apple", LLMProviderID::appleIntelligence},
        {"KIMI", LLMProviderID::moonshot},
        {"OpenAI-Compatible", LLMProviderID::openaiCompatible},
        {"z.ai", LLMProviderID::zai},
        {"dashscope", LLMProviderID::qwen},
        {"GLM", LLMProviderID::zai},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto options = inlineOptions(c.value);
        if (c.provider) {
            EXPECT_EQ(options.providerID(), *c.provider);
        } else {
            EXPECT_EQ(refusalOf(options), "Unknown provider '" + c.value + unknownProviderSuffix);
        }
    }
    EXPECT_EQ(refusalOf(inlineOptions("inProcessLocal")),
              "The in-process local provider is not exposed through inline CLI configuration yet.");
}

TEST(LLMInlineOptionsTests, KeysComeFromTheOptionThenTheNamedVariableThenTheProvidersVariables) {
    auto qwen = inlineOptions("qwen");
    const ProcessEnvironment blankFirst{{"DASHSCOPE_API_KEY", "  "}, {"QWEN_API_KEY", " qk \n"}};
    EXPECT_EQ(qwen.buildContext(blankFirst, {}).providerConfig.apiKey, "qk");
    EXPECT_EQ(refusalOf(qwen, {{"DASHSCOPE_API_KEY", " "}}),
              "--api-key, --api-key-env, or DASHSCOPE_API_KEY/QWEN_API_KEY is required for Qwen");

    auto openai = inlineOptions("openai");
    EXPECT_EQ(refusalOf(openai, {{"OPENAI_API_KEY", "\t"}}),
              "--api-key, --api-key-env, or OPENAI_API_KEY is required for OpenAI");
    openai.apiKeyEnv = " MY_KEY ";
    EXPECT_EQ(refusalOf(openai, {{"OPENAI_API_KEY", "sk-env"}}), "Environment variable MY_KEY is not set or is empty");
    EXPECT_EQ(openai.buildContext({{"MY_KEY", "sk-named"}, {"OPENAI_API_KEY", "sk-env"}}, {}).providerConfig.apiKey,
              "sk-named");
    openai.apiKeyEnv = "  ";
    EXPECT_EQ(refusalOf(openai), "--api-key-env must not be empty");
    openai.apiKey = "  ";
    EXPECT_EQ(refusalOf(openai, {{"OPENAI_API_KEY", "sk-env"}}), "--api-key must not be empty");
    openai.apiKey = " sk-literal ";
    EXPECT_EQ(openai.buildContext({{"OPENAI_API_KEY", "sk-env"}}, {}).providerConfig.apiKey, "sk-literal");

    // An OpenAI-compatible server reads no variable; LM Studio's token is optional.
    auto compatible = inlineOptions("openaiCompatible");
    compatible.baseURL = "https://llm.example/v1";
    compatible.model = "m";
    EXPECT_EQ(compatible.buildContext({{"OPENAI_API_KEY", "sk-env"}}, {}).providerConfig.apiKey, std::nullopt);
    auto lmstudio = inlineOptions("lmstudio");
    lmstudio.model = " local-model ";
    const auto studio = lmstudio.buildContext({{"LM_API_TOKEN", "tok"}}, {}).providerConfig;
    EXPECT_EQ(studio.apiKey, "tok");
    EXPECT_EQ(studio.modelName, "local-model");
}

TEST(LLMInlineOptionsTests, ModelsDefaultPerCallOrPerRouteAndSomeProvidersRequireOne) {
    const ProcessEnvironment keys{{"OPENAI_API_KEY", "k"}, {"ANTHROPIC_API_KEY", "k"}, {"GEMINI_API_KEY", "k"}};
    const auto modelOf = [&](const std::string& provider, bool route) {
        return inlineOptions(provider).buildContext(keys, {.persistedRouteDefault = route}).providerConfig.modelName;
    };
    EXPECT_EQ(modelOf("openai", false), "gpt-4.1");
    EXPECT_EQ(modelOf("openai", true), "gpt-5.5");
    EXPECT_EQ(modelOf("gemini", false), "gemini-2.5-flash");
    EXPECT_EQ(modelOf("anthropic", false), "claude-sonnet-5-5");
    EXPECT_EQ(modelOf("anthropic", true), "claude-sonnet-5-5");
    EXPECT_EQ(modelOf("ollama", false), "qwen3.5:4b");
    EXPECT_EQ(modelOf("apple", false), "apple-intelligence");

    auto typed = inlineOptions("openai");
    typed.model = " spaced ";  // a hosted provider's model is taken as typed
    EXPECT_EQ(typed.buildContext(keys, {}).providerConfig.modelName, " spaced ");

    auto compatible = inlineOptions("openaiCompatible");
    EXPECT_EQ(refusalOf(compatible), "--base-url is required for OpenAI-Compatible");
    compatible.baseURL = "http://127.0.0.1:8/v1";
    compatible.model = " ";
    EXPECT_EQ(refusalOf(compatible), "--model is required for OpenAI-Compatible");
    EXPECT_EQ(refusalOf(inlineOptions("lmstudio")), "--model is required for LM Studio");

    auto cli = inlineOptions("cli");
    cli.command = "  ";
    EXPECT_EQ(refusalOf(cli), "--command is required for cli provider (e.g. 'claude -p')");
    cli.command = " claude -p ";
    cli.baseURL = "ftp://x/";  // validated although the provider does not use it
    EXPECT_EQ(refusalOf(cli), "--base-url must be an absolute http:// or https:// URL");
    cli.baseURL.reset();
    const auto context = cli.buildContext({}, {});
    EXPECT_EQ(context.providerConfig, LLMProviderConfig::localCLI());
    EXPECT_EQ(context.localCLIConfig, (LocalCLIConfig{"claude -p", 300}));
}

TEST(LLMInlineOptionsTests, AppleIntelligenceRefusesAnotherModelABaseURLAndKeys) {
    auto apple = inlineOptions("apple");
    apple.model = " ";
    EXPECT_EQ(refusalOf(apple), "");
    apple.model = "apple-intelligence";
    EXPECT_EQ(refusalOf(apple), "");
    apple.model = "other";
    EXPECT_EQ(refusalOf(apple), "Apple Intelligence uses the on-device system model. Omit --model.");
    apple.model.reset();
    apple.baseURL = "https://x.example/v1";
    EXPECT_EQ(refusalOf(apple), "--base-url is not supported for Apple Intelligence.");
    apple.baseURL.reset();
    apple.apiKeyEnv = "";
    EXPECT_EQ(refusalOf(apple), "Apple Intelligence does not use an API key.");
}

TEST(LLMInlineOptionsTests, CleartextHTTPGoesOnlyToThisMachineUnlessAllowed) {
    const ProcessEnvironment keys{{"OPENAI_API_KEY", "k"}};
    const std::string insecure =
        "--base-url uses non-loopback http:// for OpenAI. Use https://, a loopback URL, or pass --allow-insecure-http "
        "to allow cleartext HTTP intentionally.";
    struct Case {
        std::string url;
        std::string refusal;
    };
    const std::vector<Case> cases{
        {"ftp://host/v1", "--base-url must be an absolute http:// or https:// URL"},
        {"http://", "--base-url must be an absolute http:// or https:// URL"},
        {"https://?q=1", "--base-url must be an absolute http:// or https:// URL"},
        {"/v1", "--base-url must be an absolute http:// or https:// URL"},
        {"http://10.1.2.3/v1", insecure},
        {"http://127.attacker.example/v1", insecure},
        {"http://localhost.example/v1", insecure},
        {"http://127.0.0.1:8/v1", ""},
        {"http://localhost/v1", ""},
        {"http://[::1]:8/v1", ""},
        {"HTTPS://api.example/v1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto openai = inlineOptions("openai");
        openai.baseURL = c.url;
        EXPECT_EQ(refusalOf(openai, keys), c.refusal);
    }
    auto allowed = inlineOptions("openai");
    allowed.baseURL = "http://10.1.2.3/v1";
    allowed.allowInsecureHTTP = true;
    EXPECT_EQ(allowed.buildContext(keys, {}).providerConfig.baseURL, "http://10.1.2.3/v1");
    EXPECT_EQ(LLMInlineOptions::insecureHTTPWarning("http://10.1.2.3/v1", LLMProviderID::openai),
              "Warning: --allow-insecure-http is sending OpenAI LLM traffic to http://10.1.2.3/v1 without TLS. Prompt "
              "content and API keys may be visible on the network.\n");
    // A local provider may reach another machine over http.
    auto ollama = inlineOptions("ollama");
    ollama.baseURL = "http://192.168.1.5:11434/v1";
    EXPECT_EQ(refusalOf(ollama), "");
}

TEST(LLMInlineOptionsTests, TheLocalFlagAndLoopbackEndpointsMarkAConfigurationLocal) {
    auto compatible = inlineOptions("openaiCompatible");
    compatible.model = "m";
    compatible.baseURL = "http://127.0.0.1:8/v1";
    EXPECT_TRUE(compatible.buildContext({}, {}).providerConfig.isLocal);
    compatible.baseURL = "https://llm.example/v1";
    EXPECT_FALSE(compatible.buildContext({}, {}).providerConfig.isLocal);
    compatible.local = true;
    EXPECT_TRUE(compatible.buildContext({}, {}).providerConfig.isLocal);
}

TEST(LLMInlineOptionsTests, ReadInputReadsFilesAsStrictUTF8AndNamesThePathOnFailure) {
    const testing::TempState state;
    const auto file = state.home() / "in.txt";
    std::filesystem::create_directories(state.home());
    std::ofstream(file, std::ios::binary) << "  two\r\nlines\n";
    EXPECT_EQ(readInput("~/in.txt"), "  two\r\nlines\n");

    std::ofstream(file, std::ios::binary) << "bad \xff byte";
    try {
        (void)readInput(file.string());
        ADD_FAILURE() << "invalid UTF-8 was read";
    } catch (const platform::FileError& error) {
        EXPECT_NE(error.description().find(file.string()), std::string::npos) << error.description();
    }
    try {
        (void)readInput("~/missing.txt");
        ADD_FAILURE() << "a missing file was read";
    } catch (const platform::FileError& error) {
        EXPECT_NE(error.description().find((state.home() / "missing.txt").string()), std::string::npos);
    }
}

}  // namespace
}  // namespace tolvane
