#include "platform/capture/ScriptedAudioCaptureBackend.hpp"

#include "platform/audio/AudioFile.hpp"
#include "platform/capture/PlatformException.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>

namespace platform {

namespace {

// Reads a whole audio file as one float vector per channel.
std::vector<std::vector<float>> scriptedReadWholeFile(const std::filesystem::path& path, double& sampleRate) {
    auto file = AudioFile::openForReading(path);
    const AudioFormat format = file->processingFormat();
    sampleRate = format.sampleRate;
    std::vector<std::vector<float>> channels(format.channelCount);
    auto buffer = PcmBuffer::make(format, 4096);
    if (!buffer) return channels;
    for (;;) {
        file->read(*buffer);
        if (buffer->frameLength() == 0) break;
        for (std::uint32_t c = 0; c < format.channelCount; ++c) {
            for (std::uint32_t i = 0; i < buffer->frameLength(); ++i) channels[c].push_back(buffer->sampleAsFloat(c, i));
        }
    }
    return channels;
}

std::uint64_t scriptedNextRandom(std::uint64_t& state) {
    // splitmix64: the same seed gives the same noise everywhere.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::optional<AudioCommonFormat> scriptedCommonFormat(std::string_view text) {
    if (text == "float32") return AudioCommonFormat::pcmFormatFloat32;
    if (text == "float64") return AudioCommonFormat::pcmFormatFloat64;
    if (text == "int16") return AudioCommonFormat::pcmFormatInt16;
    if (text == "int32") return AudioCommonFormat::pcmFormatInt32;
    return std::nullopt;
}

std::optional<ScriptedSignal::Kind> scriptedSignalKind(std::string_view text) {
    using Kind = ScriptedSignal::Kind;
    if (text == "sine") return Kind::sine;
    if (text == "zero") return Kind::zero;
    if (text == "noise") return Kind::noise;
    if (text == "invertedStereoPair") return Kind::invertedStereoPair;
    if (text == "file") return Kind::file;
    if (text == "notANumber") return Kind::notANumber;
    if (text == "empty") return Kind::empty;
    return std::nullopt;
}

[[noreturn]] void scriptedConfigurationFailure(const std::string& what) {
    throw PlatformException("scripted_backend", -1, "The scripted audio configuration is not valid: " + what);
}

}  // namespace

// ---------------------------------------------------------------- engine

class ScriptedAudioCaptureBackend::Engine final : public AudioEngine {
public:
    Engine(std::weak_ptr<ScriptedAudioCaptureBackend> backend, std::string name)
        : backend_(std::move(backend)), name_(std::move(name)) {}

    [[nodiscard]] std::vector<std::string> attachedNodes() const override { return {"input", "output"}; }
    [[nodiscard]] bool hasInputNode() const override { return true; }

    AudioFormat inputFormat() override {
        check("inputFormat");
        return signalFormat();
    }
    AudioFormat outputFormat() override { return signalFormat(); }

    void setVoiceProcessingEnabled(bool enabled) override {
        check("setVoiceProcessingEnabled", enabled ? "true" : "false");
        std::lock_guard lock(mutex_);
        voiceProcessing_ = enabled;
    }
    [[nodiscard]] bool isVoiceProcessingEnabled() const override {
        std::lock_guard lock(mutex_);
        return voiceProcessing_;
    }
    void setVoiceProcessingMinimumDucking() override { check("setVoiceProcessingMinimumDucking"); }
    void setVoiceProcessingAGCEnabled(bool enabled) override {
        check("setVoiceProcessingAGCEnabled", enabled ? "true" : "false");
    }

