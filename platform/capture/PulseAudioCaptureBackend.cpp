#include "platform/capture/PulseAudioCaptureBackend.hpp"

#include "base/SerialQueue.hpp"
#include "platform/capture/LibPulse.hpp"
#include "platform/capture/PlatformException.hpp"
#include "platform/loader/SharedLibrary.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

const LibPulse& libPulse() {
    static const LibPulse table = [] {
        const auto library = SharedLibrary::open({"libpulse.so.0"});
#define TOLVANE_PULSE_SYMBOL(function) .function = library.symbol<decltype(::function)>(#function)
        return LibPulse{
            TOLVANE_PULSE_SYMBOL(pa_threaded_mainloop_new),
            TOLVANE_PULSE_SYMBOL(pa_threaded_mainloop_free),
            TOLVANE_PULSE_SYMBOL(pa_threaded_mainloop_start),
            TOLVANE_PULSE_SYMBOL(pa_threaded_mainloop_stop),
            TOLVANE_PULSE_SYMBOL(pa_threaded_mainloop_lock),
            TOLVANE_PULSE_SYMBOL(pa_threaded_mainloop_unlock),
            TOLVANE_PULSE_SYMBOL(pa_threaded_mainloop_wait),
            TOLVANE_PULSE_SYMBOL(pa_threaded_mainloop_signal),
            TOLVANE_PULSE_SYMBOL(pa_threaded_mainloop_get_api),
            TOLVANE_PULSE_SYMBOL(pa_context_new),
            TOLVANE_PULSE_SYMBOL(pa_context_unref),
            TOLVANE_PULSE_SYMBOL(pa_context_connect),
            TOLVANE_PULSE_SYMBOL(pa_context_disconnect),
            TOLVANE_PULSE_SYMBOL(pa_context_get_state),
            TOLVANE_PULSE_SYMBOL(pa_context_set_state_callback),
            TOLVANE_PULSE_SYMBOL(pa_context_set_subscribe_callback),
            TOLVANE_PULSE_SYMBOL(pa_context_subscribe),
            TOLVANE_PULSE_SYMBOL(pa_context_get_server_info),
            TOLVANE_PULSE_SYMBOL(pa_context_get_source_info_list),
            TOLVANE_PULSE_SYMBOL(pa_operation_get_state),
            TOLVANE_PULSE_SYMBOL(pa_operation_unref),
            TOLVANE_PULSE_SYMBOL(pa_proplist_gets),
            TOLVANE_PULSE_SYMBOL(pa_context_errno),
            TOLVANE_PULSE_SYMBOL(pa_strerror),
            TOLVANE_PULSE_SYMBOL(pa_stream_new),
            TOLVANE_PULSE_SYMBOL(pa_stream_unref),
            TOLVANE_PULSE_SYMBOL(pa_stream_connect_record),
            TOLVANE_PULSE_SYMBOL(pa_stream_disconnect),
            TOLVANE_PULSE_SYMBOL(pa_stream_peek),
            TOLVANE_PULSE_SYMBOL(pa_stream_drop),
            TOLVANE_PULSE_SYMBOL(pa_stream_get_state),
            TOLVANE_PULSE_SYMBOL(pa_stream_is_suspended),
            TOLVANE_PULSE_SYMBOL(pa_stream_set_state_callback),
            TOLVANE_PULSE_SYMBOL(pa_stream_set_read_callback),
            TOLVANE_PULSE_SYMBOL(pa_stream_set_moved_callback),
            TOLVANE_PULSE_SYMBOL(pa_stream_set_suspended_callback),
        };
#undef TOLVANE_PULSE_SYMBOL
    }();
    return table;
}

