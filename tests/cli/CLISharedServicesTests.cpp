// The database path of a --database value and the speech engines' memory check.

#include "cli/contract/ArgumentParserError.hpp"
#include "cli/services/CLISharedServices.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/llm/InProcessLLMClient.hpp"
#include "core/keychain/KeychainKeyValueStore.hpp"
#include "core/llm/LLMConfigStore.hpp"
#include "core/llm/StoredLLMExecutionContextResolver.hpp"
#include "core/llm/LLMError.hpp"
#include "core/llm/RoutingLLMClient.hpp"
#include "core/llm/LLMService.hpp"
#include "tests/support/FakeLLMProviderServer.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::TempState;

TEST(CLISharedServicesTests, DatabaseOptionIsTrimmedExpandedAndItsFolderCreated) {
    TempState state;
    const std::string path = resolvedDatabasePath("  ~/lib/test.db  \n");
    EXPECT_EQ(path, (state.home() / "lib" / "test.db").string());
    EXPECT_TRUE(fs::is_directory(state.home() / "lib"));
    EXPECT_FALSE(fs::exists(path));
}

TEST(CLISharedServicesTests, BlankOrAbsentDatabaseOptionGivesTheApplicationDatabase) {
    TempState state;
    EXPECT_EQ(resolvedDatabasePath(std::nullopt), AppPaths::databasePath());
    EXPECT_EQ(resolvedDatabasePath(" \t\n "), AppPaths::databasePath());
    EXPECT_EQ(AppPaths::databasePath().rfind(state.stateDir().string(), 0), 0u);
}

TEST(CLISharedServicesTests, UncreatableFolderAndRelativePathsAreReturnedUnchanged) {
    TempState state;
    const fs::path blocker = state.root() / "file";
    std::ofstream(blocker) << "x";
    const std::string below = (blocker / "sub" / "x.db").string();
    EXPECT_EQ(resolvedDatabasePath(below), below);
    EXPECT_EQ(resolvedDatabasePath("relative.db"), "relative.db");
}

TEST(CLISharedServicesTests, OnlyCohereHasAMemoryMinimum) {
    constexpr std::uint64_t sixteenGiB = 17'179'869'184ULL;
    EXPECT_NO_THROW(validateCLISpeechEngineMemoryRequirement(SpeechEnginePreference::cohere, sixteenGiB));
    try {
        validateCLISpeechEngineMemoryRequirement(SpeechEnginePreference::cohere, sixteenGiB - 1);
        FAIL() << "passed";
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.message(), "Cohere Transcribe needs 16 GB of memory or more \u2014 this Mac has less.");
    }
    for (auto engine : {SpeechEnginePreference::parakeet, SpeechEnginePreference::nemotron,
                        SpeechEnginePreference::whisper}) {
        EXPECT_NO_THROW(validateCLISpeechEngineMemoryRequirement(engine, 0));
    }
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST(CLISharedServicesTests, SharedLLMServiceIsBuiltWithoutTouchingAnything) {
    TempState state;
    const auto service = makeSharedLLMService(AppPaths::sharedAppDefaults());
    ASSERT_NE(service, nullptr);
    const auto* router = dynamic_cast<const RoutingLLMClient*>(service->client().get());
    ASSERT_NE(router, nullptr);
    const auto* inProcess = dynamic_cast<const InProcessLLMClient*>(router->inProcessClient().get());
    ASSERT_NE(inProcess, nullptr);
    EXPECT_FALSE(inProcess->runtime()->isAvailable());
    EXPECT_EQ(inProcess->chunkCharacterThreshold(), 24000);
    EXPECT_EQ(inProcess->chunkCharacterLimit(), 12000);
    EXPECT_EQ(inProcess->idleUnloadDelay(), std::chrono::seconds(300));
    EXPECT_EQ(inProcess->smokeTestTimeout(), std::chrono::seconds(15));
    const auto* resolver = dynamic_cast<const StoredLLMExecutionContextResolver*>(service->contextResolver().get());
    ASSERT_NE(resolver, nullptr);
    const auto* configStore = dynamic_cast<const LLMConfigStore*>(resolver->configStore().get());
    ASSERT_NE(configStore, nullptr);
    const auto* keychain = dynamic_cast<const KeychainKeyValueStore*>(configStore->keychain().get());
    ASSERT_NE(keychain, nullptr);
    EXPECT_EQ(keychain->service(), "com.tolvane.llm");
    // Nothing was created in the state folder, and every call builds anew.
    EXPECT_FALSE(std::filesystem::exists(state.stateDir()) && !std::filesystem::is_empty(state.stateDir()));
    EXPECT_NE(makeSharedLLMService(AppPaths::sharedAppDefaults()), service);
}

TEST(CLISharedServicesTests, InProcessModelFolderComesFromTheVariableOrFails) {
    TempState state;
    LLMProviderConfig config;
    config.modelName = "mlx-community/Qwen3-4B-Instruct-2507-DDWQ";
    const auto inProcessFolder = [&](const LLMProviderConfig& c) {
        const auto service = makeSharedLLMService(AppPaths::sharedAppDefaults());
        const auto& router = dynamic_cast<const RoutingLLMClient&>(*service->client());
        return dynamic_cast<const InProcessLLMClient&>(*router.inProcessClient()).modelDirectoryResolver()(c);
    };

    state.setEnv("TOLVANE_LOCAL_LLM_MODEL_DIR", " ~/models ");
    EXPECT_EQ(inProcessFolder(config), std::filesystem::path(" ~/models "));  // untrimmed, no expansion

    state.setEnv("TOLVANE_LOCAL_LLM_MODEL_DIR", " \n");
    try {
        (void)inProcessFolder(config);
        FAIL() << "resolved";
    } catch (const LLMError& error) {
        EXPECT_EQ(error.kind(), LLMError::Kind::modelNotFound);
        EXPECT_EQ(error.description(),
                  "Model not found: Download and verify the local AI model before using "
                  "mlx-community/Qwen3-4B-Instruct-2507-DDWQ, or set TOLVANE_LOCAL_LLM_MODEL_DIR to a local MLX "
                  "model directory.");
    }
    EXPECT_EQ(InProcessLLMClient::modelFolderName("mlx-community/Qwen3-4B:Instruct"), "mlx-community__Qwen3-4B_Instruct");
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST(CLISharedServicesTests, SharedLLMServiceAnswersThroughASavedOllamaDefault) {
    TempState state;
    testing::FakeLLMProviderServer provider;
    const std::string json = R"({"baseURL":")" + provider.origin() +
                             R"(","id":"ollama","isLocal":true,"modelName":"llama3"})";
    AppPaths::sharedAppDefaults().set("llm_provider_config", platform::PreferenceData(json.begin(), json.end()));

    const auto service = makeSharedLLMService(AppPaths::sharedAppDefaults());
    const LLMResult result = service->generatePromptResultDetailed({"We agreed to ship on Friday.", std::nullopt,
                                                                    std::nullopt, std::nullopt},
                                                                   {});
    EXPECT_EQ(result.output, "Hello");
    EXPECT_EQ(result.provider, "ollama");
    const auto requests = provider.requests();
    ASSERT_FALSE(requests.empty());
    const std::string& body = requests.back().body;
    EXPECT_NE(body.find("Summarize this transcript clearly and concisely."), std::string::npos);
    EXPECT_NE(body.find("We agreed to ship on Friday."), std::string::npos);
}

}  // namespace
}  // namespace tolvane
