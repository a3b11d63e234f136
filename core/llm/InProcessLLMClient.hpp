#pragma once
// The client of a language model run inside the process, and the default
// resolver of the folder it loads the model from.

#include "core/llm/LLMService.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace tolvane {

// Loads and runs a local model.
class LocalLLMRuntime {
public:
    virtual ~LocalLLMRuntime() = default;
    [[nodiscard]] virtual bool isAvailable() const = 0;
};

// The runtime of a build without an in-process model: never available.
class UnavailableLocalLLMRuntime final : public LocalLLMRuntime {
public:
    [[nodiscard]] bool isAvailable() const override { return false; }
};

class InProcessLLMClient final : public LLMClientProtocol {
public:
    using ModelDirectoryResolver = std::function<std::filesystem::path(const LLMProviderConfig&)>;

    static constexpr std::string_view modelDirectoryEnvironmentVariable = "TOLVANE_LOCAL_LLM_MODEL_DIR";
    // The model of the catalogue's default manifest.
    static constexpr std::string_view defaultModelID = "mlx-community/Qwen3-4B-Instruct-2507-DDWQ";

    InProcessLLMClient(std::shared_ptr<LocalLLMRuntime> runtime, ModelDirectoryResolver modelDirectoryResolver,
                       int chunkCharacterThreshold, int chunkCharacterLimit, double idleUnloadDelaySeconds,
                       double smokeTestTimeoutSeconds);

    // The folder of the local model for `config`: the variable's value when it
    // is set and not blank (untrimmed, no tilde expansion); the default
    // model's folder below the language-model folder when it holds a valid
    // verification marker; else throws `LLMError::modelNotFound`. Reads the
    // environment at every call and creates nothing.
    [[nodiscard]] static std::filesystem::path defaultModelDirectory(const LLMProviderConfig& config);
    // The folder name of a model below the language-model folder: "/" becomes
    // "__", then ":" becomes "_".
    [[nodiscard]] static std::string modelFolderName(std::string_view modelName);

    [[nodiscard]] const std::shared_ptr<LocalLLMRuntime>& runtime() const { return runtime_; }
    [[nodiscard]] const ModelDirectoryResolver& modelDirectoryResolver() const { return resolver_; }
    [[nodiscard]] int chunkCharacterThreshold() const { return chunkCharacterThreshold_; }
    [[nodiscard]] int chunkCharacterLimit() const { return chunkCharacterLimit_; }
    [[nodiscard]] double idleUnloadDelaySeconds() const { return idleUnloadDelaySeconds_; }
    [[nodiscard]] double smokeTestTimeoutSeconds() const { return smokeTestTimeoutSeconds_; }

    // No runtime can be loaded in this build: every call fails with
    // LLMError.providerError.
    [[nodiscard]] LLMStructuredOutputCapability structuredOutputCapability(
        const LLMExecutionContext& context) override;
    [[nodiscard]] ChatCompletionResponse chatCompletion(const std::vector<ChatMessage>& messages,
                                                        const LLMExecutionContext& context,
                                                        const ChatCompletionOptions& options,
                                                        std::stop_token stop) override;
    [[nodiscard]] LLMEventStream chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                              const LLMExecutionContext& context,
                                                              const ChatCompletionOptions& options) override;
    void testConnection(const LLMExecutionContext& context, std::stop_token stop) override;

private:
    std::shared_ptr<LocalLLMRuntime> runtime_;
    ModelDirectoryResolver resolver_;
    int chunkCharacterThreshold_;
    int chunkCharacterLimit_;
    double idleUnloadDelaySeconds_;
    double smokeTestTimeoutSeconds_;
};

}  // namespace tolvane