namespace {

// One capture source as the server lists it.
struct PulseSource {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::uint32_t channels = 0;
    std::uint32_t transport = 0;
    std::string driver;  // "module-echo-cancel.c" for an echo-cancelled source
};

std::uint32_t pulseTransportOf(const LibPulse& pulse, const pa_proplist* properties) {
    const char* bus = properties ? pulse.pa_proplist_gets(properties, "device.bus") : nullptr;
    const char* formFactor = properties ? pulse.pa_proplist_gets(properties, "device.form_factor") : nullptr;
    const std::string_view busText = bus ? bus : "";
    if (busText == "usb") return AudioTransport::usb;
    if (busText == "bluetooth") return AudioTransport::bluetooth;
    if ((formFactor && std::string_view(formFactor) == "internal") || busText == "pci") return AudioTransport::builtIn;
    return AudioTransport::virtual_;
}

class PulseAudioCaptureBackend final : public AudioCaptureBackend,
                                       public std::enable_shared_from_this<PulseAudioCaptureBackend> {
public:
    PulseAudioCaptureBackend(const LibPulse& pulse, pa_threaded_mainloop* loop, pa_context* context)
        : pulse_(pulse), loop_(loop), context_(context) {
        pulse_.pa_threaded_mainloop_lock(loop_);
        pulse_.pa_context_set_subscribe_callback(context_, &PulseAudioCaptureBackend::onEvent, this);
        if (auto* operation = pulse_.pa_context_subscribe(
                context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER), nullptr, nullptr)) {
            pulse_.pa_operation_unref(operation);
        }
        pulse_.pa_threaded_mainloop_unlock(loop_);
    }

    ~PulseAudioCaptureBackend() override {
        pulse_.pa_threaded_mainloop_lock(loop_);
        pulse_.pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pulse_.pa_context_disconnect(context_);
        pulse_.pa_context_unref(context_);
        pulse_.pa_threaded_mainloop_unlock(loop_);
        pulse_.pa_threaded_mainloop_stop(loop_);
        pulse_.pa_threaded_mainloop_free(loop_);
    }

    [[nodiscard]] std::string name() const override { return "pulse"; }

    std::optional<std::vector<AudioDeviceID>> devices() override {
        const auto sources = readSources();
        if (!sources) return std::nullopt;
        std::vector<AudioDeviceID> ids;
        for (const auto& source : *sources) ids.push_back(idOf(source.index));
        return ids;
    }

    std::optional<AudioDeviceID> defaultInputDevice() override {
        const auto name = defaultSourceName();
        if (!name) return std::nullopt;
        const auto sources = readSources();
        if (!sources) return std::nullopt;
        for (const auto& source : *sources) {
            if (source.name == *name) return idOf(source.index);
        }
        return AudioDeviceID{0};
    }

    std::optional<std::string> deviceName(AudioDeviceID device) override {
        const auto source = find(device);
        return source ? std::optional(source->description) : std::nullopt;
    }
    std::optional<std::string> deviceUID(AudioDeviceID device) override {
        const auto source = find(device);
        return source ? std::optional(source->name) : std::nullopt;
    }
    std::optional<std::uint32_t> transportType(AudioDeviceID device) override {
        const auto source = find(device);
        return source ? std::optional(source->transport) : std::nullopt;
    }
    std::optional<std::uint32_t> inputChannelCount(AudioDeviceID device) override {
        const auto source = find(device);
        return source ? std::optional(source->channels) : std::nullopt;
    }
    std::optional<std::vector<AudioDeviceID>> activeSubDevices(AudioDeviceID) override { return std::nullopt; }

    ListenerID addDefaultInputListener(std::function<void()> listener) override {
        std::lock_guard lock(listenersMutex_);
        const ListenerID id = nextListener_++;
        listeners_[id] = std::move(listener);
        return id;
    }
    void removeDefaultInputListener(ListenerID id) override {
        std::lock_guard lock(listenersMutex_);
        listeners_.erase(id);
    }

    AudioAuthorizationStatus authorizationStatus() override { return AudioAuthorizationStatus::authorized; }
    std::shared_ptr<AudioEngine> makeEngine() override;

    // The source an engine records from: `device` when given, else the
    // default source; absent when there is none.
    std::optional<PulseSource> resolveSource(std::optional<AudioDeviceID> device) {
        if (device) return find(*device);
        const auto name = defaultSourceName();
        const auto sources = readSources();
        if (!name || !sources) return std::nullopt;
        for (const auto& source : *sources) {
            if (source.name == *name) return source;
        }
        return std::nullopt;
    }
    [[nodiscard]] std::optional<AudioDeviceID> defaultDevice() { return defaultInputDevice(); }

    const LibPulse& pulse() const { return pulse_; }
    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

private:
public:
    // Device identifiers are source indexes plus one, since 0 means none.
    static AudioDeviceID idOf(std::uint32_t index) { return index + 1; }

private:
    std::optional<PulseSource> find(AudioDeviceID device) {
        const auto sources = readSources();
        if (!sources || device == 0) return std::nullopt;
        for (const auto& source : *sources) {
            if (idOf(source.index) == device) return source;
        }
        return std::nullopt;
    }

