#pragma once
// The language-model providers, their catalogue entries and the task groups
// that calls are routed by.

#include "base/EnumTable.hpp"

#include <optional>
#include <string_view>

namespace tolvane {

// Raw value = case name, exact and case-sensitive ("OpenAI" is no provider).
enum class LLMProviderID {
    anthropic,
    openai,
    openaiCompatible,
    gemini,
    openrouter,
    moonshot,
    deepseek,
    qwen,
    zai,
    minimax,
    ollama,
    lmstudio,
    localCLI,
    inProcessLocal,
    appleIntelligence,
};
constexpr auto enumTable(LLMProviderID) {
    using enum LLMProviderID;
    return enumRawValues<LLMProviderID>({
        {anthropic, "anthropic"},
        {openai, "openai"},
        {openaiCompatible, "openaiCompatible"},
        {gemini, "gemini"},
        {openrouter, "openrouter"},
        {moonshot, "moonshot"},
        {deepseek, "deepseek"},
        {qwen, "qwen"},
        {zai, "zai"},
        {minimax, "minimax"},
        {ollama, "ollama"},
        {lmstudio, "lmstudio"},
        {localCLI, "localCLI"},
        {inProcessLocal, "inProcessLocal"},
        {appleIntelligence, "appleIntelligence"},
    });
}

// The kinds of language-model work, each with its own route.
enum class LLMTaskGroup { cleanup, analysis, transform };
constexpr auto enumTable(LLMTaskGroup) {
    using enum LLMTaskGroup;
    return enumRawValues<LLMTaskGroup>({{cleanup, "cleanup"}, {analysis, "analysis"}, {transform, "transform"}});
}

// One provider's catalogue entry.
struct LLMProviderDescriptor {
    std::string_view displayName;
    bool isLocal = false;
    // Empty where the provider has no default model.
    std::string_view defaultModelName;
    // Whether the provider takes an API key (required or optional).
    bool supportsAPIKey = false;
    // The endpoint its factory uses when none is given; empty for none.
    std::string_view defaultBaseURL;

    bool operator==(const LLMProviderDescriptor&) const = default;
};

[[nodiscard]] const LLMProviderDescriptor& descriptor(LLMProviderID provider);

// Whether the provider may serve the task group: every provider serves
// `cleanup`; the on-device system model serves nothing else.
[[nodiscard]] constexpr bool canServe(LLMProviderID provider, LLMTaskGroup group) {
    return group == LLMTaskGroup::cleanup || provider != LLMProviderID::appleIntelligence;
}

}  // namespace tolvane