    void installTap(std::uint32_t bufferSize, std::optional<AudioFormat> format, TapBlock block) override {
        check("installTap", std::to_string(bufferSize));
        std::lock_guard lock(mutex_);
        tapSize_ = bufferSize;
        tapFormat_ = format;
        tap_ = std::make_shared<TapBlock>(std::move(block));
    }
    void removeTap() override {
        check("removeTap");
        std::lock_guard lock(mutex_);
        tap_.reset();
    }
    void prepare() override { check("prepare"); }
    void start() override {
        check("start");
        const auto backend = backend_.lock();
        const auto device = selectedOrDefault();
        if (!backend || device == 0) {
            throw PlatformException("start", -1, std::string(noMicrophoneInputDeviceDescription));
        }
        std::size_t atStart = 0;
        {
            std::lock_guard lock(backend->mutex_);
            atStart = backend->configuration_.buffersOnStart;
        }
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        for (std::size_t i = 0; i < atStart; ++i) deliverOne(0);
    }
    void pause() override {
        check("pause");
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    void stop() override {
        check("stop");
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    void reset() override {
        check("reset");
        std::lock_guard lock(mutex_);
        framePosition_ = 0;
        file_.reset();
    }
    [[nodiscard]] bool isRunning() const override {
        const auto backend = backend_.lock();
        if (backend && backend->called(name_ + ".isRunning")) {
            throw PlatformException("isRunning", -1, "The audio engine call isRunning failed.");
        }
        std::lock_guard lock(mutex_);
        return running_;
    }
    void setConfigurationChangeHandler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        configurationChange_ = std::make_shared<std::function<void()>>(std::move(handler));
    }
    std::int32_t setInputDevice(AudioDeviceID device) override {
        check("setInputDevice", std::to_string(device));
        const auto backend = backend_.lock();
        if (!backend) return audioStatusParameterError;
        std::int32_t status = audioStatusParameterError;
        {
            std::lock_guard lock(backend->mutex_);
            if (const auto* found = backend->findLocked(device)) status = found->selectStatus;
        }
        if (status == audioStatusOK) {
            std::lock_guard lock(mutex_);
            selected_ = device;
            framePosition_ = 0;
            file_.reset();
        }
        return status;
    }
    std::optional<AudioDeviceID> currentInputDevice() override {
        const auto backend = backend_.lock();
        if (!backend || backend->called(name_ + ".currentInputDevice")) return std::nullopt;  // a failed read
        return selectedOrDefault();
    }

    void fireConfigurationChange(bool stopFirst) {
        std::shared_ptr<std::function<void()>> handler;
        {
            std::lock_guard lock(mutex_);
            if (stopFirst) running_ = false;
            handler = configurationChange_;
        }
        if (handler && *handler) (*handler)();
    }

    // One buffer to the tap when running; false when nothing was delivered.
    bool deliverOne(std::uint64_t hostTime) {
        std::shared_ptr<TapBlock> tap;
        std::optional<PcmBuffer> buffer;
        const auto backend = backend_.lock();
        std::optional<std::size_t> limit;
        if (backend) {
            std::lock_guard lock(backend->mutex_);
            limit = backend->configuration_.buffersPerEngine;
        }
        {
            std::lock_guard lock(mutex_);
            if (!running_ || !tap_) return false;
            if (limit && delivered_ >= *limit) return false;
            ++delivered_;
            tap = tap_;
        }
        const ScriptedSignal signal = currentSignal();
        buffer = render(signal);
        if (!buffer) return false;
        (*tap)(*buffer, AudioTime{hostTime, hostTime != 0});
        return true;
    }

private:
    void check(const std::string& call, const std::string& detail = {}) const {
        const auto backend = backend_.lock();
        if (backend && backend->called(name_ + "." + call, detail)) {
            throw PlatformException(call, -1, "The audio engine call " + call + " failed.");
        }
    }

    AudioDeviceID selectedOrDefault() {
        AudioDeviceID selected = 0;
        {
            std::lock_guard lock(mutex_);
            selected = selected_;
        }
        if (selected != 0) return selected;
        const auto backend = backend_.lock();
        if (!backend) return 0;
        std::lock_guard lock(backend->mutex_);
        return backend->configuration_.defaultInput;
    }

    ScriptedSignal currentSignal() {
        const auto device = selectedOrDefault();
        const auto backend = backend_.lock();
        if (!backend) return {};
        std::lock_guard lock(backend->mutex_);
        const auto* found = backend->findLocked(device);
        if (found) return found->signal;
        ScriptedSignal silence;
        silence.kind = ScriptedSignal::Kind::zero;
        return silence;
    }

    AudioFormat signalFormat() {
        ScriptedSignal signal = currentSignal();
        if (signal.kind == ScriptedSignal::Kind::file) {
            std::lock_guard lock(mutex_);
            loadFileLocked(signal);
            signal.sampleRate = fileRate_;
        }
        AudioFormat format;
        format.commonFormat = signal.commonFormat;
        format.sampleRate = signal.sampleRate;
        format.channelCount = signal.channels;
        format.interleaved = signal.channels > 1 && signal.interleaved;
        return format;
    }

    void loadFileLocked(const ScriptedSignal& signal) {
        if (file_) return;
        file_ = std::make_shared<std::vector<std::vector<float>>>(scriptedReadWholeFile(signal.file, fileRate_));
    }

    std::optional<PcmBuffer> render(const ScriptedSignal& signal) {
        const AudioFormat deviceFormat = signalFormat();
        std::lock_guard lock(mutex_);
        const AudioFormat format = tapFormat_.value_or(deviceFormat);
        const std::uint32_t frames = tapSize_ == 0 ? 4096 : tapSize_;
        auto buffer = PcmBuffer::make(format, frames);
        if (!buffer) return std::nullopt;
        if (signal.kind == ScriptedSignal::Kind::empty) return buffer;  // frame length 0
        std::uint32_t produced = frames;
        if (signal.kind == ScriptedSignal::Kind::file) {
            loadFileLocked(signal);
            const std::size_t length = file_->empty() ? 0 : file_->front().size();
            if (length == 0) return std::nullopt;
            if (!signal.loop) {
                if (framePosition_ >= length) return std::nullopt;
                produced = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, length - framePosition_));
            }
        }
        buffer->setFrameLength(produced);
        for (std::uint32_t i = 0; i < produced; ++i) {
            const std::uint64_t frame = framePosition_ + i;
            for (std::uint32_t c = 0; c < format.channelCount; ++c) {
                buffer->setSampleFromFloat(c, i, sample(signal, format, frame, c));
            }
        }
        framePosition_ += produced;
        return buffer;
    }

