#include "platform/capture/PulseAudioCaptureBackend.hpp"

#include "base/SerialQueue.hpp"
#include "platform/capture/LibPulse.hpp"
#include "platform/capture/PlatformException.hpp"
#include "platform/loader/SharedLibrary.hpp"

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

// The engine until record streams arrive: it never claims a capture it
// cannot do.
class PulseAudioPendingEngine final : public AudioEngine {
public:
    [[nodiscard]] std::vector<std::string> attachedNodes() const override { return {"input"}; }
    [[nodiscard]] bool hasInputNode() const override { return true; }
    AudioFormat inputFormat() override { return AudioFormat{AudioCommonFormat::pcmFormatFloat32, 0, 0, false}; }
    AudioFormat outputFormat() override { return inputFormat(); }
    void setVoiceProcessingEnabled(bool) override {}
    [[nodiscard]] bool isVoiceProcessingEnabled() const override { return false; }
    void installTap(std::uint32_t, std::optional<AudioFormat>, TapBlock) override {}
    void removeTap() override {}
    void prepare() override {}
    void start() override {
        throw PlatformException("start", -1, "Recording from the PulseAudio server is not supported yet.");
    }
    void pause() override {}
    void stop() override {}
    void reset() override {}
    [[nodiscard]] bool isRunning() const override { return false; }
    void setConfigurationChangeHandler(std::function<void()>) override {}
    std::int32_t setInputDevice(AudioDeviceID device) override {
        selected_ = device;
        return audioStatusOK;
    }
    std::optional<AudioDeviceID> currentInputDevice() override { return selected_; }

private:
    std::optional<AudioDeviceID> selected_;
};

class PulseAudioCaptureBackend final : public AudioCaptureBackend {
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
    std::shared_ptr<AudioEngine> makeEngine() override { return std::make_shared<PulseAudioPendingEngine>(); }

private:
    // Device identifiers are source indexes plus one, since 0 means none.
    static AudioDeviceID idOf(std::uint32_t index) { return index + 1; }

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
