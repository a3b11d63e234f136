// `llm`: the program against a fake provider on 127.0.0.1 and the local
// command-line provider, and `llm routes` against the shared settings of a
// temporary state folder.

#include "cli/commands/llm/LLMCommand.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/keychain/KeychainKeyValueStore.hpp"
#include "core/llm/LLMConfigStore.hpp"
#include "core/llm/LocalCLIConfigStore.hpp"
#include "core/llm/StoredLLMExecutionContextResolver.hpp"
#include "platform/keystore/Keystore.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/FakeLLMProviderServer.hpp"
#include "tests/support/LockHolder.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class LLMCommandTests : public ::testing::Test {
protected:
    // `llm <verb>` against the fake server as an OpenAI-compatible provider.
    std::vector<std::string> compatible(std::vector<std::string> verb) const {
        std::vector<std::string> arguments{"llm"};
        arguments.insert(arguments.end(), verb.begin(), verb.end());
        for (const auto& option : {"--provider", "openaiCompatible", "--base-url"}) arguments.emplace_back(option);
        arguments.push_back(server.baseURL());
        arguments.insert(arguments.end(), {"--model", "m"});
        return arguments;
    }
    [[nodiscard]] static fs::path lockFile() { return fs::path(AppPaths::appSupportDir()) / "llm-routes.lock"; }

    testing::TempState state;
    testing::CLIRunner cli;
    testing::FakeLLMProviderServer server;
};

// ---------------------------------------------------------------- the group and the run commands

TEST_F(LLMCommandTests, TheGroupAloneShowsItsHelpWithItsFiveSubcommands) {
    const auto result = cli.run({"llm"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    std::size_t at = 0;
    for (const char* name : {"  routes ", "  test-connection ", "  summarize ", "  chat ", "  transform "}) {
        const auto found = result.standardOutput.find(name, at);
        ASSERT_NE(found, std::string::npos) << name << "\n" << result.standardOutput;
        at = found;
    }
}

TEST_F(LLMCommandTests, JSONWithStreamIsRefusedWhileParsingAndBlankInputBeforeTheProvider) {
    // The input names no file: reading it would fail with exit code 1.
    auto result = cli.run({"llm", "summarize", "--provider", "nosuch", "/no/such/file", "--json", "--stream"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_TRUE(result.standardError.starts_with(
        "Error: --json with --stream is not yet supported. Run without --stream for the envelope, or omit --json for "
        "token streaming.\n"))
        << result.standardError;

    result = cli.run({"llm", "chat", "--provider", "nosuch", "-q", "why?", "-"}, " \n\t\n");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardError, "Error: Input is empty.\n");
    result = cli.run({"llm", "transform", "--provider", "nosuch", "-p", "x", "-", "--json"}, "");
    EXPECT_EQ(result.exitCode, 2);
    const auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["error"], "Input is empty.");
    EXPECT_EQ(envelope["errorType"], "input_empty");
    EXPECT_EQ(envelope["fix"], "Pass non-empty text through the documented flag or stdin path.");
    // With text, the provider is judged.
    result = cli.run({"llm", "chat", "--provider", "OpenAI", "-q", "why?", "-"}, "text");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.standardError.starts_with("Error: Unknown provider 'OpenAI'. Options: anthropic,"));
}

TEST_F(LLMCommandTests, AnswersPrintAsTextAsStreamedPiecesOrAsOneJSONRecord) {
    auto result = cli.run(compatible({"summarize", "-"}), "  some text \n");
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Hello\n");
    // The input reaches the provider untrimmed.
    EXPECT_NE(server.requests().back().body.find(R"(  some text \n)"), std::string::npos);

    auto arguments = compatible({"chat", "-", "--question", "why?", "--stream"});
    result = cli.run(arguments, "text");
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Hello\n");

    result = cli.run(compatible({"transform", "-", "-p", "shorter", "--json"}), "text");
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    const auto answer = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(answer["output"], "Hello");
    EXPECT_EQ(answer["provider"], "openaiCompatible");
    EXPECT_TRUE(answer.contains("latencyMs"));
    EXPECT_EQ(answer["usage"]["promptTokens"], 7);
    EXPECT_EQ(result.standardOutput.find("\"latencyMs\""), result.standardOutput.find('"'));  // keys sorted
    EXPECT_EQ(result.standardError, "");
}

TEST_F(LLMCommandTests, AStreamThatEndsEarlyFailsASummaryButEndsAChat) {
    testing::FakeLLMBehaviour cut;
    cut.endAfterPieces = 1;
    server.setBehaviour(cut);

    auto result = cli.run(compatible({"summarize", "-", "--stream"}), "text");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "Hel");
    EXPECT_EQ(result.standardError, "Error: Streaming error: The provider stream ended without terminal metadata.\n");

    result = cli.run(compatible({"chat", "-", "-q", "why?", "--stream"}), "text");
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Hel\n");
}

