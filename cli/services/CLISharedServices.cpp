#include "cli/services/CLISharedServices.hpp"

#include "cli/contract/ArgumentParserError.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/keychain/KeychainKeyValueStore.hpp"
#include "core/llm/LLMConfigStore.hpp"
#include "core/llm/LLMService.hpp"
#include "core/llm/LocalCLIConfigStore.hpp"
#include "core/llm/StoredLLMExecutionContextResolver.hpp"
#include "core/stt/SpeechEngineCapabilityRegistry.hpp"
#include "platform/fs/FileSystem.hpp"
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

namespace {

// The fixed build each engine is checked with, whichever variant is selected;
// none when the default Whisper id names no known build.
std::optional<SpeechEngineVariantKey> memoryCheckKey(SpeechEnginePreference engine) {
    switch (engine) {
    case SpeechEnginePreference::parakeet: return SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v3);
    case SpeechEnginePreference::nemotron:
        return SpeechEngineVariantKey::nemotron(NemotronModelVariant::multilingual1120);
    case SpeechEnginePreference::whisper: {
        const auto variant =
            WhisperModelVariants::normalize(std::string(SpeechEnginePreferences::defaultWhisperModelVariant));
        if (!variant) return std::nullopt;
        return SpeechEngineVariantKey::whisper(*variant);
    }
    case SpeechEnginePreference::cohere: return SpeechEngineVariantKey::cohere();
    }
    return std::nullopt;
}

}  // namespace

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
    const auto key = memoryCheckKey(engine);
    if (!key) return;
    const auto status = SpeechEngineCapabilityRegistry::memoryRequirementStatus(*key, physicalMemoryBytes);
    if (const auto message = status.insufficientMemoryMessage()) throw ValidationError(*message);
}

}  // namespace tolvane