    // Runs one operation to its end under the loop's lock; false when it failed.
    bool await(pa_operation* operation) {
        if (!operation) return false;
        while (pulse_.pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pulse_.pa_threaded_mainloop_wait(loop_);
        const bool done = pulse_.pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pulse_.pa_operation_unref(operation);
        return done;
    }

    struct SourceRead {
        PulseAudioCaptureBackend* self;
        std::vector<PulseSource> sources;
        bool failed = false;
    };

    std::optional<std::vector<PulseSource>> readSources() {
        SourceRead read{this, {}};
        pulse_.pa_threaded_mainloop_lock(loop_);
        const bool done = await(pulse_.pa_context_get_source_info_list(
            context_,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto* read = static_cast<SourceRead*>(data);
                if (eol < 0) read->failed = true;
                if (eol != 0 || !info) {
                    read->self->pulse_.pa_threaded_mainloop_signal(read->self->loop_, 0);
                    return;
                }
                if (info->monitor_of_sink != PA_INVALID_INDEX) return;  // monitors are not microphones
                PulseSource source;
                source.index = info->index;
                source.name = info->name ? info->name : "";
                source.description = info->description ? info->description : "";
                source.channels = info->sample_spec.channels;
                source.transport = pulseTransportOf(read->self->pulse_, info->proplist);
                source.driver = info->driver ? info->driver : "";
                read->sources.push_back(std::move(source));
            },
            &read));
        pulse_.pa_threaded_mainloop_unlock(loop_);
        if (!done || read.failed) return std::nullopt;
        return read.sources;
    }

    struct ServerRead {
        PulseAudioCaptureBackend* self;
        std::optional<std::string> defaultSource;
    };

    std::optional<std::string> defaultSourceName() {
        ServerRead read{this, std::nullopt};
        pulse_.pa_threaded_mainloop_lock(loop_);
        const bool done = await(pulse_.pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* read = static_cast<ServerRead*>(data);
                if (info) read->defaultSource = info->default_source_name ? info->default_source_name : "";
                read->self->pulse_.pa_threaded_mainloop_signal(read->self->loop_, 0);
            },
            &read));
        pulse_.pa_threaded_mainloop_unlock(loop_);
        if (!done) return std::nullopt;
        return read.defaultSource;
    }

    // A server change (the default source among them): the listeners run on
    // their own queue, since they may call back into this backend.
    static void onEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* data) {
        auto* self = static_cast<PulseAudioCaptureBackend*>(data);
        self->notifications_.async([self] {
            std::vector<std::function<void()>> listeners;
            {
                std::lock_guard lock(self->listenersMutex_);
                for (const auto& [id, listener] : self->listeners_) listeners.push_back(listener);
            }
            for (const auto& listener : listeners) listener();
        });
    }

    const LibPulse& pulse_;
    pa_threaded_mainloop* loop_;
    pa_context* context_;
    std::mutex listenersMutex_;  // guards the two members below
    std::map<ListenerID, std::function<void()>> listeners_;
    ListenerID nextListener_ = 1;
    // Declared last: destroyed first, so no notification runs on a backend
    // that is going away.
    tolvane::SerialQueue notifications_{"com.tolvane.pulse-capture.notifications", tolvane::QualityOfService::utility};
};

// Hands the buffers of a record stream and its configuration changes to the
// tap and the handler on a thread of its own (the engine's render thread):
// the mainloop thread holds the loop's lock in its callbacks, and a tap may
// call back into the backend. The thread holds only this pump, never the
// engine, so the engine can go away on any thread.
class PulseRenderPump {
public:
    using TapBlock = AudioEngine::TapBlock;

    PulseRenderPump() : thread_([this](std::stop_token stop) { run(stop); }) {}
    ~PulseRenderPump() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.request_stop();
        thread_.join();
    }
    PulseRenderPump(const PulseRenderPump&) = delete;
    PulseRenderPump& operator=(const PulseRenderPump&) = delete;

    void setTap(std::shared_ptr<TapBlock> tap) {
        std::lock_guard lock(mutex_);
        tap_ = std::move(tap);
    }
    void setConfigurationChangeHandler(std::shared_ptr<std::function<void()>> handler) {
        std::lock_guard lock(mutex_);
        configurationChange_ = std::move(handler);
    }
    void pushBuffer(PcmBuffer buffer, AudioTime time) {
        {
            std::lock_guard lock(mutex_);
            if (items_.size() >= maximumQueuedItems) return;  // a stuck tap drops audio, never memory
            items_.push_back(Item{std::move(buffer), time});
        }
        changed_.notify_one();
    }
    void pushConfigurationChange() {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(Item{std::nullopt, {}});
        }
        changed_.notify_one();
    }
    // Drops the buffers not yet delivered (a stopped stream delivers nothing more).
    void clearBuffers() {
        std::lock_guard lock(mutex_);
        std::erase_if(items_, [](const Item& item) { return item.buffer.has_value(); });
    }

