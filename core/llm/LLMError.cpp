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

std::string LLMError::description() const {
    const std::string text = message_.value_or(std::string());
    switch (kind_) {
    case Kind::connectionFailed: return "Connection failed: " + text;
    case Kind::authenticationFailed:
        if (message_ && !message_->empty()) return "Authentication failed: " + *message_;
        return "Authentication failed. Check the API key for this provider.";
    case Kind::modelNotFound: return "Model not found: " + text;
    case Kind::invalidModelOverride:
        return "The model " + model_ + " cannot be used with " + provider_ + ": " + text;
    case Kind::contentFiltered: return "Content filtered by the provider: " + text;
    case Kind::providerError: return text;
    case Kind::streamingError: return "Streaming error: " + text;
    case Kind::cliError: return "Local CLI error: " + text;
    case Kind::notConfigured: return "No language-model provider is configured. Set one up and try again.";
    case Kind::requestTimedOut: return "The language-model request timed out.";
    case Kind::rateLimited: return "The language-model provider is rate limiting requests. Wait a moment and try again.";
    case Kind::contextTooLong: return "The text is too long for the model's context window.";
    case Kind::formatterTruncated: return "The formatted text was cut off before it was complete.";
    case Kind::formatterEmptyResponse: return "The language model returned an empty response.";
    case Kind::invalidResponse: return "The language-model provider returned a response that could not be read.";
    }
    return {};
}

}  // namespace tolvane
