#pragma once
// The shared settings of the local command-line provider: the JSON under
// "local_cli_config" of a preferences domain ({"commandTemplate",
// "timeoutSeconds"}).
//
// The first load ever (the flag "local_cli_timeout_migrated_to_300" not yet
// set in the domain) raises a saved time-out of exactly 45 seconds to 300,
// saves it and sets the flag, so a 45 saved later stays.

#include "core/llm/LLMProviderConfig.hpp"
#include "platform/preferences/PreferencesDomain.hpp"

#include <mutex>
#include <optional>
#include <string_view>

namespace tolvane {

class LocalCLIConfigStore {
public:
    static constexpr std::string_view configKey = "local_cli_config";
    static constexpr std::string_view timeoutMigrationFlagKey = "local_cli_timeout_migrated_to_300";
    static constexpr double legacyTimeoutSeconds = 45;
    static constexpr double migratedTimeoutSeconds = 300;

    explicit LocalCLIConfigStore(platform::PreferencesDomain defaults) : defaults_(std::move(defaults)) {}

    [[nodiscard]] const platform::PreferencesDomain& defaults() const { return defaults_; }

    // The saved settings, or none when none are saved or they cannot be
    // decoded (logged).
    [[nodiscard]] std::optional<LocalCLIConfig> load();

private:
    std::mutex mutex_;
    platform::PreferencesDomain defaults_;
};

}  // namespace tolvane
