#pragma once
// The store of saved provider settings and task routes, shared with the
// desktop application.
//
// The Default AI configuration lives under "llm_provider_config" of the shared
// preferences domain, the task overrides under "llm_provider_config_cleanup"
// and "llm_provider_config_analysis" (`transform` never has one): each a JSON
// document without the key ({"baseURL", "id", "isLocal", "modelName"}). API
// keys live in the key store, one item "llm_api_key_<provider raw value>" per
// provider, so every route of a provider shares its key. A stored document
// that cannot be decoded reads as none and is logged.
//
// The OpenAI-compatible provider has no endpoint of its own: its key belongs
// to the server it was saved for. Saving it records that base URL's origin
// under "llm_api_key_origin_openaiCompatible", and `loadAPIKeyForEndpoint`
// hands the key only to a configuration of that origin. A key saved without
// a recorded origin (by the desktop application) goes only to the one origin
// every stored OpenAI-compatible configuration shares; with none or several
// it goes nowhere, and that is logged.
//
// Every operation runs under a non-blocking `flock` on "llm-routes.lock" in
// the application-support folder, which must be a regular file of this user
// that no one else may read or write: another process holding it makes the
// operation fail at once (StoreError lockBusy). Callers in this process wait
// for each other instead. Constructing a store touches nothing.

#include "core/keychain/KeyValueStore.hpp"
#include "core/llm/LLMProviderConfig.hpp"
#include "platform/preferences/PreferencesDomain.hpp"

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class LLMConfigStoreProtocol {
public:
    virtual ~LLMConfigStoreProtocol() = default;
    // The Default AI configuration without its key, or none.
    [[nodiscard]] virtual std::optional<LLMProviderConfig> loadConfigMetadata() = 0;
    // The group's override (`isOverride` true), else the default (false),
    // else none; never with a key.
    [[nodiscard]] virtual std::optional<LLMModelSelectionRoute> loadRouteMetadata(LLMTaskGroup group) = 0;
    // The saved key of a provider that takes one; none otherwise.
    [[nodiscard]] virtual std::optional<std::string> loadAPIKey(LLMProviderID provider) = 0;
    // The saved key of `provider` when it may be sent to `baseURL`: always
    // for a provider with fixed endpoints, for the OpenAI-compatible one only
    // to the origin the key belongs to. None otherwise.
    [[nodiscard]] virtual std::optional<std::string> loadAPIKeyForEndpoint(LLMProviderID provider,
                                                                           std::string_view baseURL) = 0;
    // Saves `config` as the group's override (its key into the key store), or
    // removes the override when none is given; returns the route that now
    // applies, without its key. `transform` saves nothing.
    virtual std::optional<LLMModelSelectionRoute> saveTaskOverride(const std::optional<LLMProviderConfig>& config,
                                                                   LLMTaskGroup group) = 0;
};

class LLMConfigStore final : public LLMConfigStoreProtocol {
public:
    static constexpr std::string_view keychainServiceName = "com.tolvane.llm";
    static constexpr std::string_view defaultConfigKey = "llm_provider_config";
    static constexpr std::string_view cleanupConfigKey = "llm_provider_config_cleanup";
    static constexpr std::string_view analysisConfigKey = "llm_provider_config_analysis";
    static constexpr std::string_view apiKeyItemPrefix = "llm_api_key_";
    // The preference beside a saved OpenAI-compatible key: the origin it was
    // saved for.
    static constexpr std::string_view compatibleKeyOriginKey = "llm_api_key_origin_openaiCompatible";
    static constexpr std::string_view lockFileName = "llm-routes.lock";

    class StoreError final : public Error {
    public:
        enum class Kind {
            lockBusy,
            lockNotPrivate,
            refreshFailed,
            saveUnconfirmed,
            taskProviderKeyChanged,
            keyInUseByRoute,
            lockFailed,
        };
        friend constexpr auto enumTable(Kind) {
            using enum Kind;
            return enumCaseNames<Kind>({
                {lockBusy, "lockBusy"},
                {lockNotPrivate, "lockNotPrivate"},
                {refreshFailed, "refreshFailed"},
                {saveUnconfirmed, "saveUnconfirmed"},
                {taskProviderKeyChanged, "taskProviderKeyChanged"},
                {keyInUseByRoute, "keyInUseByRoute"},
                {lockFailed, "lockFailed"},
            });
        }

        explicit StoreError(Kind kind, int errorNumber = 0) : kind_(kind), errorNumber_(errorNumber) {}

        [[nodiscard]] Kind kind() const { return kind_; }
        // The errno of `lockFailed`.
        [[nodiscard]] int errorNumber() const { return errorNumber_; }

        [[nodiscard]] std::string description() const override;
        [[nodiscard]] std::string typeName() const override { return "StoreError"; }
        [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

    private:
        Kind kind_;
        int errorNumber_;
    };

    // Over the shared preferences domain and the application-support folder
    // of the environment at each operation.
    explicit LLMConfigStore(std::shared_ptr<KeyValueStore> keychain);
    // Over the given domain and lock file.
    LLMConfigStore(std::shared_ptr<KeyValueStore> keychain, platform::PreferencesDomain defaults,
                   std::filesystem::path lockFilePath);

    [[nodiscard]] const std::shared_ptr<KeyValueStore>& keychain() const { return keychain_; }

    // The key-store item of a provider's key: "llm_api_key_<raw value>".
    [[nodiscard]] static std::string apiKeyItem(LLMProviderID provider);
    // The preferences key of a group's override; none for `transform`.
    [[nodiscard]] static std::optional<std::string_view> overrideKey(LLMTaskGroup group);

    [[nodiscard]] std::optional<LLMProviderConfig> loadConfigMetadata() override;
    [[nodiscard]] std::optional<LLMModelSelectionRoute> loadRouteMetadata(LLMTaskGroup group) override;
    [[nodiscard]] std::optional<std::string> loadAPIKey(LLMProviderID provider) override;
    [[nodiscard]] std::optional<std::string> loadAPIKeyForEndpoint(LLMProviderID provider,
                                                                   std::string_view baseURL) override;
    std::optional<LLMModelSelectionRoute> saveTaskOverride(const std::optional<LLMProviderConfig>& config,
                                                           LLMTaskGroup group) override;

private:
    struct Location {
        platform::PreferencesDomain defaults;
        std::filesystem::path lockFilePath;
    };
    [[nodiscard]] Location location() const;
    [[nodiscard]] static std::optional<LLMModelSelectionRoute> routeOf(const platform::PreferencesDomain& defaults,
                                                                       LLMTaskGroup group);

    std::shared_ptr<KeyValueStore> keychain_;
    std::optional<Location> fixedLocation_;
};

}  // namespace tolvane
