#pragma once
// The client of a language model run inside the process, and the default
// resolver of the folder it loads the model from.

#include "core/llm/LLMService.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>
#include <string_view>

namespace tolvane {

// What one generation of a local model answered.
struct LocalLLMGeneration {
    std::string text;
    std::optional<std::string> finishReason;
    std::optional<LLMUsage> usage;
};

// Loads and runs a local model. The in-process client calls it from one
// thread at a time: never two generations, and never a load or unload during
// a generation.
class LocalLLMRuntime {
public:
    virtual ~LocalLLMRuntime() = default;
    [[nodiscard]] virtual bool isAvailable() const = 0;
    // Loads the model stored in `modelDirectory`, replacing any loaded one.
    virtual void load(const std::filesystem::path& modelDirectory, std::stop_token stop) = 0;
    // Frees the loaded model; nothing when none is loaded.
    virtual void unload() = 0;
    // Answers `messages` with the loaded model, handing each piece of text to
    // `onText` as it is produced. Ends early, with what it has, when `stop`
    // fires.
    [[nodiscard]] virtual LocalLLMGeneration generate(const std::vector<ChatMessage>& messages,
                                                      const ChatCompletionOptions& options,
                                                      const std::function<void(std::string_view)>& onText,
                                                      std::stop_token stop) = 0;
};

// The runtime of a build without an in-process model: never available, and
// every load and generation fails.
class UnavailableLocalLLMRuntime final : public LocalLLMRuntime {
public:
    [[nodiscard]] bool isAvailable() const override { return false; }
    void load(const std::filesystem::path& modelDirectory, std::stop_token stop) override;
    void unload() override {}
    [[nodiscard]] LocalLLMGeneration generate(const std::vector<ChatMessage>& messages,
                                              const ChatCompletionOptions& options,
                                              const std::function<void(std::string_view)>& onText,
                                              std::stop_token stop) override;
};

// Runs a local model in this process. One generation runs at a time (later
// callers wait their turn); the model is loaded on first use from the folder
// the resolver names for the call's configuration, reloaded when that folder
// changes, and unloaded once it has been idle for `idleUnloadDelay`.
// A request that allows local chunking and whose last user message is longer
// than `chunkCharacterThreshold` characters is answered piece by piece
// (pieces of at most `chunkCharacterLimit` characters, cut at paragraph, line
// or word ends where one lies in the second half of a piece), the answers
// joined by a blank line. Characters are grapheme clusters.
class InProcessLLMClient final : public LLMClientProtocol {
public:
    using ModelDirectoryResolver = std::function<std::filesystem::path(const LLMProviderConfig&)>;

    static constexpr std::string_view modelDirectoryEnvironmentVariable = "TOLVANE_LOCAL_LLM_MODEL_DIR";
    // The model of the catalogue's default manifest.
    static constexpr std::string_view defaultModelID = "mlx-community/Qwen3-4B-Instruct-2507-DDWQ";

    using Clock = std::chrono::steady_clock;
    // The time the idle rule reads (tests move it by hand).
    using Now = std::function<Clock::time_point()>;

    struct Configuration {
        std::shared_ptr<LocalLLMRuntime> runtime;
        ModelDirectoryResolver modelDirectoryResolver;
        // Below 0 counts as 0; a limit of 0 never cuts.
        int chunkCharacterThreshold = 24000;
        int chunkCharacterLimit = 12000;
        // Below 0 counts as 0.
        std::chrono::milliseconds idleUnloadDelay = std::chrono::minutes(5);
        std::chrono::milliseconds smokeTestTimeout = std::chrono::seconds(15);
        Now now = Clock::now;
    };

    explicit InProcessLLMClient(Configuration configuration);
    ~InProcessLLMClient() override;
    InProcessLLMClient(const InProcessLLMClient&) = delete;
    InProcessLLMClient& operator=(const InProcessLLMClient&) = delete;

    // The folder of the local model for `config`: the variable's value when it
    // is set and not blank (untrimmed, no tilde expansion); the default
    // model's folder below the language-model folder when it holds a valid
    // verification marker; else throws `LLMError::modelNotFound`. Reads the
    // environment at every call and creates nothing.
    [[nodiscard]] static std::filesystem::path defaultModelDirectory(const LLMProviderConfig& config);
    // The folder name of a model below the language-model folder: "/" becomes
    // "__", then ":" becomes "_".
    [[nodiscard]] static std::string modelFolderName(std::string_view modelName);

    [[nodiscard]] const std::shared_ptr<LocalLLMRuntime>& runtime() const { return configuration_.runtime; }
    [[nodiscard]] const ModelDirectoryResolver& modelDirectoryResolver() const {
        return configuration_.modelDirectoryResolver;
    }
    [[nodiscard]] int chunkCharacterThreshold() const { return configuration_.chunkCharacterThreshold; }
    [[nodiscard]] int chunkCharacterLimit() const { return configuration_.chunkCharacterLimit; }
    [[nodiscard]] std::chrono::milliseconds idleUnloadDelay() const { return configuration_.idleUnloadDelay; }
    [[nodiscard]] std::chrono::milliseconds smokeTestTimeout() const { return configuration_.smokeTestTimeout; }

    // Whether a model is loaded now.
    [[nodiscard]] bool isModelLoaded() const;
    // Unloads the model when no generation runs and the last one ended at
    // least the idle delay ago (by the injected time). A background watcher
    // calls it when the delay has passed in real time.
    void unloadIfIdle();
    // The pieces a long text is answered in (see the class comment).
    [[nodiscard]] static std::vector<std::string> chunks(std::string_view text, std::size_t limit);

    // With an unavailable runtime every call fails with LLMError.providerError
    // "The in-process local model runtime is not part of this build."; a
    // folder the resolver cannot name fails with its error. The connection
    // test loads the model and asks it for a short answer, failing with
    // `requestTimedOut` after the smoke-test time-out.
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
    Configuration configuration_;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tolvane
