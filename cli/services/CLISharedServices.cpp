#include "cli/services/CLISharedServices.hpp"

#include "cli/contract/ArgumentParserError.hpp"
#include "core/app/AppStack.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/keychain/KeychainKeyValueStore.hpp"
#include "core/llm/LLMConfigStore.hpp"
#include "core/llm/LLMService.hpp"
#include "core/llm/LocalCLIConfigStore.hpp"
#include "core/llm/StoredLLMExecutionContextResolver.hpp"
#include "core/stt/engines/SpeechEngineChoice.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/system/SystemInformation.hpp"
#include "platform/text/Text.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace tolvane {

// "~" and "~/…" become the home folder, "~name" and "~name/…" that user's
// home folder; an unknown user leaves the text as it is.
std::string expandingTildeInPath(const std::string& path) {
    if (path.empty() || path.front() != '~') return path;
    const auto slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    std::optional<std::string> home;
    if (user.empty()) {
        home = AppPaths::current().homeDirectory();
    } else {
        if (auto found = platform::homeDirectoryOfUser(user)) home = found->string();
    }
    if (!home) return path;
    std::string expanded = *home;
    while (expanded.size() > 1 && expanded.back() == '/' && !rest.empty()) expanded.pop_back();
    return expanded + rest;
}

std::string resolvedDatabasePath(const std::optional<std::string>& value) {
    if (value) {
        const std::string trimmedValue = platform::trimmed(*value);
        if (!trimmedValue.empty()) {
            const std::string expanded = expandingTildeInPath(trimmedValue);
            const std::filesystem::path folder = std::filesystem::path(expanded).parent_path();
            if (!folder.empty()) {
                std::error_code ignored;
                std::filesystem::create_directories(folder, ignored);
            }
            return expanded;
        }
    }
    return AppPaths::databasePath();
}

std::shared_ptr<LLMService> makeSharedLLMService(const platform::PreferencesDomain& defaults) {
    auto keychain = std::make_shared<KeychainKeyValueStore>(std::string(LLMConfigStore::keychainServiceName));
    auto configStore = std::make_shared<LLMConfigStore>(std::move(keychain));
    auto cliConfigStore = std::make_shared<LocalCLIConfigStore>(defaults);
    auto resolver = std::make_shared<StoredLLMExecutionContextResolver>(std::move(configStore), std::move(cliConfigStore));
    return std::make_shared<LLMService>(makeDefaultLLMClient(), std::move(resolver));
}

void validateCLISpeechEngineMemoryRequirement(SpeechEnginePreference engine, std::uint64_t physicalMemoryBytes) {
    if (const auto message = speechEngineMemoryShortfall(engine, physicalMemoryBytes)) throw ValidationError(*message);
}

CLISharedServices::CLISharedServices(std::optional<std::string> databaseOption)
    : databaseOption_(std::move(databaseOption)) {}

CLISharedServices::~CLISharedServices() = default;

AppStack& CLISharedServices::app() {
    if (!app_) {
        app_ = std::make_unique<AppStack>(AppStack::Options{.databasePath = resolvedDatabasePath(databaseOption_),
                                                            .engines = nullptr,
                                                            .physicalMemoryBytes = physicalMemoryProvider(),
                                                            .onServiceBuilt = serviceBuiltObserver()});
    }
    return *app_;
}

std::function<std::uint64_t()>& CLISharedServices::physicalMemoryProvider() {
    static std::function<std::uint64_t()> provider = [] { return platform::physicalMemoryBytes(); };
    return provider;
}

std::function<void(std::string_view service)>& CLISharedServices::serviceBuiltObserver() {
    static std::function<void(std::string_view service)> observer;
    return observer;
}

}  // namespace tolvane
