#include "core/llm/LLMConfigStore.hpp"

#include "core/foundation/AppPaths.hpp"
#include "core/llm/LLMConfigCoding.hpp"
#include "platform/fs/LockFile.hpp"
#include "platform/log/Logger.hpp"
#include "platform/net/URL.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

namespace tolvane {

namespace {

using StoreError = LLMConfigStore::StoreError;

const platform::Logger& llmConfigStoreLogger() {
    static const platform::Logger instance("com.tolvane.core", "LLMConfigStore");
    return instance;
}

// Callers in this process take turns; only another process makes the lock busy.
std::mutex& processMutex() {
    static std::mutex mutex;
    return mutex;
}

// Opens, checks and takes the routes lock without waiting; held until destroyed.
platform::LockFile takeRoutesLock(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::optional<platform::LockFile> file;
    try {
        file.emplace(path);
    } catch (const platform::LockFileError& error) {
        switch (error.errorCase()) {
        case platform::LockFileError::Case::symbolicLink:
        case platform::LockFileError::Case::notRegularFile: throw StoreError(StoreError::Kind::lockNotPrivate);
        default: throw StoreError(StoreError::Kind::lockFailed, error.code());
        }
    }
    struct stat status {};
    if (::fstat(file->descriptor(), &status) != 0) throw StoreError(StoreError::Kind::lockFailed, errno);
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        throw StoreError(StoreError::Kind::lockNotPrivate);
    }
    bool held = false;
    try {
        held = file->tryLock();
    } catch (const platform::LockFileError& error) {
        throw StoreError(StoreError::Kind::lockFailed, error.code());
    }
    if (!held) throw StoreError(StoreError::Kind::lockBusy);
    return std::move(*file);
}

template <class Body>
auto underRoutesLock(const std::filesystem::path& lockFilePath, Body&& body) -> decltype(body()) {
    std::lock_guard processLock(processMutex());
    const platform::LockFile lock = takeRoutesLock(lockFilePath);
    return body();
}

std::optional<LLMProviderConfig> readConfig(const platform::PreferencesDomain& defaults, std::string_view key) {
    const auto value = defaults.object(key);
    if (!value) return std::nullopt;
    auto config = decodeStoredProviderConfig(*value);
    if (!config) llmConfigStoreLogger().warning("llm_config_undecodable", {{"key", key}});
    return config;
}

// The origin of a base URL ("https://host:443"); none when it has none.
std::optional<std::string> endpointOriginOf(std::string_view baseURL) {
    const auto url = platform::URL::parse(baseURL);
    return url ? url->origin() : std::nullopt;
}

// Whether the OpenAI-compatible key may go to `origin`: to the recorded origin
// of the key, or without one to the single origin of every stored
// OpenAI-compatible configuration.
bool compatibleKeyMayGoTo(const platform::PreferencesDomain& defaults, const std::optional<std::string>& origin) {
    if (!origin) return false;
    if (const auto recorded = defaults.stringValue(LLMConfigStore::compatibleKeyOriginKey)) {
        return *recorded == *origin;
    }
    std::set<std::string> origins;
    for (const auto key : {LLMConfigStore::defaultConfigKey, LLMConfigStore::cleanupConfigKey,
                           LLMConfigStore::analysisConfigKey}) {
        const auto config = readConfig(defaults, key);
        if (!config || config->id != LLMProviderID::openaiCompatible) continue;
        origins.insert(endpointOriginOf(config->baseURL).value_or(std::string()));
    }
    if (origins.size() == 1 && *origins.begin() == *origin) return true;
    llmConfigStoreLogger().warning("llm_compatible_key_withheld",
                                   {{"reason", origins.size() > 1 ? "several origins" : "no matching origin"}});
    return false;
}

// Preference writes that fail leave the outcome unknown to the caller.
template <class Body>
void confirmedWrite(Body&& body) {
    try {
        body();
    } catch (const platform::FileError& error) {
        llmConfigStoreLogger().error("llm_config_write_failed", {{"error", error.description()}});
        throw StoreError(StoreError::Kind::saveUnconfirmed);
    }
}

}  // namespace

std::string LLMConfigStore::StoreError::description() const {
    switch (kind_) {
    case Kind::lockBusy: return "AI settings are being updated. Try again.";
    case Kind::lockNotPrivate: return "The AI settings lock is not a private regular file.";
    case Kind::refreshFailed: return "Could not refresh AI settings. No change was attempted.";
    case Kind::saveUnconfirmed:
        return "AI settings may have changed, but saving could not be confirmed. Refresh before retrying.";
    case Kind::taskProviderKeyChanged:
        return "A task provider's saved API key changed. Reopen AI settings and try again.";
    case Kind::keyInUseByRoute:
        return "A saved AI route uses this key. Choose another provider and save before removing it.";
    case Kind::lockFailed: return "Could not lock AI settings (errno " + std::to_string(errorNumber_) + ").";
    }
    return {};
}

