#pragma once
// The answer of a language-model call and the token counts a provider
// reported for it.

#include "core/records/PromptInferenceSettings.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

struct LLMUsage {
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> completionTokens;
    std::optional<std::int64_t> totalTokens;

    bool operator==(const LLMUsage&) const = default;

    // Absent counts are left out.
    [[nodiscard]] nlohmann::json toJSON() const;
};

struct LLMResult {
    std::string output;
    // The provider's raw identifier ("anthropic", "openaiCompatible", ...).
    std::string provider;
    std::string model;
    std::optional<LLMUsage> usage;
    std::optional<std::string> stopReason;
    std::int64_t latencyMs = 0;
    std::optional<PromptInferenceSettings> effectiveSettings;

    bool operator==(const LLMResult&) const = default;

    // Keys are the field names; absent optionals are left out (the printer
    // sorts the keys).
    [[nodiscard]] nlohmann::json toJSON() const;
};

}  // namespace tolvane