    float sample(const ScriptedSignal& signal, const AudioFormat& format, std::uint64_t frame, std::uint32_t channel) {
        using Kind = ScriptedSignal::Kind;
        const double rate = format.sampleRate > 0 ? format.sampleRate : 48'000;
        const double phase = 2 * std::numbers::pi * signal.frequency * static_cast<double>(frame) / rate;
        switch (signal.kind) {
            case Kind::zero:
            case Kind::empty: return 0;
            case Kind::notANumber: return std::numeric_limits<float>::quiet_NaN();
            case Kind::sine: return static_cast<float>(signal.amplitude * std::sin(phase));
            case Kind::invertedStereoPair: {
                const auto value = static_cast<float>(signal.amplitude * std::sin(phase));
                return channel % 2 == 0 ? value : -value;
            }
            case Kind::noise: {
                if (channel == 0) noiseFrame_.clear();
                if (noiseFrame_.size() <= channel) {
                    if (frame == 0 && channel == 0) noiseState_ = signal.seed;
                    const double unit = static_cast<double>(scriptedNextRandom(noiseState_) >> 11) / 9007199254740992.0;
                    noiseFrame_.push_back(static_cast<float>(signal.amplitude * (2 * unit - 1)));
                }
                return noiseFrame_[channel];
            }
            case Kind::file: {
                const auto& channels = *file_;
                const auto& source = channels[std::min<std::size_t>(channel, channels.size() - 1)];
                return source[frame % source.size()];
            }
        }
        return 0;
    }

    const std::weak_ptr<ScriptedAudioCaptureBackend> backend_;
    const std::string name_;
    mutable std::mutex mutex_;  // guards the members below; the tap runs without it
    bool running_ = false;
    bool voiceProcessing_ = false;
    AudioDeviceID selected_ = 0;
    std::uint32_t tapSize_ = 0;
    std::optional<AudioFormat> tapFormat_;
    std::shared_ptr<TapBlock> tap_;
    std::shared_ptr<std::function<void()>> configurationChange_;
    std::uint64_t framePosition_ = 0;
    std::size_t delivered_ = 0;
    std::uint64_t noiseState_ = 0;
    std::vector<float> noiseFrame_;
    std::shared_ptr<std::vector<std::vector<float>>> file_;
    double fileRate_ = 0;
};

// ---------------------------------------------------------------- backend

ScriptedAudioCaptureBackend::ScriptedAudioCaptureBackend(ScriptedAudioCaptureConfiguration configuration)
    : configuration_(std::move(configuration)) {}

