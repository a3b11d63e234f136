#include "core/capture/MutableMicrophoneTapHandler.hpp"

#include "base/NumberText.hpp"
#include "base/UUID.hpp"

#include <cmath>

namespace tolvane {

namespace {

constexpr std::uint64_t tapHandlerSustainedSilenceNanoseconds = 2'000'000'000;

}  // namespace

std::string MutableMicrophoneTapHandler::SignalSnapshot::logFields() const {
    return "callbacks=" + std::to_string(callbacks) + " empty_buffers=" + std::to_string(emptyBuffers) +
           " invalid_buffers=" + std::to_string(invalidBuffers) + " silent_buffers=" + std::to_string(silentBuffers) +
           " nonzero_buffers=" + std::to_string(nonzeroBuffers) + " uninspected_buffers=" + std::to_string(uninspectedBuffers) +
           " forwarded_buffers=" + std::to_string(forwardedBuffers) + " last_frames=" + std::to_string(lastFrameCount) +
           " last_channels=" + std::to_string(lastChannelCount) + " last_sample_rate=" + numberText(lastSampleRate);
}

MutableMicrophoneTapHandler::MutableMicrophoneTapHandler(bool requiresNonZeroSignal, bool checksOnlyChannelZeroForSignal,
                                                         std::function<std::uint64_t()> nowUptimeNanoseconds,
                                                         std::function<std::uint64_t()> configurationGenerationProvider,
                                                         MicrophoneTapHandler target)
    : diagnosticID_(UUID().uuidString()),
      nowUptimeNanoseconds_(std::move(nowUptimeNanoseconds)),
      configurationGenerationProvider_(std::move(configurationGenerationProvider)),
      checksOnlyChannelZeroForSignal_(checksOnlyChannelZeroForSignal) {
    state_.target = std::make_shared<const MicrophoneTapHandler>(std::move(target));
    state_.requiresNonZeroSignal = requiresNonZeroSignal;
}

MutableMicrophoneTapHandler::SignalKind MutableMicrophoneTapHandler::classifySignal(const platform::PcmBuffer& buffer,
                                                                                    bool channelZeroOnly) {
    const auto& format = buffer.format();
    if (buffer.frameLength() == 0) return SignalKind::empty;
    if (format.channelCount == 0 || !std::isfinite(format.sampleRate) || format.sampleRate <= 0) return SignalKind::invalid;
    if (format.commonFormat != platform::AudioCommonFormat::pcmFormatFloat32) return SignalKind::uninspected;
    if (!buffer.floatChannelData(0)) return SignalKind::invalid;
    const std::uint32_t frames = buffer.frameLength();
    bool nonzero = false;
    auto inspect = [&](const float* samples, std::size_t count, std::size_t stride) {
        for (std::size_t i = 0; i < count; i += stride) {
            const float value = samples[i];
            if (!std::isfinite(value)) return false;
            if (value != 0) nonzero = true;
        }
        return true;
    };
    if (format.interleaved && format.channelCount > 1) {
        const std::size_t total = std::size_t(frames) * format.channelCount;
        if (!inspect(buffer.floatChannelData(0), total, channelZeroOnly ? format.channelCount : 1)) return SignalKind::invalid;
    } else {
        const std::uint32_t channels = channelZeroOnly ? 1 : format.channelCount;
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float* samples = buffer.floatChannelData(c);
            if (!samples) return SignalKind::invalid;
            if (!inspect(samples, frames, 1)) return SignalKind::invalid;
        }
    }
    return nonzero ? SignalKind::nonzero : SignalKind::silent;
}

