#include "core/llm/LocalCLIConfigStore.hpp"

#include "core/llm/LLMConfigCoding.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/log/Logger.hpp"

namespace tolvane {

namespace {

const platform::Logger& localCLIConfigStoreLogger() {
    static const platform::Logger instance("com.tolvane.core", "LocalCLIConfigStore");
    return instance;
}

}  // namespace

std::optional<LocalCLIConfig> LocalCLIConfigStore::load() {
    std::lock_guard lock(mutex_);
    const auto stored = defaults_.object(configKey);
    std::optional<LocalCLIConfig> config;
    if (stored) {
        config = decodeStoredLocalCLIConfig(*stored);
        if (!config) localCLIConfigStoreLogger().warning("local_cli_config_undecodable", {{"key", configKey}});
    }
    if (defaults_.boolValue(timeoutMigrationFlagKey).value_or(false)) return config;

    try {
        if (config && config->timeoutSeconds == legacyTimeoutSeconds) {
            config->timeoutSeconds = migratedTimeoutSeconds;
            defaults_.set(configKey, encodeStoredLocalCLIConfig(*config));
        }
        defaults_.set(timeoutMigrationFlagKey, true);
    } catch (const platform::FileError& error) {
        // The next load tries again; this one already answers with the raised time-out.
        localCLIConfigStoreLogger().error("local_cli_timeout_migration_failed", {{"error", error.description()}});
    }
    return config;
}

}  // namespace tolvane