TEST_F(LLMCommandTests, TheOnDeviceModelIsRefusedForAnalysisAndTransformWork) {
    auto result = cli.run({"llm", "chat", "--provider", "apple", "-q", "why?", "-"}, "text");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError,
              "Error: Apple Intelligence supports dictation cleanup only. Choose another provider for analysis.\n");
    result = cli.run({"llm", "transform", "--provider", "Apple", "-p", "x", "-", "--json"}, "text");
    EXPECT_EQ(result.exitCode, 1);
    const auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["error"],
              "Apple Intelligence supports dictation cleanup only. Choose another provider for transform.");
    EXPECT_EQ(envelope["errorType"], "provider");
}

TEST_F(LLMCommandTests, TheCommandLineProviderAnswersWithItsOutputAndSeesTheInputAsGiven) {
    for (const bool streamed : {false, true}) {
        std::vector<std::string> arguments{"llm", "summarize", "--provider", "cli", "--command",
                                           "cat >/dev/null; printf OK", "-"};
        if (streamed) arguments.emplace_back("--stream");
        const auto result = cli.run(arguments, "text");
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, "OK\n") << streamed;
    }
    // Standard input is taken as it is (the provider's output is trimmed at its
    // end), ill-formed UTF-8 replaced.
    const auto echoed =
        cli.run({"llm", "transform", "--provider", "CLI", "--command", "cat", "-p", "keep", "-"}, "\t a\xff b \n");
    EXPECT_EQ(echoed.exitCode, 0) << echoed.standardError;
    EXPECT_NE(echoed.standardOutput.find("---\n\n\t a\xEF\xBF\xBD b"), std::string::npos) << echoed.standardOutput;
}

TEST_F(LLMCommandTests, AllowedCleartextHTTPIsAnnouncedOnStandardError) {
    const auto result = cli.run({"llm", "test-connection", "--provider", "openai", "--api-key", "sk-secret",
                                 "--base-url", "http://10.1.2.3/v1", "--allow-insecure-http", "--json"});
    EXPECT_TRUE(result.standardError.starts_with(
        "Warning: --allow-insecure-http is sending OpenAI LLM traffic to http://10.1.2.3/v1 without TLS. Prompt "
        "content and API keys may be visible on the network.\n"))
        << result.standardError;
    EXPECT_EQ(result.standardOutput.find("sk-secret"), std::string::npos);
    EXPECT_EQ(result.standardError.find("sk-secret"), std::string::npos);
}

// ---------------------------------------------------------------- test-connection

TEST_F(LLMCommandTests, ASuccessfulTestPrintsTwoLinesOrTheResultWithItsLatencyRounded) {
    auto result = cli.run(compatible({"test-connection"}));
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Testing connection to OpenAI-Compatible (m)...\nConnection successful.\n");

    auto& clock = LLMTestCommand::now();
    const auto saved = clock;
    for (const auto& [elapsed, expected] : {std::pair{std::chrono::microseconds(2600), 3},
                                            std::pair{std::chrono::microseconds(2400), 2}}) {
        int calls = 0;
        const auto start = std::chrono::steady_clock::now();
        clock = [&, elapsed = elapsed] { return calls++ == 0 ? start : start + elapsed; };
        result = cli.run(compatible({"test-connection", "--json"}));
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(nlohmann::json::parse(result.standardOutput),
                  (nlohmann::json{{"latencyMs", expected}, {"model", "m"}, {"ok", true}, {"provider", "openaiCompatible"}}));
    }
    clock = saved;
    EXPECT_EQ(LLMTestCommand::latencyMilliseconds(std::chrono::microseconds(2500)), 3);
}