private:
    static constexpr std::size_t maximumQueuedItems = 256;
    struct Item {
        std::optional<PcmBuffer> buffer;  // none: a configuration change
        AudioTime time;
    };

    void run(std::stop_token stop) {
        for (;;) {
            Item item;
            std::shared_ptr<TapBlock> tap;
            std::shared_ptr<std::function<void()>> handler;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !items_.empty(); });
                if (stopping_ || stop.stop_requested()) return;
                item = std::move(items_.front());
                items_.pop_front();
                tap = tap_;
                handler = configurationChange_;
            }
            if (item.buffer) {
                if (tap && *tap) (*tap)(*item.buffer, item.time);
            } else if (handler && *handler) {
                (*handler)();
            }
        }
    }

    std::mutex mutex_;  // guards the members below; the tap and the handler run without it
    std::condition_variable changed_;
    std::deque<Item> items_;
    std::shared_ptr<TapBlock> tap_;
    std::shared_ptr<std::function<void()>> configurationChange_;
    bool stopping_ = false;
    std::jthread thread_;  // last: started after the members it uses
};

// The sentence of a source that is not echo-cancelled when voice processing is asked for.
constexpr std::string_view pulseVoiceProcessingUnavailable =
    "Voice processing needs an echo-cancelled source (module-echo-cancel); the chosen source is not one.";

// One engine: a float32 record stream at 48 kHz on the chosen or default
// source, cut into buffers of the tap's size (non-interleaved).
class PulseAudioRecordEngine final : public AudioEngine {
public:
    static constexpr double sampleRate = 48'000;

    explicit PulseAudioRecordEngine(std::shared_ptr<PulseAudioCaptureBackend> backend)
        : backend_(std::move(backend)), pulse_(backend_->pulse()), pump_(std::make_shared<PulseRenderPump>()) {}

    ~PulseAudioRecordEngine() override { closeStream(); }

    [[nodiscard]] std::vector<std::string> attachedNodes() const override { return {"input"}; }
    [[nodiscard]] bool hasInputNode() const override { return true; }
    AudioFormat inputFormat() override { return outputFormat(); }
    AudioFormat outputFormat() override {
        const auto source = backend_->resolveSource(selected());
        if (!source || source->channels == 0) return AudioFormat{AudioCommonFormat::pcmFormatFloat32, 0, 0, false};
        return AudioFormat{AudioCommonFormat::pcmFormatFloat32, sampleRate, source->channels, false};
    }
    void setVoiceProcessingEnabled(bool enabled) override {
        if (enabled) {
            const auto source = backend_->resolveSource(selected());
            if (!source || source->driver.find("module-echo-cancel") == std::string::npos) {
                throw PlatformException("setVoiceProcessingEnabled", -1, std::string(pulseVoiceProcessingUnavailable));
            }
        }
        std::lock_guard lock(mutex_);
        voiceProcessing_ = enabled;
    }
    [[nodiscard]] bool isVoiceProcessingEnabled() const override {
        std::lock_guard lock(mutex_);
        return voiceProcessing_;
    }
    // The echo-cancel module has no ducking or gain settings to change here.
    void setVoiceProcessingMinimumDucking() override {}
    void setVoiceProcessingAGCEnabled(bool) override {}

    void installTap(std::uint32_t bufferSize, std::optional<AudioFormat>, TapBlock block) override {
        {
            std::lock_guard lock(mutex_);
            tapSize_ = bufferSize == 0 ? 4096 : bufferSize;
        }
        pump_->setTap(std::make_shared<TapBlock>(std::move(block)));
    }
    void removeTap() override { pump_->setTap(nullptr); }
    void prepare() override {}