void MutableMicrophoneTapHandler::invoke(const platform::PcmBuffer& buffer, const platform::AudioTime& time) {
    const std::uint64_t now = nowUptimeNanoseconds_();
    std::shared_ptr<const MicrophoneTapHandler> target;
    {
        std::unique_lock lock(mutex_);
        if (!state_.monitoringCallbacks) {
            target = state_.target;
        } else {
            const SignalKind kind = classifySignal(buffer, checksOnlyChannelZeroForSignal_);
            auto& s = state_;
            s.lastCallbackUptimeNanoseconds = now;
            ++s.signal.callbacks;
            s.signal.lastFrameCount = buffer.frameLength();
            s.signal.lastChannelCount = buffer.format().channelCount;
            s.signal.lastSampleRate = buffer.format().sampleRate;
            bool usable = false;
            switch (kind) {
                case SignalKind::empty:
                case SignalKind::invalid:
                    if (kind == SignalKind::empty) ++s.signal.emptyBuffers;
                    ++s.signal.invalidBuffers;
                    if (!s.invalidBuffersSinceUptimeNanoseconds) s.invalidBuffersSinceUptimeNanoseconds = now;
                    s.zeroFilledSinceUptimeNanoseconds.reset();
                    break;
                case SignalKind::silent:
                    ++s.signal.silentBuffers;
                    s.invalidBuffersSinceUptimeNanoseconds.reset();
                    if (!s.zeroFilledSinceUptimeNanoseconds) s.zeroFilledSinceUptimeNanoseconds = now;
                    usable = !(s.requiresNonZeroSignal && s.tracksStartupConfiguration);
                    break;
                case SignalKind::nonzero:
                case SignalKind::uninspected:
                    if (kind == SignalKind::nonzero) {
                        ++s.signal.nonzeroBuffers;
                    } else {
                        ++s.signal.uninspectedBuffers;
                    }
                    s.invalidBuffersSinceUptimeNanoseconds.reset();
                    s.zeroFilledSinceUptimeNanoseconds.reset();
                    usable = true;
                    break;
            }
            if (!usable) return;
            if (!s.receivedUsableBuffer) {
                s.firstUsableBufferSampleRate = buffer.format().sampleRate;
                s.firstUsableBufferChannelCount = buffer.format().channelCount;
            }
            s.receivedUsableBuffer = true;
            // The configuration counter's lock is the one other lock taken here.
            if (s.tracksStartupConfiguration) s.latestUsableBufferConfigurationGeneration = configurationGenerationProvider_();
            if (s.target) ++s.signal.forwardedBuffers;
            target = s.target;
        }
    }
    if (target && *target) (*target)(buffer, time);
}

std::optional<std::string> MutableMicrophoneTapHandler::takeSignalDiagnosticEvent() {
    std::lock_guard lock(mutex_);
    auto& s = state_;
    if (!s.monitoringCallbacks || s.tracksStartupConfiguration) return std::nullopt;
    if (!s.reportedSilence) {
        if (s.zeroFilledSinceUptimeNanoseconds && s.lastCallbackUptimeNanoseconds &&
            *s.lastCallbackUptimeNanoseconds >= *s.zeroFilledSinceUptimeNanoseconds &&
            *s.lastCallbackUptimeNanoseconds - *s.zeroFilledSinceUptimeNanoseconds >= tapHandlerSustainedSilenceNanoseconds) {
            s.reportedSilence = true;
            s.nonzeroBuffersAtReportedSilence = s.signal.nonzeroBuffers;
            return "sustained_silence";
        }
        return std::nullopt;
    }
    if (!s.reportedSignalReturn && !s.zeroFilledSinceUptimeNanoseconds && !s.invalidBuffersSinceUptimeNanoseconds &&
        s.signal.nonzeroBuffers > s.nonzeroBuffersAtReportedSilence) {
        s.reportedSignalReturn = true;
        return "signal_resumed";
    }
    return std::nullopt;
}

