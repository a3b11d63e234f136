#include "core/capture/SharedMicrophoneStream.hpp"

#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "core/foundation/ModuleDefaults.hpp"
#include "core/foundation/Observability.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

constexpr std::size_t sharedMicFailureMessageLimit = 512;

std::shared_ptr<SerialQueue> sharedMicStreamQueue(std::string_view property) {
    const auto identity = serialQueueIdentity("SharedMicrophoneStream", property);
    if (!identity) fatal("no queue identity for SharedMicrophoneStream." + std::string(property));
    return std::make_shared<SerialQueue>(*identity);
}

void sharedMicReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t position = text.find(from); position != std::string::npos; position = text.find(from, start)) {
        result.append(text, start, position - start);
        result.append(to);
        start = position + from.size();
    }
    result.append(text, start, std::string::npos);
    text = std::move(result);
}

const char* sharedMicWish(std::optional<bool> wish) {
    if (!wish) return "n/a";
    return *wish ? "true" : "false";
}

}  // namespace

std::shared_ptr<SharedMicrophoneStream> SharedMicrophoneStream::make(Configuration configuration) {
    std::shared_ptr<SharedMicrophoneStream> stream(new SharedMicrophoneStream(std::move(configuration)));
    const std::weak_ptr<SharedMicrophoneStream> weakStream = stream;
    const std::weak_ptr<SerialQueue> engineQueue = stream->engineQueue_;
    stream->platform_->setUnexpectedStopHandler([weakStream, engineQueue] {
        const auto queue = engineQueue.lock();
        if (!queue) return;
        queue->async([weakStream] {
            if (const auto self = weakStream.lock()) self->handleUnexpectedStop();
        });
    });
    return stream;
}

SharedMicrophoneStream::SharedMicrophoneStream(Configuration configuration)
    : logger_(makeModuleLogger("SharedMicrophoneStream")),
      engineQueue_(sharedMicStreamQueue("engineQueue")),
      callbackQueue_(sharedMicStreamQueue("callbackQueue")),
      platform_(std::move(configuration.platform)),
      bufferSize_(configuration.bufferSize),
      makeQueueWaitDiagnostics_(configuration.makeQueueWaitDiagnostics
                                    ? configuration.makeQueueWaitDiagnostics
                                    : [](bool vpioEnabled, std::uint32_t bufferSize) {
                                          // The operation takes the current capture correlation itself.
                                          return AudioEngineLifecycleDiagnostics::make(
                                              {.operation = AudioEngineLifecycleSnapshot::Operation::start,
                                               .scope = AudioEngineLifecycleSnapshot::Scope::sharedSubscriptionQueue,
                                               .vpioEnabled = vpioEnabled,
                                               .bufferSize = bufferSize,
                                               .slowThreshold = std::chrono::seconds(5)});
                                      }),
      prewarmRefreshDebounce_(std::isnan(configuration.prewarmRefreshDebounce.count()) || configuration.prewarmRefreshDebounce.count() < 0
                                  ? Seconds(0)
                                  : configuration.prewarmRefreshDebounce),
      autoPrewarmWhenIdle_(configuration.autoPrewarmWhenIdle),
      timers_(configuration.clock) {
    if (!platform_) fatal("SharedMicrophoneStream needs an engine platform");
}

SharedMicrophoneStream::~SharedMicrophoneStream() { releaseCaptureQueues({engineQueue_, callbackQueue_}); }

void SharedMicrophoneStream::checkNotOnEngineQueue(const char* operation) const {
    if (engineQueue_->isCurrent()) fatal(std::string("SharedMicrophoneStream.") + operation + " called on its engine queue");
}

// ---------------------------------------------------------------- state helpers

void SharedMicrophoneStream::clearFlags(State& state) {
    state.engineRunning = false;
    state.vpioEngaged = false;
    state.vpioDeferred = false;
    state.passiveRestartPending = false;
    state.passiveDeliverySuspended = false;
}

