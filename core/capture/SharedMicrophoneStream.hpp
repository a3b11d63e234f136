#pragma once
// The one microphone engine of the process. Every consumer of microphone
// audio subscribes here instead of owning an engine, with a buffer handler,
// an optional engine-death callback and two wishes: `wantsVPIO` (voice
// processing on the input) and `blocksVPIOPromotion` (an *active*
// subscriber, whose audio a restart for others may not interrupt; a
// *blocker* is an active subscriber that does not want voice processing).
//
// The stream starts the engine for the first subscriber and stops it after
// the last; promotes it to voice processing when a subscriber wants it and no
// blocker is subscribed (else defers the promotion until the last blocker
// leaves); drops voice processing when nobody wants it and no active
// subscriber is left; restarts the engine for passive subscribers on request
// (postponed while active ones are subscribed); fans every buffer out to the
// subscribers on the engine's render thread; and, when the engine dies,
// drops every subscription and calls the engine-death callbacks. Every
// transition writes one "shared_mic_diagnostics" line.
//
//     auto stream = SharedMicrophoneStream::make({.platform = AVAudioEngineMicrophonePlatform::make()});
//     const auto token = stream->subscribe(false, true, nullptr, [](const platform::PcmBuffer& buffer, const platform::AudioTime&) {...});
//     stream->unsubscribe(token);
//
// `subscribe`, `unsubscribe` and `restartPassiveSubscribers` run their work
// on the queue "com.tolvane.shared-mic-stream.engine" in request order and
// wait for it (not from that queue). Closures hold the stream weakly.

#include "base/Clock.hpp"
#include "base/Error.hpp"
#include "base/SerialQueue.hpp"
#include "base/UUID.hpp"
#include "core/capture/AudioEngineLifecycleDiagnostics.hpp"
#include "core/capture/CaptureQueueTimers.hpp"
#include "core/capture/MicrophoneEnginePlatform.hpp"
#include "platform/log/Logger.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct SubscriberToken {
    UUID id;
    bool operator==(const SubscriberToken& other) const { return id == other.id; }
    bool operator<(const SubscriberToken& other) const { return id.uuidString() < other.id.uuidString(); }
};

class SubscribeError final : public Error {
public:
    static SubscribeError engineStartFailed(std::string message) { return SubscribeError(std::move(message)); }

    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] std::string description() const override { return "Microphone engine failed to start: " + message_; }
    [[nodiscard]] std::string typeName() const override { return "SubscribeError"; }
    [[nodiscard]] std::string caseName() const override { return "engineStartFailed"; }
    [[nodiscard]] bool isEqual(const Error& other) const override {
        const auto* same = dynamic_cast<const SubscribeError*>(&other);
        return same && same->message_ == message_;
    }
    [[nodiscard]] long bridgedCode() const override { return 0; }

private:
    explicit SubscribeError(std::string message) : message_(std::move(message)) {}
    std::string message_;
};

class SharedMicrophoneStream : public std::enable_shared_from_this<SharedMicrophoneStream> {
public:
    using Seconds = std::chrono::duration<double>;
    using BufferHandler = MicrophoneTapHandler;

    struct Diagnostics {
        std::int64_t subscriberCount = 0;
        std::int64_t vpioSubscriberCount = 0;
        std::int64_t passiveSubscriberCount = 0;
        std::int64_t activeSubscriberCount = 0;
        bool engineRunning = false;
        bool vpioEngaged = false;
        bool vpioDeferred = false;
        std::int64_t vpioDeferralCount = 0;
        bool operator==(const Diagnostics&) const = default;
    };

    struct Configuration {
        std::shared_ptr<MicrophoneEnginePlatform> platform{};
        std::uint32_t bufferSize = 4096;
        bool autoPrewarmWhenIdle = false;
        // A negative or NaN value counts as 0.
        Seconds prewarmRefreshDebounce{0.5};
        // Measures how long an active subscriber waits for the engine queue;
        // null: a lifecycle diagnostics operation of scope
        // `sharedSubscriptionQueue` with a 5 s slow threshold.
        std::function<std::shared_ptr<AudioEngineLifecycleDiagnostics>(bool vpioEnabled, std::uint32_t bufferSize)>
            makeQueueWaitDiagnostics{};
        // The idle prewarm refresh's delay; the system clock when null.
        std::shared_ptr<Clock> clock{};
    };