TEST_F(LLMCommandTests, AFailedTestWritesOneLineAndExitsWithOne) {
    const auto result = cli.run({"llm", "test-connection", "--provider", "openaiCompatible", "--base-url",
                                 "http://127.0.0.1:9/v1", "--model", "m"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "Testing connection to OpenAI-Compatible (m)...\n");
    EXPECT_TRUE(result.standardError.starts_with("Connection failed: ")) << result.standardError;
    EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1) << result.standardError;

    const auto json = cli.run({"llm", "test-connection", "--provider", "openaiCompatible", "--base-url",
                               "http://127.0.0.1:9/v1", "--model", "m", "--json"});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(json.standardOutput)["errorType"], "connection");
}

// ---------------------------------------------------------------- routes

TEST_F(LLMCommandTests, RouteRefusalsHappenBeforeTheSettingsAreTouched) {
    auto result = cli.run({"llm", "routes", "set", "transform", "--provider", "ollama"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.standardError.starts_with("Error: Task route must be cleanup or analysis.\n"));
    result = cli.run({"llm", "routes", "reset", "default", "--json"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput)["errorType"], "validation");
    EXPECT_FALSE(fs::exists(lockFile()));

    result = cli.run({"llm", "routes", "set", "analysis", "--provider", "appleIntelligence"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.standardError.starts_with(
        "Error: Apple Intelligence can serve only the cleanup route; its context window is too small for analysis."));
    result = cli.run({"llm", "routes", "set", "cleanup", "--provider", "ollama", "--model", "  "});
    EXPECT_TRUE(result.standardError.starts_with("Error: --model must not be empty\n"));
    result = cli.run({"llm", "routes", "set", "cleanup", "--provider", "ollama", "--command", "x"});
    EXPECT_TRUE(result.standardError.starts_with("Error: --command is only supported for the cli provider.\n"));
    result = cli.run({"llm", "routes", "set", "cleanup", "--provider", "cli"});
    EXPECT_TRUE(result.standardError.starts_with(
        "Error: Configure the shared CLI command in the app before selecting the cli route.\n"));
    EXPECT_FALSE(AppPaths::sharedAppDefaults().object(LLMConfigStore::cleanupConfigKey).has_value());
}

TEST_F(LLMCommandTests, RoutesShowOriginsOnlyAndInheritTheDefault) {
    auto result = cli.run({"llm", "routes", "list"});
    EXPECT_EQ(result.standardOutput,
              "default: unconfigured\ncleanup: unconfigured (inherits default)\nanalysis: unconfigured (inherits "
              "default)\ntransform: unconfigured (inherits default)\n");

    result = cli.run({"llm", "routes", "set", "cleanup", "--provider", "ollama", "--base-url",
                      "http://u:p@127.0.0.1:11434/v1?q=1#f", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    const auto set = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(set["ok"], true);
    EXPECT_EQ(set["route"], (nlohmann::json{{"task", "cleanup"}, {"inherited", false}, {"configured", true},
                                            {"provider", "ollama"}, {"model", "qwen3.5:4b"}, {"isLocal", true},
                                            {"endpoint", "http://127.0.0.1:11434"}}));
    result = cli.run({"llm", "routes", "list"});
    EXPECT_NE(result.standardOutput.find("\ncleanup: ollama / qwen3.5:4b\n"), std::string::npos);

    // The shared command of the cli provider is reused, never replaced.
    AppPaths::sharedAppDefaults().set(LocalCLIConfigStore::configKey,
                                      R"({"commandTemplate":"claude -p","timeoutSeconds":300})");
    result = cli.run({"llm", "routes", "set", "analysis", "--provider", "cli", "--command", " claude -p "});
    EXPECT_EQ(result.standardOutput, "analysis: localCLI / cli\n") << result.standardError;
    result = cli.run({"llm", "routes", "set", "analysis", "--provider", "cli", "--command", "other"});
    EXPECT_TRUE(result.standardError.starts_with(
        "Error: --command must match the existing shared CLI command. Change it in the app's AI settings.\n"));

    result = cli.run({"llm", "routes", "reset", "cleanup"});
    EXPECT_EQ(result.standardOutput, "cleanup: unconfigured (inherits default)\n");
    result = cli.run({"llm", "routes", "list", "--json"});
    const auto list = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(list["routes"][1], (nlohmann::json{{"task", "cleanup"}, {"inherited", true}, {"configured", false}}));
    EXPECT_EQ(list["routes"][2]["endpoint"], "http://127.0.0.1");
}

TEST_F(LLMCommandTests, ASavedKeyLivesOnlyInTheKeyStoreAndGoesOnlyToItsOrigin) {
    std::vector<testing::CLIResult> results;
    results.push_back(cli.run({"llm", "routes", "set", "analysis", "--provider", "openai", "--api-key", "sk-t1"}));
    EXPECT_EQ(results.back().standardOutput, "analysis: openai / gpt-5.5\n") << results.back().standardError;
    const auto keyStoreFile = platform::Keystore().fileForService(LLMConfigStore::keychainServiceName);
    struct stat status {};
    ASSERT_EQ(::stat(keyStoreFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(platform::Keystore().get("com.tolvane.llm", "llm_api_key_openai"), "sk-t1");
    EXPECT_TRUE(AppPaths::sharedAppDefaults().object("llm_provider_config_analysis").has_value());

    results.push_back(cli.run({"llm", "routes", "set", "cleanup", "--provider", "openaiCompatible", "--base-url",
                               "https://a.example/v1", "--model", "m", "--api-key", "sk-compat"}));
    EXPECT_EQ(results.back().exitCode, 0) << results.back().standardError;
    results.push_back(cli.run({"llm", "routes", "set", "analysis", "--provider", "openaiCompatible", "--base-url",
                               "http://127.0.0.1:9/v1", "--model", "m"}));
    EXPECT_EQ(results.back().exitCode, 0) << results.back().standardError;
    results.push_back(cli.run({"llm", "routes", "list", "--json"}));

    StoredLLMExecutionContextResolver resolver(
        std::make_shared<LLMConfigStore>(
            std::make_shared<KeychainKeyValueStore>(std::string(LLMConfigStore::keychainServiceName))),
        nullptr);
    EXPECT_EQ(resolver.resolveContext(LLMTaskGroup::analysis)->providerConfig.apiKey, std::nullopt);
    EXPECT_EQ(resolver.resolveContext(LLMTaskGroup::cleanup)->providerConfig.apiKey, "sk-compat");

    // No output and no file but the key store holds a key.
    for (const auto& result : results) {
        for (const auto* text : {&result.standardOutput, &result.standardError}) {
            EXPECT_EQ(text->find("sk-"), std::string::npos) << *text;
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(state.root())) {
        if (!entry.is_regular_file() || entry.path() == keyStoreFile) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find("sk-t1"), std::string::npos) << entry.path();
        EXPECT_EQ(content.find("sk-compat"), std::string::npos) << entry.path();
    }
}

TEST_F(LLMCommandTests, AnotherProcessHoldingTheRoutesLockMakesListingFail) {
    ASSERT_EQ(cli.run({"llm", "routes", "list"}).exitCode, 0);  // the lock file, private
    platform::ChildProcess holder(testing::lockHolderProcess(lockFile()));
    testing::CLIResult result;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            result = cli.run({"llm", "routes", "list"});
            return result.exitCode != 0;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "Error: AI settings are being updated. Try again.\n");
    EXPECT_EQ(result.standardOutput, "");
    holder.terminate();
}

}  // namespace
}  // namespace tolvane