std::shared_ptr<ScriptedAudioCaptureBackend> ScriptedAudioCaptureBackend::fromJSONFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) scriptedConfigurationFailure("cannot read " + file.filename().string());
    const nlohmann::json root = nlohmann::json::parse(stream, nullptr, false);
    if (root.is_discarded() || !root.is_object()) scriptedConfigurationFailure("not a JSON object");
    ScriptedAudioCaptureConfiguration configuration;
    try {
        configuration.defaultInput = root.value("defaultInput", 0u);
        configuration.authorization = static_cast<AudioAuthorizationStatus>(std::clamp(root.value("authorization", 3), 0, 3));
        configuration.buffersOnStart = root.value("buffersOnStart", std::size_t{0});
        if (root.contains("buffersPerEngine")) configuration.buffersPerEngine = root["buffersPerEngine"].get<std::size_t>();
        if (auto failures = root.find("failures"); failures != root.end()) {
            for (const auto& [call, times] : failures->items()) configuration.failures[call] = times.get<int>();
        }
        for (const auto& item : root.value("devices", nlohmann::json::array())) {
            ScriptedDevice device;
            device.id = item.at("id").get<AudioDeviceID>();
            if (item.contains("uid")) device.uid = item["uid"].get<std::string>();
            if (item.contains("name")) device.name = item["name"].get<std::string>();
            if (auto transport = item.find("transport"); transport != item.end()) {
                if (transport->is_string()) {
                    const auto text = transport->get<std::string>();
                    if (text.size() != 4) scriptedConfigurationFailure("transport codes have four characters");
                    const char code[5] = {text[0], text[1], text[2], text[3], 0};
                    device.transport = AudioTransport::code(code);
                } else {
                    device.transport = transport->get<std::uint32_t>();
                }
            }
            device.inputChannels = item.value("inputChannels", 1u);
            if (item.contains("subDevices")) device.subDevices = item["subDevices"].get<std::vector<AudioDeviceID>>();
            device.selectStatus = item.value("selectStatus", 0);
            if (auto signal = item.find("signal"); signal != item.end()) {
                auto& out = device.signal;
                if (auto kind = scriptedSignalKind(signal->value("kind", "sine"))) {
                    out.kind = *kind;
                } else {
                    scriptedConfigurationFailure("unknown signal kind");
                }
                out.frequency = signal->value("frequency", out.frequency);
                out.amplitude = signal->value("amplitude", out.amplitude);
                out.seed = signal->value("seed", out.seed);
                if (signal->contains("file")) {
                    std::filesystem::path path = (*signal)["file"].get<std::string>();
                    out.file = path.is_absolute() ? path : file.parent_path() / path;
                    out.kind = ScriptedSignal::Kind::file;
                }
                out.loop = signal->value("loop", false);
                if (auto format = scriptedCommonFormat(signal->value("format", "float32"))) {
                    out.commonFormat = *format;
                } else {
                    scriptedConfigurationFailure("unknown sample format");
                }
                out.sampleRate = signal->value("sampleRate", out.sampleRate);
                out.channels = signal->value("channels", out.channels);
                out.interleaved = signal->value("interleaved", false);
            }
            configuration.devices.push_back(std::move(device));
        }
    } catch (const nlohmann::json::exception&) {
        scriptedConfigurationFailure("a member has the wrong type");
    }
    return std::make_shared<ScriptedAudioCaptureBackend>(std::move(configuration));
}

bool ScriptedAudioCaptureBackend::called(const std::string& call, const std::string& detail) {
    std::lock_guard lock(mutex_);
    journal_.push_back(detail.empty() ? call : call + " " + detail);
    // Engine calls are configured for one engine by its number, else for all.
    auto it = configuration_.failures.find(call);
    if ((it == configuration_.failures.end() || it->second == 0) && call.starts_with("engine")) {
        const auto dot = call.find('.');
        if (dot != std::string::npos) it = configuration_.failures.find("engine" + call.substr(dot));
    }
    if (it == configuration_.failures.end() || it->second == 0) return false;
    if (it->second > 0) --it->second;
    return true;
}

const ScriptedDevice* ScriptedAudioCaptureBackend::findLocked(AudioDeviceID device) const {
    for (const auto& candidate : configuration_.devices) {
        if (candidate.id == device) return &candidate;
    }
    return nullptr;
}

std::optional<std::vector<AudioDeviceID>> ScriptedAudioCaptureBackend::devices() {
    if (called("devices")) return std::nullopt;
    std::lock_guard lock(mutex_);
    std::vector<AudioDeviceID> ids;
    for (const auto& device : configuration_.devices) ids.push_back(device.id);
    return ids;
}

std::optional<AudioDeviceID> ScriptedAudioCaptureBackend::defaultInputDevice() {
    if (called("defaultInputDevice")) return std::nullopt;
    std::lock_guard lock(mutex_);
    return configuration_.defaultInput;
}

