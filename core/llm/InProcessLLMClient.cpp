#include "core/llm/InProcessLLMClient.hpp"

#include "core/foundation/AppPaths.hpp"
#include "core/llm/InProcessLocalModelCatalog.hpp"
#include "core/llm/LLMError.hpp"
#include "core/llm/RoutingLLMClient.hpp"
#include "platform/text/Text.hpp"

#include "base/Error.hpp"
#include "base/Task.hpp"
#include "core/llm/LLMEventStreams.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace tolvane {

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

void addUsage(std::optional<LLMUsage>& total, const std::optional<LLMUsage>& part) {
    if (!part) return;
    if (!total) {
        total = part;
        return;
    }
    const auto add = [](std::optional<std::int64_t>& sum, const std::optional<std::int64_t>& value) {
        if (value) sum = sum.value_or(0) + *value;
    };
    add(total->promptTokens, part->promptTokens);
    add(total->completionTokens, part->completionTokens);
    add(total->totalTokens, part->totalTokens);
}

// The prompt of the connection test.
constexpr std::string_view smokeTestPrompt = "Reply with the single word OK.";

}  // namespace

void UnavailableLocalLLMRuntime::load(const std::filesystem::path&, std::stop_token) { throw runtimeUnavailable(); }

LocalLLMGeneration UnavailableLocalLLMRuntime::generate(const std::vector<ChatMessage>&, const ChatCompletionOptions&,
                                                        const std::function<void(std::string_view)>&,
                                                        std::stop_token) {
    throw runtimeUnavailable();
}

// Everything a generation needs, shared with the streams and the idle watcher
// so that both may outlive the client object.
struct InProcessLLMClient::State {
    std::shared_ptr<LocalLLMRuntime> runtime;
    ModelDirectoryResolver resolver;
    std::size_t chunkThreshold = 0;
    std::size_t chunkLimit = 0;
    Clock::duration idleDelay{};
    Now now;

    std::mutex mutex;
    std::condition_variable_any changed;
    // Set while one caller loads, generates or unloads: the others wait.
    bool busy = false;
    std::optional<std::filesystem::path> loaded;
    Clock::time_point lastUse{};
    // Started with the first load; the client's end stops it.
    std::optional<Task<>> watcher;

    // Takes the runtime for the caller; throws CancellationError when `stop`
    // fires first.
    void acquire(std::stop_token stop) {
        std::unique_lock lock(mutex);
        if (!changed.wait(lock, stop, [this] { return !busy; })) throw CancellationError();
        busy = true;
    }

    void release() {
        {
            std::lock_guard lock(mutex);
            busy = false;
            lastUse = now();
        }
        changed.notify_all();
    }

    void ensureLoaded(const std::filesystem::path& directory, std::stop_token stop) {
        if (loaded == directory) return;
        if (loaded) {
            runtime->unload();
            std::lock_guard lock(mutex);
            loaded.reset();
        }
        runtime->load(directory, std::move(stop));
        {
            std::lock_guard lock(mutex);
            loaded = directory;
            lastUse = now();
        }
        startWatcher();
    }

    void unloadIfIdle() {
        {
            std::lock_guard lock(mutex);
            if (busy || !loaded || now() - lastUse < idleDelay) return;
            busy = true;
        }
        try {
            runtime->unload();
        } catch (...) {
            // An unload that fails leaves nothing this client can use again.
        }
        {
            std::lock_guard lock(mutex);
            loaded.reset();
            busy = false;
        }
        changed.notify_all();
    }

    // Unloads the model once it has been idle for the delay in real time.
    void startWatcher() {
        std::lock_guard lock(mutex);
        if (watcher) return;
        watcher.emplace([this](std::stop_token stop) { watchIdleTime(stop); });
    }

