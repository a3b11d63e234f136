#include "core/keychain/KeychainKeyValueStore.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/llm/LLMConfigStore.hpp"
#include "core/llm/LLMExecutionContextResolving.hpp"
#include "core/llm/LocalCLIConfigStore.hpp"
#include "core/llm/StoredLLMExecutionContextResolver.hpp"

#include "platform/keystore/Keystore.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane {
namespace {

using StoreError = LLMConfigStore::StoreError;

bool logged(const platform::ScopedLogCapture& capture, std::string_view event) {
    const auto messages = capture.messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.starts_with(event); });
}

platform::PreferenceData data(std::string_view text) { return platform::PreferenceData(text.begin(), text.end()); }

// The shared settings of a fresh state folder, as the desktop application
// leaves them, and the stores over them.
class LLMConfigStoreTests : public ::testing::Test {
protected:
    void storeDefault(std::string_view json) { defaults.set(LLMConfigStore::defaultConfigKey, data(json)); }
    [[nodiscard]] nlohmann::json storedJSON(std::string_view key) const {
        const auto bytes = defaults.dataValue(key);
        if (!bytes) return nullptr;
        return nlohmann::json::parse(std::string(bytes->begin(), bytes->end()));
    }
    [[nodiscard]] std::filesystem::path lockPath() const {
        return std::filesystem::path(AppPaths::appSupportDir()) / "llm-routes.lock";
    }
    [[nodiscard]] StoreError::Kind failureOf(const std::function<void()>& operation) const {
        try {
            operation();
        } catch (const StoreError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the operation succeeded";
        return StoreError::Kind::lockFailed;
    }

    testing::TempState state;
    platform::PreferencesDomain defaults = AppPaths::sharedAppDefaults();
    std::shared_ptr<KeychainKeyValueStore> keychain =
        std::make_shared<KeychainKeyValueStore>(std::string(LLMConfigStore::keychainServiceName));
    LLMConfigStore store{keychain};
};

constexpr std::string_view ollamaDefault =
    R"({"baseURL":"http:\/\/localhost:11434\/v1","id":"ollama","isLocal":true,"modelName":"qwen3.5:4b"})";
const LLMProviderConfig ollamaConfig{LLMProviderID::ollama, "http://localhost:11434/v1", std::nullopt, "qwen3.5:4b",
                                     true};

TEST_F(LLMConfigStoreTests, AnOverrideKeepsItsKeyInTheKeyStoreAndKeylessJSONInThePreferences) {
    storeDefault(ollamaDefault);
    const auto openai = LLMProviderConfig::openai("sk-analysis", "gpt-5.5");

    const auto saved = store.saveTaskOverride(openai, LLMTaskGroup::analysis);
    EXPECT_EQ(saved, (LLMModelSelectionRoute{openai.withoutAPIKey(), true}));

    EXPECT_EQ(platform::Keystore().get("com.tolvane.llm", "llm_api_key_openai"), "sk-analysis");
    struct stat status {};
    ASSERT_EQ(::stat(platform::Keystore().fileForService("com.tolvane.llm").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(storedJSON("llm_provider_config_analysis"),
              nlohmann::json::parse(R"({"baseURL":"https://api.openai.com/v1","id":"openai","isLocal":false,)"
                                    R"("modelName":"gpt-5.5"})"));
    const auto bytes = defaults.dataValue("llm_provider_config_analysis");
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("sk-analysis"), std::string::npos);

    EXPECT_EQ(store.loadRouteMetadata(LLMTaskGroup::analysis), (LLMModelSelectionRoute{openai.withoutAPIKey(), true}));
    EXPECT_EQ(store.loadAPIKey(LLMProviderID::openai), "sk-analysis");
    EXPECT_EQ(store.loadRouteMetadata(LLMTaskGroup::cleanup), (LLMModelSelectionRoute{ollamaConfig, false}));
    EXPECT_EQ(store.loadConfigMetadata(), ollamaConfig);

    struct stat lockStatus {};
    ASSERT_EQ(::lstat(lockPath().c_str(), &lockStatus), 0);
    EXPECT_TRUE(S_ISREG(lockStatus.st_mode));
    EXPECT_EQ(lockStatus.st_mode & 0777, 0600u);
}

TEST_F(LLMConfigStoreTests, TransformNeverHasAnOverride) {
    EXPECT_EQ(store.loadRouteMetadata(LLMTaskGroup::transform), std::nullopt);
    EXPECT_EQ(store.saveTaskOverride(LLMProviderConfig::openai("sk", "gpt-5.5"), LLMTaskGroup::transform),
              std::nullopt);
    EXPECT_EQ(platform::Keystore().get("com.tolvane.llm", "llm_api_key_openai"), std::nullopt);
    EXPECT_TRUE(defaults.keys().empty());

    storeDefault(ollamaDefault);
    (void)store.saveTaskOverride(LLMProviderConfig::openai("sk", "gpt-5.5"), LLMTaskGroup::analysis);
    (void)store.saveTaskOverride(LLMProviderConfig::openai("sk", "gpt-5.5"), LLMTaskGroup::cleanup);
    EXPECT_EQ(store.loadRouteMetadata(LLMTaskGroup::transform), (LLMModelSelectionRoute{ollamaConfig, false}));
}

TEST_F(LLMConfigStoreTests, RemovingAnOverrideReturnsTheDefaultAndKeepsTheKey) {
    (void)store.saveTaskOverride(LLMProviderConfig::openai("sk", "gpt-5.5"), LLMTaskGroup::cleanup);
    EXPECT_EQ(store.saveTaskOverride(std::nullopt, LLMTaskGroup::cleanup), std::nullopt);  // no default yet
    EXPECT_EQ(defaults.object("llm_provider_config_cleanup"), std::nullopt);

    storeDefault(ollamaDefault);
    (void)store.saveTaskOverride(LLMProviderConfig::openai("sk", "gpt-5.5"), LLMTaskGroup::cleanup);
    EXPECT_EQ(store.saveTaskOverride(std::nullopt, LLMTaskGroup::cleanup),
              (LLMModelSelectionRoute{ollamaConfig, false}));
    EXPECT_EQ(store.loadRouteMetadata(LLMTaskGroup::cleanup), (LLMModelSelectionRoute{ollamaConfig, false}));
    EXPECT_EQ(store.loadAPIKey(LLMProviderID::openai), "sk");
}

TEST_F(LLMConfigStoreTests, AnOpenAICompatibleKeyGoesOnlyToTheOriginItWasSavedFor) {
    const LLMProviderConfig remote{LLMProviderID::openaiCompatible, "https://a.example/v1", "sk-a", "m", false};
    (void)store.saveTaskOverride(remote, LLMTaskGroup::cleanup);
    EXPECT_EQ(defaults.stringValue(LLMConfigStore::compatibleKeyOriginKey), "https://a.example:443");
    EXPECT_EQ(store.loadAPIKeyForEndpoint(LLMProviderID::openaiCompatible, "https://A.example:443/other"), "sk-a");
    EXPECT_EQ(store.loadAPIKeyForEndpoint(LLMProviderID::openaiCompatible, "http://127.0.0.1:9/v1"), std::nullopt);
    EXPECT_EQ(store.loadAPIKeyForEndpoint(LLMProviderID::openaiCompatible, "https://a.example:8443/v1"), std::nullopt);
    EXPECT_EQ(store.loadAPIKeyForEndpoint(LLMProviderID::openaiCompatible, "not a url"), std::nullopt);

    // A keyless route elsewhere leaves the key and its origin alone.
    const LLMProviderConfig loopback{LLMProviderID::openaiCompatible, "http://127.0.0.1:9/v1", std::nullopt, "m", true};
    (void)store.saveTaskOverride(loopback, LLMTaskGroup::analysis);
    StoredLLMExecutionContextResolver resolver(std::make_shared<LLMConfigStore>(keychain), nullptr);
    EXPECT_EQ(resolver.resolveContext(LLMTaskGroup::analysis)->providerConfig.apiKey, std::nullopt);
    EXPECT_EQ(resolver.resolveContext(LLMTaskGroup::cleanup)->providerConfig.apiKey, "sk-a");

    // Providers with fixed endpoints keep sharing their key.
    (void)store.saveTaskOverride(LLMProviderConfig::openai("sk-o", "gpt-5.5"), LLMTaskGroup::analysis);
    EXPECT_EQ(store.loadAPIKeyForEndpoint(LLMProviderID::openai, "https://elsewhere.example/v1"), "sk-o");
}

TEST_F(LLMConfigStoreTests, AKeyWithoutARecordedOriginGoesOnlyToTheOneOriginOfTheStoredConfigurations) {
    platform::Keystore().set("com.tolvane.llm", "llm_api_key_openaiCompatible", "sk-desktop");
    EXPECT_EQ(store.loadAPIKeyForEndpoint(LLMProviderID::openaiCompatible, "https://a.example/v1"), std::nullopt);
    storeDefault(R"({"baseURL":"https:\/\/a.example\/v1","id":"openaiCompatible","isLocal":false,"modelName":"m"})");
    EXPECT_EQ(store.loadAPIKeyForEndpoint(LLMProviderID::openaiCompatible, "https://a.example/v2"), "sk-desktop");
    EXPECT_EQ(store.loadAPIKeyForEndpoint(LLMProviderID::openaiCompatible, "https://b.example/v1"), std::nullopt);

    defaults.set(LLMConfigStore::cleanupConfigKey,
                 data(R"({"baseURL":"https:\/\/b.example\/v1","id":"openaiCompatible","isLocal":false,"modelName":"m"})"));
    const platform::ScopedLogCapture capture;
    StoredLLMExecutionContextResolver resolver(std::make_shared<LLMConfigStore>(keychain), nullptr);
    EXPECT_EQ(resolver.resolveContext()->providerConfig.apiKey, std::nullopt);
    EXPECT_EQ(resolver.resolveContext(LLMTaskGroup::cleanup)->providerConfig.apiKey, std::nullopt);
    EXPECT_TRUE(logged(capture, "llm_compatible_key_withheld"));
    for (const auto& message : capture.messages()) EXPECT_EQ(message.find("sk-desktop"), std::string::npos);
}

TEST_F(LLMConfigStoreTests, ProvidersWithoutKeysNeverWriteOrReadOne) {
    auto cli = LLMProviderConfig::localCLI();
    cli.apiKey = "should-not-be-stored";
    EXPECT_EQ(store.saveTaskOverride(cli, LLMTaskGroup::cleanup),
              (LLMModelSelectionRoute{LLMProviderConfig::localCLI(), true}));
    EXPECT_EQ(platform::Keystore().get("com.tolvane.llm", "llm_api_key_localCLI"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(platform::Keystore().fileForService("com.tolvane.llm")));

    platform::Keystore().set("com.tolvane.llm", "llm_api_key_ollama", "planted");
    EXPECT_EQ(store.loadAPIKey(LLMProviderID::ollama), std::nullopt);
    EXPECT_EQ(store.loadAPIKey(LLMProviderID::localCLI), std::nullopt);
    EXPECT_EQ(store.loadAPIKey(LLMProviderID::anthropic), std::nullopt);
}

TEST_F(LLMConfigStoreTests, UndecodableStoredJSONReadsAsNoneAndIsLogged) {
    storeDefault(ollamaDefault);
    const platform::ScopedLogCapture capture;
    for (const platform::PreferenceValue& bad :
         {platform::PreferenceValue(data("{not json")), platform::PreferenceValue(data(R"({"id":"OpenAI"})")),
          platform::PreferenceValue(data(R"({"baseURL":"x","id":"openai","isLocal":"no","modelName":"m"})")),
          platform::PreferenceValue(std::int64_t{7})}) {
        defaults.set(LLMConfigStore::analysisConfigKey, bad);
        EXPECT_EQ(store.loadRouteMetadata(LLMTaskGroup::analysis), (LLMModelSelectionRoute{ollamaConfig, false}));
    }
    EXPECT_TRUE(logged(capture, "llm_config_undecodable"));
    // The JSON may also be stored as a string, and unknown keys (a key among them) are ignored.
    defaults.set(LLMConfigStore::analysisConfigKey,
                 R"({"apiKey":"old","baseURL":"https://api.deepseek.com/v1","id":"deepseek","isLocal":false,)"
                 R"("modelName":"deepseek-v4-flash"})");
    EXPECT_EQ(store.loadRouteMetadata(LLMTaskGroup::analysis),
              (LLMModelSelectionRoute{{LLMProviderID::deepseek, "https://api.deepseek.com/v1", std::nullopt,
                                       "deepseek-v4-flash", false},
                                      true}));
}

TEST_F(LLMConfigStoreTests, AnotherProcessHoldingTheLockMakesEveryOperationFailAtOnce) {
    const std::string path = lockPath().string();
    std::filesystem::create_directories(lockPath().parent_path());
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only plain system calls here: the child of a threaded process.
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
        (void)::read(release[0], &byte, 1);  // until the parent closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    EXPECT_EQ(failureOf([&] { (void)store.loadConfigMetadata(); }), StoreError::Kind::lockBusy);
    EXPECT_EQ(failureOf([&] { (void)store.loadAPIKey(LLMProviderID::openai); }), StoreError::Kind::lockBusy);
    EXPECT_EQ(failureOf([&] {
                  (void)store.saveTaskOverride(LLMProviderConfig::openai("sk", "gpt-5.5"), LLMTaskGroup::cleanup);
              }),
              StoreError::Kind::lockBusy);
    EXPECT_EQ(StoreError(StoreError::Kind::lockBusy).description(), "AI settings are being updated. Try again.");
    // Nothing was written while the lock was held elsewhere.
    EXPECT_EQ(defaults.object("llm_provider_config_cleanup"), std::nullopt);
    EXPECT_EQ(platform::Keystore().get("com.tolvane.llm", "llm_api_key_openai"), std::nullopt);

    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(store.loadConfigMetadata(), std::nullopt);  // free again
}

TEST_F(LLMConfigStoreTests, ALockFileThatIsNotPrivateIsRefused) {
    const auto path = lockPath();
    std::filesystem::create_directories(path.parent_path());
    const std::string notPrivate = "The AI settings lock is not a private regular file.";

    std::ofstream(path).put('x');
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(failureOf([&] { (void)store.loadConfigMetadata(); }), StoreError::Kind::lockNotPrivate);
    EXPECT_EQ(StoreError(StoreError::Kind::lockNotPrivate).description(), notPrivate);

    std::filesystem::remove(path);
    const auto target = state.root() / "elsewhere.lock";
    { std::ofstream(target).put('x'); }
    ::chmod(target.c_str(), 0600);
    std::filesystem::create_symlink(target, path);
    EXPECT_EQ(failureOf([&] { (void)store.loadRouteMetadata(LLMTaskGroup::cleanup); }),
              StoreError::Kind::lockNotPrivate);

    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(failureOf([&] { (void)store.loadConfigMetadata(); }), StoreError::Kind::lockNotPrivate);
    EXPECT_EQ(StoreError(StoreError::Kind::lockFailed, 13).description(), "Could not lock AI settings (errno 13).");
}

TEST_F(LLMConfigStoreTests, TheLegacyCLITimeOutIsRaisedOnlyOnce) {
    defaults.set(LocalCLIConfigStore::configKey, data(R"({"commandTemplate":"claude -p","timeoutSeconds":45})"));
    LocalCLIConfigStore cli(defaults);
    EXPECT_EQ(cli.load(), (LocalCLIConfig{"claude -p", 300}));
    EXPECT_EQ(defaults.boolValue("local_cli_timeout_migrated_to_300"), true);
    EXPECT_EQ(LocalCLIConfigStore(AppPaths::sharedAppDefaults()).load(), (LocalCLIConfig{"claude -p", 300}));

    defaults.set(LocalCLIConfigStore::configKey, data(R"({"commandTemplate":"claude -p","timeoutSeconds":45})"));
    EXPECT_EQ(cli.load(), (LocalCLIConfig{"claude -p", 45}));
    EXPECT_EQ(LocalCLIConfigStore(AppPaths::sharedAppDefaults()).load(), (LocalCLIConfig{"claude -p", 45}));

    defaults.set(LocalCLIConfigStore::configKey, data(R"({"commandTemplate":7})"));
    EXPECT_EQ(cli.load(), std::nullopt);
    defaults.remove(LocalCLIConfigStore::configKey);
    EXPECT_EQ(cli.load(), std::nullopt);
}

TEST_F(LLMConfigStoreTests, OtherTimeOutsAreLeftAloneByTheFirstLoad) {
    defaults.set(LocalCLIConfigStore::configKey, data(R"({"commandTemplate":"llm","timeoutSeconds":46})"));
    EXPECT_EQ(LocalCLIConfigStore(defaults).load(), (LocalCLIConfig{"llm", 46}));
    EXPECT_EQ(defaults.boolValue("local_cli_timeout_migrated_to_300"), true);
}

TEST_F(LLMConfigStoreTests, TheStoredResolverAttachesTheSavedKeyAndTheCLISettings) {
    StoredLLMExecutionContextResolver resolve(std::make_shared<LLMConfigStore>(keychain),
                                              std::make_shared<LocalCLIConfigStore>(AppPaths::sharedAppDefaults()));
    EXPECT_EQ(resolve.resolveContext(), std::nullopt);
    for (const auto group : allCases<LLMTaskGroup>) EXPECT_EQ(resolve.resolveContext(group), std::nullopt);

    storeDefault(ollamaDefault);
    (void)store.saveTaskOverride(LLMProviderConfig::anthropic("sk-ant", "claude-sonnet-5-5"), LLMTaskGroup::analysis);
    (void)store.saveTaskOverride(LLMProviderConfig::localCLI(), LLMTaskGroup::cleanup);
    defaults.set(LocalCLIConfigStore::configKey, data(R"({"commandTemplate":"claude -p","timeoutSeconds":120})"));

    EXPECT_EQ(resolve.resolveContext(), (LLMExecutionContext{ollamaConfig, std::nullopt}));
    EXPECT_EQ(resolve.resolveContext(LLMTaskGroup::analysis),
              (LLMExecutionContext{LLMProviderConfig::anthropic("sk-ant", "claude-sonnet-5-5"), std::nullopt}));
    EXPECT_EQ(resolve.resolveContext(LLMTaskGroup::cleanup),
              (LLMExecutionContext{LLMProviderConfig::localCLI(), LocalCLIConfig{"claude -p", 120}}));
    EXPECT_EQ(resolve.resolveContext(LLMTaskGroup::transform), (LLMExecutionContext{ollamaConfig, std::nullopt}));
}

TEST_F(LLMConfigStoreTests, TheStoredResolverWarnsWhenARouteSendsCleartextToAnotherHost) {
    StoredLLMExecutionContextResolver resolver(std::make_shared<LLMConfigStore>(keychain), nullptr);
    (void)store.saveTaskOverride(
        LLMProviderConfig{LLMProviderID::openaiCompatible, "http://10.0.0.1:8000/v1", "sk-lan", "m", false},
        LLMTaskGroup::analysis);
    (void)store.saveTaskOverride(
        LLMProviderConfig{LLMProviderID::openaiCompatible, "http://127.0.0.1:8000/v1", std::nullopt, "m", true},
        LLMTaskGroup::cleanup);

    const platform::ScopedLogCapture capture;
    // The key belongs to the other server.
    EXPECT_EQ(resolver.resolveContext(LLMTaskGroup::cleanup)->providerConfig.apiKey, std::nullopt);
    EXPECT_FALSE(logged(capture, "llm_route_cleartext_http"));
    EXPECT_EQ(resolver.resolveContext(LLMTaskGroup::analysis)->providerConfig.apiKey, "sk-lan");
    EXPECT_TRUE(logged(capture, "llm_route_cleartext_http"));
    for (const auto& message : capture.messages()) EXPECT_EQ(message.find("sk-lan"), std::string::npos) << message;
}

TEST(StaticLLMExecutionContextResolverTests, AnswersItsContextForEveryGroup) {
    const LLMExecutionContext context{LLMProviderConfig::localCLI(), LocalCLIConfig{"claude -p", 300}};
    StaticLLMExecutionContextResolver resolver(context);
    EXPECT_EQ(resolver.resolveContext(), context);
    for (const auto group : allCases<LLMTaskGroup>) EXPECT_EQ(resolver.resolveContext(group), context);
    StaticLLMExecutionContextResolver none(std::nullopt);
    EXPECT_EQ(none.resolveContext(LLMTaskGroup::analysis), std::nullopt);
}

}  // namespace
}  // namespace tolvane