std::optional<std::string> ScriptedAudioCaptureBackend::deviceName(AudioDeviceID device) {
    if (called("deviceName", std::to_string(device))) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto* found = findLocked(device);
    return found ? found->name : std::nullopt;
}

std::optional<std::string> ScriptedAudioCaptureBackend::deviceUID(AudioDeviceID device) {
    if (called("deviceUID", std::to_string(device))) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto* found = findLocked(device);
    return found ? found->uid : std::nullopt;
}

std::optional<std::uint32_t> ScriptedAudioCaptureBackend::transportType(AudioDeviceID device) {
    if (called("transportType", std::to_string(device))) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto* found = findLocked(device);
    return found ? found->transport : std::nullopt;
}

std::optional<std::uint32_t> ScriptedAudioCaptureBackend::inputChannelCount(AudioDeviceID device) {
    if (called("inputChannelCount", std::to_string(device))) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto* found = findLocked(device);
    if (!found) return std::nullopt;
    return found->inputChannels;
}

std::optional<std::vector<AudioDeviceID>> ScriptedAudioCaptureBackend::activeSubDevices(AudioDeviceID device) {
    if (called("activeSubDevices", std::to_string(device))) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto* found = findLocked(device);
    return found ? found->subDevices : std::nullopt;
}

AudioCaptureBackend::ListenerID ScriptedAudioCaptureBackend::addDefaultInputListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    const ListenerID id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void ScriptedAudioCaptureBackend::removeDefaultInputListener(ListenerID id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

AudioAuthorizationStatus ScriptedAudioCaptureBackend::authorizationStatus() {
    std::lock_guard lock(mutex_);
    return configuration_.authorization;
}

std::shared_ptr<AudioEngine> ScriptedAudioCaptureBackend::makeEngine() {
    std::lock_guard lock(mutex_);
    auto engine = std::make_shared<Engine>(weak_from_this(), "engine" + std::to_string(nextEngine_++));
    journal_.push_back("makeEngine");
    std::erase_if(engines_, [](const auto& weak) { return weak.expired(); });
    engines_.push_back(engine);
    return engine;
}

void ScriptedAudioCaptureBackend::setDefaultInputDevice(AudioDeviceID device) {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        configuration_.defaultInput = device;
        for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) listener();
}

void ScriptedAudioCaptureBackend::setAuthorizationStatus(AudioAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    configuration_.authorization = status;
}

void ScriptedAudioCaptureBackend::setFailure(const std::string& call, int times) {
    std::lock_guard lock(mutex_);
    configuration_.failures[call] = times;
}

void ScriptedAudioCaptureBackend::setBuffersOnStart(std::size_t count) {
    std::lock_guard lock(mutex_);
    configuration_.buffersOnStart = count;
}

void ScriptedAudioCaptureBackend::setBuffersPerEngine(std::optional<std::size_t> count) {
    std::lock_guard lock(mutex_);
    configuration_.buffersPerEngine = count;
}

void ScriptedAudioCaptureBackend::setSignal(AudioDeviceID device, const ScriptedSignal& signal) {
    std::lock_guard lock(mutex_);
    for (auto& candidate : configuration_.devices) {
        if (candidate.id == device) candidate.signal = signal;
    }
}

int ScriptedAudioCaptureBackend::engineCount() const {
    std::lock_guard lock(mutex_);
    return nextEngine_ - 1;
}

void ScriptedAudioCaptureBackend::postConfigurationChange(bool stopEngines) {
    std::vector<std::shared_ptr<Engine>> engines;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : engines_) {
            if (auto engine = weak.lock()) engines.push_back(std::move(engine));
        }
    }
    for (const auto& engine : engines) engine->fireConfigurationChange(stopEngines);
}

std::size_t ScriptedAudioCaptureBackend::deliver(std::size_t count, std::uint64_t hostTimeNanoseconds) {
    std::vector<std::shared_ptr<Engine>> engines;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : engines_) {
            if (auto engine = weak.lock()) engines.push_back(std::move(engine));
        }
    }
    std::size_t delivered = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (const auto& engine : engines) delivered += engine->deliverOne(hostTimeNanoseconds) ? 1 : 0;
    }
    return delivered;
}

std::vector<std::string> ScriptedAudioCaptureBackend::journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

}  // namespace platform