void SharedMicrophoneStream::rebuildSnapshot(State& state) {
    std::vector<BufferHandler> handlers;
    handlers.reserve(state.subscribers.size());
    for (const auto& [token, subscriber] : state.subscribers) {
        if (state.passiveDeliverySuspended && !subscriber.blocksVPIOPromotion) continue;
        handlers.push_back(subscriber.handler);
    }
    state.handlersSnapshot = std::make_shared<const std::vector<BufferHandler>>(std::move(handlers));
}

SharedMicrophoneStream::Diagnostics SharedMicrophoneStream::diagnosticsOf(const State& state) {
    Diagnostics diagnostics;
    for (const auto& [token, subscriber] : state.subscribers) {
        ++diagnostics.subscriberCount;
        if (subscriber.wantsVPIO) ++diagnostics.vpioSubscriberCount;
        if (subscriber.blocksVPIOPromotion) {
            ++diagnostics.activeSubscriberCount;
        } else {
            ++diagnostics.passiveSubscriberCount;
        }
    }
    diagnostics.engineRunning = state.engineRunning;
    diagnostics.vpioEngaged = state.vpioEngaged;
    diagnostics.vpioDeferred = state.vpioDeferred;
    diagnostics.vpioDeferralCount = state.vpioDeferralCount;
    return diagnostics;
}

SharedMicrophoneStream::EngineAction SharedMicrophoneStream::passiveOnlyRestart(State& state) {
    state.passiveRestartPending = false;
    state.passiveDeliverySuspended = true;
    state.vpioDeferred = false;
    state.vpioEngaged = std::ranges::any_of(state.subscribers, [](const auto& entry) { return entry.second.wantsVPIO; });
    state.engineRunning = true;
    return {EngineActionKind::restartPassiveOnly, state.vpioEngaged};
}

std::vector<std::function<void()>> SharedMicrophoneStream::invalidateAll(State& state) {
    std::vector<std::function<void()>> callbacks;
    for (const auto& [token, subscriber] : state.subscribers) {
        if (subscriber.onEngineDeath) callbacks.push_back(subscriber.onEngineDeath);
    }
    state.subscribers.clear();
    clearFlags(state);
    rebuildSnapshot(state);
    return callbacks;
}

std::string SharedMicrophoneStream::cleanedFailureMessage(std::string_view description) {
    std::string message = TelemetryErrorClassifier::sanitize(description);
    sharedMicReplaceAll(message, "\r\n", " ");
    sharedMicReplaceAll(message, "\n", " ");
    sharedMicReplaceAll(message, "\r", " ");
    std::ranges::replace(message, '"', '\'');
    return platform::graphemePrefix(message, sharedMicFailureMessageLimit);
}

// ---------------------------------------------------------------- operations