    [[nodiscard]] static std::shared_ptr<SharedMicrophoneStream> make(Configuration configuration);
    ~SharedMicrophoneStream();
    SharedMicrophoneStream(const SharedMicrophoneStream&) = delete;
    SharedMicrophoneStream& operator=(const SharedMicrophoneStream&) = delete;

    // Throws `SubscribeError` when the engine could not be started.
    SubscriberToken subscribe(bool wantsVPIO, bool blocksVPIOPromotion, std::function<void()> onEngineDeath, BufferHandler handler);
    void unsubscribe(const SubscriberToken& token);
    void restartPassiveSubscribers();
    // Queues the dictation prewarm; returns at once.
    void prewarmDictation();
    // Schedules an idle prewarm refresh after the debounce; returns at once.
    void refreshIdlePrewarm();
    [[nodiscard]] std::optional<platform::AudioFormat> inputFormat();
    [[nodiscard]] Diagnostics diagnostics() const;
    // Waits until the stream's queues ran what was submitted so far (tests).
    void drainQueues();

    // The message a failed start carries: redacted, line breaks as blanks,
    // double quotes as single quotes, at most 512 characters.
    [[nodiscard]] static std::string cleanedFailureMessage(std::string_view description);

private:
    struct Subscriber {
        SubscriberToken token;
        bool wantsVPIO = false;
        bool blocksVPIOPromotion = false;
        BufferHandler handler;
        std::function<void()> onEngineDeath;
    };
    struct State {
        std::map<SubscriberToken, Subscriber> subscribers;
        std::shared_ptr<const std::vector<BufferHandler>> handlersSnapshot = std::make_shared<const std::vector<BufferHandler>>();
        bool engineRunning = false;
        bool vpioEngaged = false;
        bool vpioDeferred = false;
        std::int64_t vpioDeferralCount = 0;
        bool passiveRestartPending = false;
        bool passiveDeliverySuspended = false;
    };
    enum class EngineActionKind { firstStart, restartPassiveOnly, promoteToVPIO, lastStop, noAction };
    struct EngineAction {
        EngineActionKind kind = EngineActionKind::noAction;
        bool vpio = false;
    };

    explicit SharedMicrophoneStream(Configuration configuration);
    void checkNotOnEngineQueue(const char* operation) const;

    // Under mutex_.
    static void clearFlags(State& state);
    static void rebuildSnapshot(State& state);
    static Diagnostics diagnosticsOf(const State& state);
    static EngineAction passiveOnlyRestart(State& state);
    static std::vector<std::function<void()>> invalidateAll(State& state);

    // On engineQueue_.
    void executeAction(const EngineAction& action);
    BufferHandler makeFanOutHandler();
    std::vector<std::function<void()>> invalidateAllSubscribers();
    void fireEngineDeathCallbacks(std::vector<std::function<void()>> callbacks);
    void emitDiagnosticsLog(const std::string& transition, std::optional<bool> wantsVPIO = std::nullopt,
                            std::optional<bool> blocksVPIOPromotion = std::nullopt);
    void idlePrepare();
    void handleUnexpectedStop();

    const platform::Logger logger_;
    const std::shared_ptr<SerialQueue> engineQueue_;
    const std::shared_ptr<SerialQueue> callbackQueue_;
    const std::shared_ptr<MicrophoneEnginePlatform> platform_;
    const std::uint32_t bufferSize_;
    const std::function<std::shared_ptr<AudioEngineLifecycleDiagnostics>(bool, std::uint32_t)> makeQueueWaitDiagnostics_;
    const Seconds prewarmRefreshDebounce_;
    const bool autoPrewarmWhenIdle_;
    CaptureQueueTimers timers_;

    mutable std::mutex mutex_;  // guards `state_`; never held while calling out
    State state_;
    std::mutex prewarmRefreshGenerationMutex_;
    std::int64_t prewarmRefreshGeneration_ = 0;
};

}  // namespace tolvane