    void start() override {
        const auto source = backend_->resolveSource(selected());
        if (!source || source->channels == 0) {
            throw PlatformException("start", -1, std::string(noMicrophoneInputDeviceDescription));
        }
        closeStream();
        std::uint32_t tapSize = 0;
        {
            std::lock_guard lock(mutex_);
            tapSize = tapSize_ == 0 ? 4096 : tapSize_;
            channels_ = std::min<std::uint32_t>(source->channels, PA_CHANNELS_MAX);
            pending_.clear();
            stopping_ = false;
        }
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(sampleRate), static_cast<std::uint8_t>(channels_)};
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = tapSize * channels_ * static_cast<std::uint32_t>(sizeof(float));

        auto* loop = backend_->loop();
        pulse_.pa_threaded_mainloop_lock(loop);
        stream_ = pulse_.pa_stream_new(backend_->context(), "tolvane-cli microphone", &spec, nullptr);
        bool ready = false;
        std::string failure;
        if (!stream_) {
            failure = pulse_.pa_strerror(pulse_.pa_context_errno(backend_->context()));
        } else {
            pulse_.pa_stream_set_state_callback(stream_, &PulseAudioRecordEngine::onState, this);
            pulse_.pa_stream_set_read_callback(stream_, &PulseAudioRecordEngine::onRead, this);
            pulse_.pa_stream_set_moved_callback(stream_, &PulseAudioRecordEngine::onMoved, this);
            pulse_.pa_stream_set_suspended_callback(stream_, &PulseAudioRecordEngine::onSuspended, this);
            if (pulse_.pa_stream_connect_record(stream_, source->name.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
                failure = pulse_.pa_strerror(pulse_.pa_context_errno(backend_->context()));
            } else {
                for (;;) {
                    const pa_stream_state_t state = pulse_.pa_stream_get_state(stream_);
                    if (state == PA_STREAM_READY) {
                        ready = true;
                        break;
                    }
                    if (!PA_STREAM_IS_GOOD(state)) {
                        failure = pulse_.pa_strerror(pulse_.pa_context_errno(backend_->context()));
                        break;
                    }
                    pulse_.pa_threaded_mainloop_wait(loop);
                }
            }
        }
        if (ready) {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        pulse_.pa_threaded_mainloop_unlock(loop);
        if (!ready) {
            closeStream();
            throw PlatformException("start", -1, "The PulseAudio record stream could not start: " + failure);
        }
    }
    void pause() override { stop(); }
    void stop() override { closeStream(); }
    void reset() override {}
    [[nodiscard]] bool isRunning() const override {
        std::lock_guard lock(mutex_);
        return running_;
    }
    void setConfigurationChangeHandler(std::function<void()> handler) override {
        pump_->setConfigurationChangeHandler(std::make_shared<std::function<void()>>(std::move(handler)));
    }
    std::int32_t setInputDevice(AudioDeviceID device) override {
        if (!backend_->resolveSource(device)) return audioStatusParameterError;
        std::lock_guard lock(mutex_);
        selected_ = device;
        return audioStatusOK;
    }
    std::optional<AudioDeviceID> currentInputDevice() override {
        if (auto device = selected()) return device;
        return backend_->defaultDevice();
    }

private:
    [[nodiscard]] std::optional<AudioDeviceID> selected() const {
        std::lock_guard lock(mutex_);
        return selected_;
    }

    void closeStream() {
        auto* loop = backend_->loop();
        pulse_.pa_threaded_mainloop_lock(loop);
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            running_ = false;
        }
        if (stream_) {
            pulse_.pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pulse_.pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pulse_.pa_stream_set_moved_callback(stream_, nullptr, nullptr);
            pulse_.pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pulse_.pa_stream_get_state(stream_))) pulse_.pa_stream_disconnect(stream_);
            pulse_.pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        pulse_.pa_threaded_mainloop_unlock(loop);
        pump_->clearBuffers();
    }

    // Mainloop callbacks: they run with the loop's lock held.
    static void onState(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseAudioRecordEngine*>(data);
        const pa_stream_state_t state = self->pulse_.pa_stream_get_state(stream);
        if (!PA_STREAM_IS_GOOD(state)) {
            bool wasRunning = false;
            {
                std::lock_guard lock(self->mutex_);
                wasRunning = self->running_ && !self->stopping_;
                self->running_ = false;
            }
            if (wasRunning) self->pump_->pushConfigurationChange();  // the stream failed under a running engine
        }
        self->pulse_.pa_threaded_mainloop_signal(self->backend_->loop(), 0);
    }
    static void onMoved(pa_stream*, void* data) {
        static_cast<PulseAudioRecordEngine*>(data)->pump_->pushConfigurationChange();
    }
    static void onSuspended(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseAudioRecordEngine*>(data);
        if (self->pulse_.pa_stream_is_suspended(stream) == 1) self->pump_->pushConfigurationChange();
    }
    static void onRead(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<PulseAudioRecordEngine*>(data);
        for (;;) {
            const void* bytes = nullptr;
            std::size_t length = 0;
            if (self->pulse_.pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) return;
            if (bytes) self->append(static_cast<const float*>(bytes), length / sizeof(float));
            self->pulse_.pa_stream_drop(stream);
        }
    }

    // Collects interleaved samples and hands out whole buffers of the tap's size.
    void append(const float* samples, std::size_t count) {
        std::uint32_t channels = 0;
        std::uint32_t tapSize = 0;
        {
            std::lock_guard lock(mutex_);
            channels = channels_;
            tapSize = tapSize_ == 0 ? 4096 : tapSize_;
        }
        if (channels == 0) return;
        pending_.insert(pending_.end(), samples, samples + count);
        const std::size_t block = static_cast<std::size_t>(tapSize) * channels;
        std::size_t offset = 0;
        while (pending_.size() - offset >= block) {
            const AudioFormat format{AudioCommonFormat::pcmFormatFloat32, sampleRate, channels, false};
            auto buffer = PcmBuffer::make(format, tapSize);
            if (!buffer) break;
            buffer->setFrameLength(tapSize);
            for (std::uint32_t c = 0; c < channels; ++c) {
                float* out = buffer->floatChannelData(c);
                for (std::uint32_t i = 0; i < tapSize; ++i) out[i] = pending_[offset + std::size_t(i) * channels + c];
            }
            offset += block;
            pump_->pushBuffer(std::move(*buffer), AudioTime{monotonicNanoseconds(), true});
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    static std::uint64_t monotonicNanoseconds() {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    }

    const std::shared_ptr<PulseAudioCaptureBackend> backend_;
    const LibPulse& pulse_;
    const std::shared_ptr<PulseRenderPump> pump_;
    pa_stream* stream_ = nullptr;     // under the loop's lock
    std::vector<float> pending_;      // on the mainloop thread (under the loop's lock)
    mutable std::mutex mutex_;        // guards the members below
    std::optional<AudioDeviceID> selected_;
    bool voiceProcessing_ = false;
    bool running_ = false;
    bool stopping_ = false;
    std::uint32_t tapSize_ = 0;
    std::uint32_t channels_ = 0;
};

std::shared_ptr<AudioEngine> PulseAudioCaptureBackend::makeEngine() {
    return std::make_shared<PulseAudioRecordEngine>(shared_from_this());
}

}  // namespace