    void watchIdleTime(const std::stop_token& stop) {
        std::unique_lock guard(mutex);
        while (!stop.stop_requested()) {
            if (!loaded || busy) {
                changed.wait(guard, stop, [this] { return loaded && !busy; });
                continue;
            }
            const Clock::time_point since = lastUse;
            const auto deadline = Clock::now() + idleDelay;
            // A use in the meantime moves `lastUse`: wait again from it.
            if (changed.wait_until(guard, stop, deadline, [this, since] { return busy || lastUse != since; })) {
                continue;
            }
            if (stop.stop_requested()) break;
            guard.unlock();
            unloadIfIdle();
            guard.lock();
        }
    }

    ChatCompletionResponse run(const std::vector<ChatMessage>& messages, const LLMExecutionContext& context,
                               const ChatCompletionOptions& options,
                               const std::function<void(std::string_view)>& onText, std::stop_token stop) {
        if (!runtime->isAvailable()) throw runtimeUnavailable();
        const std::filesystem::path directory = resolver(context.providerConfig);
        acquire(stop);
        struct Release {
            State* state;
            ~Release() { state->release(); }
        } releaseOnExit{this};
        ensureLoaded(directory, stop);

        ChatCompletionResponse response;
        response.model = context.providerConfig.modelName;
        response.effectiveInferenceSettings = options.effectiveInferenceSettings;
        const auto last = std::find_if(messages.rbegin(), messages.rend(),
                                       [](const ChatMessage& m) { return m.role == ChatMessage::Role::user; });
        const bool chunked = options.allowsLocalChunking && last != messages.rend() && chunkLimit > 0 &&
                             platform::graphemeCount(last->modelContent()) > chunkThreshold;
        if (!chunked) {
            LocalLLMGeneration generation = runtime->generate(messages, options, onText, stop);
            if (stop.stop_requested()) throw CancellationError();
            response.content = std::move(generation.text);
            response.finishReason = std::move(generation.finishReason);
            response.usage = generation.usage;
            return response;
        }
        const auto index = static_cast<std::size_t>(std::distance(messages.begin(), last.base()) - 1);
        bool first = true;
        for (std::string& piece : InProcessLLMClient::chunks(messages[index].modelContent(), chunkLimit)) {
            std::vector<ChatMessage> part(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(index));
            part.push_back({ChatMessage::Role::user, std::move(piece), std::nullopt});
            if (!first) onText("\n\n");
            LocalLLMGeneration generation = runtime->generate(part, options, onText, stop);
            if (stop.stop_requested()) throw CancellationError();
            if (!first) response.content += "\n\n";
            response.content += generation.text;
            response.finishReason = std::move(generation.finishReason);
            addUsage(response.usage, generation.usage);
            first = false;
        }
        return response;
    }
};

InProcessLLMClient::InProcessLLMClient(Configuration configuration)
    : configuration_(std::move(configuration)), state_(std::make_shared<State>()) {
    state_->runtime = configuration_.runtime;
    state_->resolver = configuration_.modelDirectoryResolver;
    state_->chunkThreshold = static_cast<std::size_t>(std::max(configuration_.chunkCharacterThreshold, 0));
    state_->chunkLimit = static_cast<std::size_t>(std::max(configuration_.chunkCharacterLimit, 0));
    state_->idleDelay = std::max(configuration_.idleUnloadDelay, std::chrono::milliseconds::zero());
    state_->now = configuration_.now;
}

InProcessLLMClient::~InProcessLLMClient() {
    // Streams still running keep the state; the watcher ends with the client.
    // It is stopped and joined outside the lock it takes.
    std::optional<Task<>> watcher;
    {
        std::lock_guard lock(state_->mutex);
        watcher = std::exchange(state_->watcher, std::nullopt);
    }
}

bool InProcessLLMClient::isModelLoaded() const {
    std::lock_guard lock(state_->mutex);
    return state_->loaded.has_value();
}

void InProcessLLMClient::unloadIfIdle() { state_->unloadIfIdle(); }