SubscriberToken SharedMicrophoneStream::subscribe(bool wantsVPIO, bool blocksVPIOPromotion, std::function<void()> onEngineDeath,
                                                  BufferHandler handler) {
    checkNotOnEngineQueue("subscribe");
    std::shared_ptr<AudioEngineLifecycleDiagnostics> queueWait;
    if (blocksVPIOPromotion) queueWait = makeQueueWaitDiagnostics_(wantsVPIO, bufferSize_);
    std::optional<SubscriberToken> result;
    std::exception_ptr failure;
    const std::weak_ptr<SharedMicrophoneStream> weakSelf = weak_from_this();
    engineQueue_->sync([&] {
        if (queueWait) queueWait->finish();
        const auto self = weakSelf.lock();
        if (!self) {
            failure = std::make_exception_ptr(SubscribeError::engineStartFailed("stream deallocated"));
            return;
        }
        const SubscriberToken token{UUID()};
        EngineAction action;
        {
            std::lock_guard lock(mutex_);
            auto& state = state_;
            const bool blockerPresent = std::ranges::any_of(state.subscribers, [](const auto& entry) {
                return !entry.second.wantsVPIO && entry.second.blocksVPIOPromotion;
            });
            const std::size_t before = state.subscribers.size();
            state.subscribers.emplace(token, Subscriber{token, wantsVPIO, blocksVPIOPromotion, handler, onEngineDeath});
            if (before == 0) {
                state.engineRunning = true;
                state.vpioEngaged = wantsVPIO;
                state.vpioDeferred = false;
                state.passiveRestartPending = false;
                state.passiveDeliverySuspended = false;
                action = {EngineActionKind::firstStart, wantsVPIO};
            } else if (!wantsVPIO || state.vpioEngaged) {
                action = {};
            } else if (blockerPresent) {
                state.vpioDeferred = true;
                ++state.vpioDeferralCount;
                action = {};
            } else {
                state.vpioEngaged = true;
                state.vpioDeferred = false;
                action = {EngineActionKind::promoteToVPIO, true};
            }
            rebuildSnapshot(state);
        }
        if (action.kind == EngineActionKind::noAction) {
            emitDiagnosticsLog("subscribe", wantsVPIO, blocksVPIOPromotion);
            result = token;
            return;
        }
        try {
            executeAction(action);
            emitDiagnosticsLog("subscribe", wantsVPIO, blocksVPIOPromotion);
            result = token;
        } catch (const std::exception& error) {
            std::vector<std::function<void()>> callbacks;
            {
                std::lock_guard lock(mutex_);
                if (action.kind == EngineActionKind::promoteToVPIO) {
                    for (const auto& [other, subscriber] : state_.subscribers) {
                        if (!(other == token) && subscriber.onEngineDeath) callbacks.push_back(subscriber.onEngineDeath);
                    }
                }
                state_.subscribers.clear();
                clearFlags(state_);
                rebuildSnapshot(state_);
            }
            fireEngineDeathCallbacks(std::move(callbacks));
            emitDiagnosticsLog("subscribe_failed", wantsVPIO, blocksVPIOPromotion);
            failure = std::make_exception_ptr(SubscribeError::engineStartFailed(cleanedFailureMessage(describeError(error))));
        }
    });
    if (failure) std::rethrow_exception(failure);
    return *result;
}

void SharedMicrophoneStream::unsubscribe(const SubscriberToken& token) {
    checkNotOnEngineQueue("unsubscribe");
    const std::weak_ptr<SharedMicrophoneStream> weakSelf = weak_from_this();
    engineQueue_->sync([&] {
        const auto self = weakSelf.lock();
        if (!self) return;
        EngineAction action;
        {
            std::lock_guard lock(mutex_);
            auto& state = state_;
            if (state.subscribers.erase(token) != 0) {
                const bool wanted = std::ranges::any_of(state.subscribers, [](const auto& entry) { return entry.second.wantsVPIO; });
                const bool active =
                    std::ranges::any_of(state.subscribers, [](const auto& entry) { return entry.second.blocksVPIOPromotion; });
                const bool blocker = std::ranges::any_of(state.subscribers, [](const auto& entry) {
                    return !entry.second.wantsVPIO && entry.second.blocksVPIOPromotion;
                });
                if (state.subscribers.empty()) {
                    clearFlags(state);
                    action = {EngineActionKind::lastStop, false};
                } else if (!active && state.passiveRestartPending) {
                    action = passiveOnlyRestart(state);
                } else if (!active && state.vpioEngaged && !wanted) {
                    action = passiveOnlyRestart(state);
                } else if (!wanted) {
                    state.vpioDeferred = false;
                } else if (!state.vpioDeferred || blocker) {
                    // nothing to do: not deferred, or still blocked
                } else {
                    state.vpioEngaged = true;
                    state.vpioDeferred = false;
                    action = {EngineActionKind::promoteToVPIO, true};
                }
            }
            rebuildSnapshot(state);
        }
        if (action.kind == EngineActionKind::noAction) {
            emitDiagnosticsLog("unsubscribe");
            return;
        }
        try {
            executeAction(action);
            if (action.kind == EngineActionKind::restartPassiveOnly) {
                std::lock_guard lock(mutex_);
                state_.passiveDeliverySuspended = false;
                rebuildSnapshot(state_);
            }
            emitDiagnosticsLog("unsubscribe");
            if (action.kind == EngineActionKind::lastStop && autoPrewarmWhenIdle_) prewarmDictation();
        } catch (const std::exception& error) {
            auto callbacks = invalidateAllSubscribers();
            logger_.error("shared_mic_engine_reconfigure_failed",
                          {{"engine_dead", true},
                           {"error_type", TelemetryErrorClassifier::classify(error)},
                           {"error_detail", platform::privateValue(describeError(error))}});
            AudioCaptureDiagnostics::append("shared_mic_engine_reconfigure_failed engine_dead=true " +
                                            AudioCaptureDiagnostics::errorFields(error));
            emitDiagnosticsLog("unsubscribe_engine_dead");
            fireEngineDeathCallbacks(std::move(callbacks));
        }
    });
}