std::shared_ptr<AudioCaptureBackend> makePulseAudioCaptureBackend(std::chrono::milliseconds timeout) {
    const LibPulse* pulse = nullptr;
    try {
        pulse = &libPulse();
    } catch (const SharedLibraryError&) {
        return nullptr;
    }
    pa_threaded_mainloop* loop = pulse->pa_threaded_mainloop_new();
    if (!loop) return nullptr;
    pa_context* context = pulse->pa_context_new(pulse->pa_threaded_mainloop_get_api(loop), "tolvane-cli");
    if (!context || pulse->pa_threaded_mainloop_start(loop) < 0) {
        if (context) pulse->pa_context_unref(context);
        pulse->pa_threaded_mainloop_free(loop);
        return nullptr;
    }
    pulse->pa_threaded_mainloop_lock(loop);
    const bool started = pulse->pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    pulse->pa_threaded_mainloop_unlock(loop);
    // The connection is watched by polling its state, so that the wait ends
    // on time whatever the server does.
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (started) {
        pulse->pa_threaded_mainloop_lock(loop);
        const pa_context_state_t state = pulse->pa_context_get_state(context);
        pulse->pa_threaded_mainloop_unlock(loop);
        if (state == PA_CONTEXT_READY) {
            ready = true;
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ready) {
        pulse->pa_threaded_mainloop_lock(loop);
        pulse->pa_context_disconnect(context);
        pulse->pa_context_unref(context);
        pulse->pa_threaded_mainloop_unlock(loop);
        pulse->pa_threaded_mainloop_stop(loop);
        pulse->pa_threaded_mainloop_free(loop);
        return nullptr;
    }
    return std::make_shared<PulseAudioCaptureBackend>(*pulse, loop, context);
}

}  // namespace platform