std::vector<std::string> InProcessLLMClient::chunks(std::string_view text, std::size_t limit) {
    std::vector<std::string> pieces;
    if (limit == 0) return {std::string(text)};
    while (!text.empty()) {
        const std::size_t end = platform::graphemePrefixLength(text, limit);
        if (end >= text.size()) {
            pieces.emplace_back(text);
            break;
        }
        // Prefer a paragraph, then a line, then a word end in the second half
        // of the piece; else cut at the limit.
        const std::size_t half = platform::graphemePrefixLength(text, limit / 2);
        std::size_t cut = end;
        for (std::string_view separator : {std::string_view("\n\n"), std::string_view("\n"), std::string_view(" ")}) {
            const std::size_t at = text.substr(0, end).rfind(separator);
            if (at != std::string_view::npos && at + separator.size() >= half) {
                cut = at + separator.size();
                break;
            }
        }
        pieces.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut);
    }
    return pieces;
}

LLMStructuredOutputCapability InProcessLLMClient::structuredOutputCapability(const LLMExecutionContext&) {
    return LLMStructuredOutputCapability::promptEmbeddedJSONSchema;
}

ChatCompletionResponse InProcessLLMClient::chatCompletion(const std::vector<ChatMessage>& messages,
                                                          const LLMExecutionContext& context,
                                                          const ChatCompletionOptions& options, std::stop_token stop) {
    return state_->run(messages, context, options, [](std::string_view) {}, std::move(stop));
}

LLMEventStream InProcessLLMClient::chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                                const LLMExecutionContext& context,
                                                                const ChatCompletionOptions& options) {
    if (!runtime()->isAvailable()) return failedLLMEventStream(std::make_exception_ptr(runtimeUnavailable()));
    return producedLLMEventStream(
        "llm in-process stream", [state = state_, messages, context, options](const LLMEventStream::Sender& sender,
                                                                             std::stop_token stop) {
            const ChatCompletionResponse response = state->run(
                messages, context, options,
                [&sender](std::string_view piece) { sender.send(LLMStreamEvent::text(std::string(piece))); },
                std::move(stop));
            LLMStreamTerminal terminal;
            terminal.provider = std::string(rawValue(context.providerConfig.id));
            terminal.model = response.model;
            terminal.usage = response.usage;
            terminal.stopReason = response.finishReason;
            terminal.effectiveSettings = response.effectiveInferenceSettings;
            sender.send(LLMStreamEvent::completed(std::move(terminal)));
        });
}

void InProcessLLMClient::testConnection(const LLMExecutionContext& context, std::stop_token stop) {
    // The caller's stop and the time-out both end the test; only the
    // time-out is reported as one.
    std::stop_source limit;
    std::stop_callback forward(stop, [&limit] { limit.request_stop(); });
    std::mutex mutex;
    std::condition_variable_any done;
    bool timedOut = false;
    const Clock::duration timeout = std::max(configuration_.smokeTestTimeout, std::chrono::milliseconds::zero());
    Task<> timer([&](std::stop_token finished) {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, finished, timeout, [] { return false; }) && !finished.stop_requested()) {
            timedOut = true;
            lock.unlock();
            limit.request_stop();
        }
    });
    const auto finish = [&] {
        timer.cancel();
        timer.wait();
        std::lock_guard lock(mutex);
        return timedOut;
    };
    const std::vector<ChatMessage> messages = {{ChatMessage::Role::user, std::string(smokeTestPrompt), std::nullopt}};
    ChatCompletionOptions options;
    options.maxTokens = 8;
    try {
        (void)state_->run(messages, context, options, [](std::string_view) {}, limit.get_token());
    } catch (const CancellationError&) {
        if (finish() && !stop.stop_requested()) throw LLMError(LLMError::Kind::requestTimedOut);
        throw;
    }
    if (finish() && !stop.stop_requested()) throw LLMError(LLMError::Kind::requestTimedOut);
}

}  // namespace tolvane