void MutableMicrophoneTapHandler::beginStartupMonitoring() {
    std::lock_guard lock(mutex_);
    auto& s = state_;
    s.monitoringCallbacks = true;
    s.tracksStartupConfiguration = true;
    s.receivedUsableBuffer = false;
    s.firstUsableBufferSampleRate = 0;
    s.firstUsableBufferChannelCount = 0;
    s.latestUsableBufferConfigurationGeneration.reset();
    s.lastCallbackUptimeNanoseconds.reset();
    s.zeroFilledSinceUptimeNanoseconds.reset();
    s.invalidBuffersSinceUptimeNanoseconds.reset();
    s.signal = {};
    s.reportedSilence = false;
    s.nonzeroBuffersAtReportedSilence = 0;
    s.reportedSignalReturn = false;
}

void MutableMicrophoneTapHandler::endStartupTracking() {
    std::lock_guard lock(mutex_);
    state_.tracksStartupConfiguration = false;
}

void MutableMicrophoneTapHandler::setTarget(MicrophoneTapHandler target) {
    auto shared = std::make_shared<const MicrophoneTapHandler>(std::move(target));
    std::lock_guard lock(mutex_);
    state_.target = std::move(shared);
}

void MutableMicrophoneTapHandler::detach() {
    std::shared_ptr<const MicrophoneTapHandler> released;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    auto& s = state_;
    released = std::move(s.target);
    s.monitoringCallbacks = false;
    s.requiresNonZeroSignal = false;
    s.receivedUsableBuffer = false;
    s.tracksStartupConfiguration = false;
    s.firstUsableBufferSampleRate = 0;
    s.firstUsableBufferChannelCount = 0;
    s.latestUsableBufferConfigurationGeneration.reset();
    s.lastCallbackUptimeNanoseconds.reset();
    s.zeroFilledSinceUptimeNanoseconds.reset();
    s.invalidBuffersSinceUptimeNanoseconds.reset();
}

bool MutableMicrophoneTapHandler::setRequiresNonZeroSignal(bool value) {
    std::lock_guard lock(mutex_);
    if (state_.requiresNonZeroSignal == value) return false;
    state_.requiresNonZeroSignal = value;
    return true;
}

bool MutableMicrophoneTapHandler::requiresNonZeroSignal() const {
    std::lock_guard lock(mutex_);
    return state_.requiresNonZeroSignal;
}

MutableMicrophoneTapHandler::SignalSnapshot MutableMicrophoneTapHandler::signalSnapshot() const {
    std::lock_guard lock(mutex_);
    return state_.signal;
}

bool MutableMicrophoneTapHandler::monitoringCallbacks() const {
    std::lock_guard lock(mutex_);
    return state_.monitoringCallbacks;
}

bool MutableMicrophoneTapHandler::receivedUsableBuffer() const {
    std::lock_guard lock(mutex_);
    return state_.monitoringCallbacks && state_.receivedUsableBuffer;
}

std::optional<std::pair<double, std::uint32_t>> MutableMicrophoneTapHandler::firstUsableBufferFormat() const {
    std::lock_guard lock(mutex_);
    if (!state_.monitoringCallbacks || !state_.receivedUsableBuffer) return std::nullopt;
    return std::pair{state_.firstUsableBufferSampleRate, state_.firstUsableBufferChannelCount};
}

std::optional<std::uint64_t> MutableMicrophoneTapHandler::latestUsableBufferConfigurationGeneration() const {
    std::lock_guard lock(mutex_);
    if (!state_.monitoringCallbacks || !state_.receivedUsableBuffer) return std::nullopt;
    return state_.latestUsableBufferConfigurationGeneration;
}

std::optional<std::uint64_t> MutableMicrophoneTapHandler::lastCallbackUptimeNanoseconds() const {
    std::lock_guard lock(mutex_);
    return state_.lastCallbackUptimeNanoseconds;
}

MutableMicrophoneTapHandler::LivenessView MutableMicrophoneTapHandler::livenessView() const {
    std::lock_guard lock(mutex_);
    return LivenessView{state_.monitoringCallbacks, state_.lastCallbackUptimeNanoseconds,
                        state_.invalidBuffersSinceUptimeNanoseconds};
}

}  // namespace tolvane