void SharedMicrophoneStream::restartPassiveSubscribers() {
    checkNotOnEngineQueue("restartPassiveSubscribers");
    const std::weak_ptr<SharedMicrophoneStream> weakSelf = weak_from_this();
    engineQueue_->sync([&] {
        const auto self = weakSelf.lock();
        if (!self) return;
        EngineAction action;
        {
            std::lock_guard lock(mutex_);
            auto& state = state_;
            if (state.engineRunning && !state.subscribers.empty()) {
                if (std::ranges::any_of(state.subscribers, [](const auto& entry) { return entry.second.blocksVPIOPromotion; })) {
                    state.passiveRestartPending = true;
                    state.passiveDeliverySuspended = true;
                } else {
                    action = passiveOnlyRestart(state);
                }
            } else {
                state.passiveRestartPending = false;
                state.passiveDeliverySuspended = false;
            }
            rebuildSnapshot(state);
        }
        if (action.kind == EngineActionKind::noAction) {
            emitDiagnosticsLog("passive_restart_deferred");
            return;
        }
        try {
            executeAction(action);
        } catch (const std::exception&) {
            auto callbacks = invalidateAllSubscribers();
            emitDiagnosticsLog("passive_restart_failed");
            fireEngineDeathCallbacks(std::move(callbacks));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            state_.passiveDeliverySuspended = false;
            rebuildSnapshot(state_);
        }
        emitDiagnosticsLog("passive_restart");
    });
}

void SharedMicrophoneStream::prewarmDictation() {
    const std::weak_ptr<SharedMicrophoneStream> weakSelf = weak_from_this();
    engineQueue_->async([weakSelf] {
        if (const auto self = weakSelf.lock()) self->idlePrepare();
    });
}

void SharedMicrophoneStream::refreshIdlePrewarm() {
    if (!autoPrewarmWhenIdle_) return;
    std::int64_t generation = 0;
    {
        std::lock_guard lock(prewarmRefreshGenerationMutex_);
        generation = ++prewarmRefreshGeneration_;
    }
    const std::weak_ptr<SharedMicrophoneStream> weakSelf = weak_from_this();
    timers_.schedule(engineQueue_, "shared_mic_prewarm_refresh", std::chrono::duration_cast<Clock::Duration>(prewarmRefreshDebounce_),
                     [weakSelf, generation] {
                         const auto self = weakSelf.lock();
                         if (!self) return;
                         {
                             std::lock_guard lock(self->prewarmRefreshGenerationMutex_);
                             if (self->prewarmRefreshGeneration_ != generation) return;
                         }
                         bool idle = false;
                         {
                             std::lock_guard lock(self->mutex_);
                             idle = self->state_.subscribers.empty() && !self->state_.engineRunning;
                         }
                         if (!idle) return;
                         self->platform_->stopEngine();
                         self->idlePrepare();
                     });
}

std::optional<platform::AudioFormat> SharedMicrophoneStream::inputFormat() { return platform_->inputFormat(); }

SharedMicrophoneStream::Diagnostics SharedMicrophoneStream::diagnostics() const {
    std::lock_guard lock(mutex_);
    return diagnosticsOf(state_);
}

