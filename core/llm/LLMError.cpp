#include "core/llm/LLMError.hpp"

namespace tolvane {

LLMError LLMError::authenticationFailed(std::optional<std::string> message) {
    return {Kind::authenticationFailed, std::move(message)};
}

LLMError LLMError::invalidModelOverride(std::string model, std::string provider, std::string reason) {
    LLMError error(Kind::invalidModelOverride, std::move(reason));
    error.model_ = std::move(model);
    error.provider_ = std::move(provider);
    return error;
}

bool LLMError::isEqual(const Error& other) const {
    const auto* llm = dynamic_cast<const LLMError*>(&other);
    return llm != nullptr && kind_ == llm->kind_ && message_ == llm->message_ && model_ == llm->model_ &&
           provider_ == llm->provider_;
}

std::string LLMError::description() const {
    const std::string text = message_.value_or(std::string());
    switch (kind_) {
    case Kind::connectionFailed: return text;
    case Kind::authenticationFailed:
        if (message_) return *message_;
        return "Authentication failed. Check the API key.";
    case Kind::modelNotFound: return "Model not found: " + text;
    case Kind::invalidModelOverride:
        return "Model override '" + model_ + "' is not available for " + provider_ + ": " + text;
    case Kind::contentFiltered: return text;
    case Kind::providerError: return text;
    case Kind::streamingError: return "Streaming error: " + text;
    case Kind::cliError: return text;
    case Kind::notConfigured: return "No LLM provider configured. Set up a provider in Settings.";
    case Kind::requestTimedOut: return "The request timed out before the provider finished responding.";
    case Kind::rateLimited: return "Rate limited by provider. Please wait and try again.";
    case Kind::contextTooLong: return "Text exceeds the model's context limit.";
    case Kind::formatterTruncated: return "AI formatter output was incomplete.";
    case Kind::formatterEmptyResponse: return "AI formatter returned an empty response.";
    case Kind::invalidResponse: return "Invalid response from provider.";
    }
    return {};
}

}  // namespace tolvane
