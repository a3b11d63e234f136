#pragma once
// The stored forms of provider configurations and local command-line
// settings in the preferences: compact JSON with sorted keys, as data.
//
//   provider configuration  {"baseURL", "id", "isLocal", "modelName"}; never a key
//   local command line      {"commandTemplate", "timeoutSeconds"}
//
// Decoding accepts the JSON as data or as a string and ignores unknown keys;
// anything else decodes as none.

#include "core/llm/LLMProviderConfig.hpp"
#include "platform/preferences/PreferenceValue.hpp"

#include <optional>

namespace tolvane {

[[nodiscard]] platform::PreferenceValue encodeStoredProviderConfig(const LLMProviderConfig& config);
[[nodiscard]] std::optional<LLMProviderConfig> decodeStoredProviderConfig(const platform::PreferenceValue& value);

[[nodiscard]] platform::PreferenceValue encodeStoredLocalCLIConfig(const LocalCLIConfig& config);
[[nodiscard]] std::optional<LocalCLIConfig> decodeStoredLocalCLIConfig(const platform::PreferenceValue& value);

}  // namespace tolvane
