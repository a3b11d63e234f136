#include "core/llm/InProcessLLMClient.hpp"

#include "core/foundation/AppPaths.hpp"
#include "core/llm/InProcessLocalModelCatalog.hpp"
#include "core/llm/LLMError.hpp"
#include "core/llm/RoutingLLMClient.hpp"
#include "platform/text/Text.hpp"

#include <cstdlib>

namespace tolvane {

InProcessLLMClient::InProcessLLMClient(std::shared_ptr<LocalLLMRuntime> runtime,
                                       ModelDirectoryResolver modelDirectoryResolver, int chunkCharacterThreshold,
                                       int chunkCharacterLimit, double idleUnloadDelaySeconds,
                                       double smokeTestTimeoutSeconds)
    : runtime_(std::move(runtime)),
      resolver_(std::move(modelDirectoryResolver)),
      chunkCharacterThreshold_(chunkCharacterThreshold),
      chunkCharacterLimit_(chunkCharacterLimit),
      idleUnloadDelaySeconds_(idleUnloadDelaySeconds),
      smokeTestTimeoutSeconds_(smokeTestTimeoutSeconds) {}

std::string InProcessLLMClient::modelFolderName(std::string_view modelName) {
    std::string name;
    for (char c : modelName) {
        if (c == '/') {
            name += "__";
        } else {
            name += c;
        }
    }
    for (char& c : name) {
        if (c == ':') c = '_';
    }
    return name;
}

std::filesystem::path InProcessLLMClient::defaultModelDirectory(const LLMProviderConfig& config) {
    const std::string variable(modelDirectoryEnvironmentVariable);
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && !platform::isBlank(value)) {
        return std::filesystem::path(value);
    }
    const auto& manifest = InProcessLocalModelCatalog::defaultManifest();
    if (config.modelName == manifest.modelID) {
        const std::filesystem::path candidate =
            std::filesystem::path(AppPaths::llmModelsDir()) / modelFolderName(config.modelName);
        try {
            if (InProcessLocalModelCatalog::hasValidVerificationMarker(manifest, candidate)) return candidate;
        } catch (const std::exception&) {
            // A marker that cannot be checked counts as none.
        }
    }
    throw LLMError::modelNotFound("Download and verify the local AI model before using " + config.modelName +
                                  ", or set " + variable + " to a local MLX model directory.");
}

namespace {

LLMError runtimeUnavailable() {
    return LLMError::providerError("The in-process local model runtime is not part of this build.");
}

}  // namespace

LLMStructuredOutputCapability InProcessLLMClient::structuredOutputCapability(const LLMExecutionContext&) {
    return LLMStructuredOutputCapability::promptEmbeddedJSONSchema;
}

ChatCompletionResponse InProcessLLMClient::chatCompletion(const std::vector<ChatMessage>&, const LLMExecutionContext&,
                                                          const ChatCompletionOptions&, std::stop_token) {
    throw runtimeUnavailable();
}

LLMEventStream InProcessLLMClient::chatCompletionDetailedStream(const std::vector<ChatMessage>&,
                                                                const LLMExecutionContext&,
                                                                const ChatCompletionOptions&) {
    return failedLLMEventStream(std::make_exception_ptr(runtimeUnavailable()));
}

void InProcessLLMClient::testConnection(const LLMExecutionContext&, std::stop_token) { throw runtimeUnavailable(); }

}  // namespace tolvane