LLMConfigStore::LLMConfigStore(std::shared_ptr<KeyValueStore> keychain) : keychain_(std::move(keychain)) {}

LLMConfigStore::LLMConfigStore(std::shared_ptr<KeyValueStore> keychain, platform::PreferencesDomain defaults,
                               std::filesystem::path lockFilePath)
    : keychain_(std::move(keychain)), fixedLocation_(Location{std::move(defaults), std::move(lockFilePath)}) {}

LLMConfigStore::Location LLMConfigStore::location() const {
    if (fixedLocation_) return *fixedLocation_;
    return {AppPaths::sharedAppDefaults(), std::filesystem::path(AppPaths::appSupportDir()) / lockFileName};
}

std::string LLMConfigStore::apiKeyItem(LLMProviderID provider) {
    return std::string(apiKeyItemPrefix) + std::string(rawValue(provider));
}

std::optional<std::string_view> LLMConfigStore::overrideKey(LLMTaskGroup group) {
    switch (group) {
    case LLMTaskGroup::cleanup: return cleanupConfigKey;
    case LLMTaskGroup::analysis: return analysisConfigKey;
    case LLMTaskGroup::transform: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<LLMModelSelectionRoute> LLMConfigStore::routeOf(const platform::PreferencesDomain& defaults,
                                                              LLMTaskGroup group) {
    if (const auto key = overrideKey(group)) {
        if (auto config = readConfig(defaults, *key)) return LLMModelSelectionRoute{std::move(*config), true};
    }
    if (auto config = readConfig(defaults, defaultConfigKey)) return LLMModelSelectionRoute{std::move(*config), false};
    return std::nullopt;
}

std::optional<LLMProviderConfig> LLMConfigStore::loadConfigMetadata() {
    auto where = location();
    return underRoutesLock(where.lockFilePath, [&] { return readConfig(where.defaults, defaultConfigKey); });
}

std::optional<LLMModelSelectionRoute> LLMConfigStore::loadRouteMetadata(LLMTaskGroup group) {
    auto where = location();
    return underRoutesLock(where.lockFilePath, [&] { return routeOf(where.defaults, group); });
}

std::optional<std::string> LLMConfigStore::loadAPIKey(LLMProviderID provider) {
    if (!descriptor(provider).supportsAPIKey) return std::nullopt;
    auto where = location();
    return underRoutesLock(where.lockFilePath, [&] { return keychain_->getString(apiKeyItem(provider)); });
}

std::optional<std::string> LLMConfigStore::loadAPIKeyForEndpoint(LLMProviderID provider, std::string_view baseURL) {
    if (!descriptor(provider).supportsAPIKey) return std::nullopt;
    auto where = location();
    return underRoutesLock(where.lockFilePath, [&]() -> std::optional<std::string> {
        auto key = keychain_->getString(apiKeyItem(provider));
        if (!key || provider != LLMProviderID::openaiCompatible) return key;
        if (!compatibleKeyMayGoTo(where.defaults, endpointOriginOf(baseURL))) return std::nullopt;
        return key;
    });
}

std::optional<LLMModelSelectionRoute> LLMConfigStore::saveTaskOverride(const std::optional<LLMProviderConfig>& config,
                                                                       LLMTaskGroup group) {
    const auto key = overrideKey(group);
    if (!key) return loadRouteMetadata(group);
    auto where = location();
    return underRoutesLock(where.lockFilePath, [&]() -> std::optional<LLMModelSelectionRoute> {
        if (config) {
            // A provider that takes no key (the command-line provider among
            // them) never writes one.
            if (config->apiKey && !config->apiKey->empty() && descriptor(config->id).supportsAPIKey) {
                keychain_->setString(*config->apiKey, apiKeyItem(config->id));
                if (config->id == LLMProviderID::openaiCompatible) {
                    confirmedWrite([&] {
                        if (const auto origin = endpointOriginOf(config->baseURL)) {
                            where.defaults.set(compatibleKeyOriginKey, *origin);
                        } else {
                            where.defaults.remove(compatibleKeyOriginKey);
                        }
                    });
                }
            }
            const auto stored = config->withoutAPIKey();
            confirmedWrite([&] { where.defaults.set(*key, encodeStoredProviderConfig(stored)); });
            return LLMModelSelectionRoute{stored, true};
        }
        confirmedWrite([&] { where.defaults.remove(*key); });
        if (auto fallback = readConfig(where.defaults, defaultConfigKey)) {
            return LLMModelSelectionRoute{std::move(*fallback), false};
        }
        return std::nullopt;
    });
}

}  // namespace tolvane
