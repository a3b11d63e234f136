#include "core/llm/LLMResult.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

nlohmann::json LLMUsage::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    if (promptTokens) object["promptTokens"] = *promptTokens;
    if (completionTokens) object["completionTokens"] = *completionTokens;
    if (totalTokens) object["totalTokens"] = *totalTokens;
    return object;
}

nlohmann::json LLMResult::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["output"] = output;
    object["provider"] = provider;
    object["model"] = model;
    if (usage) object["usage"] = usage->toJSON();
    if (stopReason) object["stopReason"] = *stopReason;
    object["latencyMs"] = latencyMs;
    if (effectiveSettings) object["effectiveSettings"] = effectiveSettings->toJSON();
    return object;
}

}  // namespace tolvane