void SharedMicrophoneStream::drainQueues() {
    checkNotOnEngineQueue("drainQueues");
    engineQueue_->sync([] {});
    callbackQueue_->sync([] {});
}

// ---------------------------------------------------------------- engine queue work

void SharedMicrophoneStream::executeAction(const EngineAction& action) {
    switch (action.kind) {
        case EngineActionKind::firstStart:
        case EngineActionKind::restartPassiveOnly:
            platform_->configureAndStart(action.vpio, bufferSize_, makeFanOutHandler());
            return;
        case EngineActionKind::promoteToVPIO: platform_->configureAndStart(true, bufferSize_, makeFanOutHandler()); return;
        case EngineActionKind::lastStop: platform_->stopEngine(); return;
        case EngineActionKind::noAction: return;
    }
}

SharedMicrophoneStream::BufferHandler SharedMicrophoneStream::makeFanOutHandler() {
    const std::weak_ptr<SharedMicrophoneStream> weakSelf = weak_from_this();
    return [weakSelf](const platform::PcmBuffer& buffer, const platform::AudioTime& time) {
        const auto self = weakSelf.lock();
        if (!self) return;
        std::shared_ptr<const std::vector<BufferHandler>> handlers;
        {
            std::lock_guard lock(self->mutex_);
            handlers = self->state_.handlersSnapshot;
        }
        for (const auto& handler : *handlers) {
            if (handler) handler(buffer, time);
        }
    };
}

std::vector<std::function<void()>> SharedMicrophoneStream::invalidateAllSubscribers() {
    std::lock_guard lock(mutex_);
    return invalidateAll(state_);
}

void SharedMicrophoneStream::fireEngineDeathCallbacks(std::vector<std::function<void()>> callbacks) {
    if (callbacks.empty()) return;
    callbackQueue_->async([callbacks = std::move(callbacks)] {
        for (const auto& callback : callbacks) callback();
    });
}

void SharedMicrophoneStream::emitDiagnosticsLog(const std::string& transition, std::optional<bool> wantsVPIO,
                                                std::optional<bool> blocksVPIOPromotion) {
    const Diagnostics snapshot = diagnostics();
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    const std::string message = "shared_mic_diagnostics transition=" + transition + " wants_vpio=" + sharedMicWish(wantsVPIO) +
                                " blocks_vpio_promotion=" + sharedMicWish(blocksVPIOPromotion) +
                                " subscribers=" + std::to_string(snapshot.subscriberCount) +
                                " vpio_subs=" + std::to_string(snapshot.vpioSubscriberCount) +
                                " passive_subs=" + std::to_string(snapshot.passiveSubscriberCount) +
                                " engine_running=" + flag(snapshot.engineRunning) + " vpio_engaged=" + flag(snapshot.vpioEngaged) +
                                " vpio_deferred=" + flag(snapshot.vpioDeferred) +
                                " vpio_deferral_count=" + std::to_string(snapshot.vpioDeferralCount);
    AudioCaptureDiagnostics::appendEncodedLogLine(
        AudioCaptureDiagnostics::encodedLogLine(message, Date::now(), monotonicUptimeNanoseconds(),
                                                Observability::currentCaptureCorrelation()),
        AudioCaptureDiagnostics::diagnosticLogURL());
}

void SharedMicrophoneStream::idlePrepare() {
    {
        std::lock_guard lock(mutex_);
        if (!state_.subscribers.empty() || state_.engineRunning) return;
    }
    platform_->prepare(false, bufferSize_, makeFanOutHandler());
}

void SharedMicrophoneStream::handleUnexpectedStop() {
    if (platform_->isEngineRunning()) return;
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (!state_.engineRunning && state_.subscribers.empty()) return;
        callbacks = invalidateAll(state_);
    }
    emitDiagnosticsLog("platform_engine_dead");
    fireEngineDeathCallbacks(std::move(callbacks));
}

}  // namespace tolvane
