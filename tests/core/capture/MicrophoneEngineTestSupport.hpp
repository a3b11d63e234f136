#pragma once
// The shared fixture of the microphone engine tests: a scripted capture
// backend with one USB microphone (device 1, a 48 kHz mono sine) and a
// Bluetooth headset (device 2), a manual clock, and the diagnostics log read
// back as messages without their time stamp and process fields.

#include "base/Clock.hpp"
#include "base/Error.hpp"
#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "core/capture/MicrophoneEnginePlatform.hpp"
#include "platform/capture/ScriptedAudioCaptureBackend.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::testing {

class MicrophoneEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = state_.root() / "diag" / "audio.log";
        state_.setEnv(std::string(AudioCaptureDiagnostics::logPathVariable), log_.string());
        platform::ScriptedAudioCaptureConfiguration configuration;
        platform::ScriptedDevice usb;
        usb.id = 1;
        usb.uid = "usb-mic";
        usb.name = "Desk";
        usb.transport = platform::AudioTransport::usb;
        platform::ScriptedDevice headset;
        headset.id = 2;
        headset.uid = "bt-headset";
        headset.name = "Headset";
        headset.transport = platform::AudioTransport::bluetooth;
        configuration.devices = {usb, headset};
        configuration.defaultInput = 1;
        configuration.buffersOnStart = 1;
        backend_ = std::make_shared<platform::ScriptedAudioCaptureBackend>(configuration);
        platform::setAudioCaptureBackend(backend_);
    }
    void TearDown() override {
        AudioCaptureDiagnostics::waitForPendingAppends();
        platform::setAudioCaptureBackend(nullptr);
    }

    // Every diagnostics message so far, without time stamp and process fields.
    std::vector<std::string> messages() const {
        AudioCaptureDiagnostics::waitForPendingAppends();
        std::ifstream file(log_);
        std::vector<std::string> result;
        for (std::string line; std::getline(file, line);) {
            const auto space = line.find(' ');
            std::string message = space == std::string::npos ? line : line.substr(space + 1);
            if (const auto process = message.find(" process_id="); process != std::string::npos) message.resize(process);
            result.push_back(message);
        }
        return result;
    }
    std::vector<std::string> messagesStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (auto& message : messages()) {
            if (message.starts_with(prefix)) found.push_back(message);
        }
        return found;
    }
    std::size_t journalCount(const std::string& entry) const {
        const auto journal = backend_->journal();
        return static_cast<std::size_t>(std::ranges::count(journal, entry));
    }

    TempState state_;
    std::filesystem::path log_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'000'000'000);
    std::shared_ptr<platform::ScriptedAudioCaptureBackend> backend_;
};

// A buffer of `frames` frames whose samples are `value(channel, frame)`.
inline platform::PcmBuffer makeTestBuffer(double sampleRate, std::uint32_t channels, std::uint32_t frames,
                                          const std::function<float(std::uint32_t, std::uint32_t)>& value) {
    auto buffer = *platform::PcmBuffer::make(
        platform::AudioFormat{platform::AudioCommonFormat::pcmFormatFloat32, sampleRate, channels, false}, frames);
    buffer.setFrameLength(frames);
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) buffer.floatChannelData(c)[i] = value(c, i);
    }
    return buffer;
}

// An engine platform driven by the test: starts hand the tap `buffersOnStart`
// copies of `startBuffer` before they return, `deliver` feeds the tap on the
// calling thread, starts can be made to fail, a stop can be held at a gate,
// and `killEngine` reports an engine that died for good.
class ScriptedMicrophonePlatform final : public MicrophoneEnginePlatform {
public:
    explicit ScriptedMicrophonePlatform(platform::PcmBuffer startBuffer) : startBuffer_(std::move(startBuffer)) {}

    bool isEngineRunning() override {
        std::lock_guard lock(mutex_);
        return running_;
    }
    std::optional<platform::AudioFormat> inputFormat() override {
        std::lock_guard lock(mutex_);
        if (!running_) return std::nullopt;
        return startBuffer_.format();
    }
    void configureAndStart(bool vpioEnabled, std::uint32_t, MicrophoneTapHandler tapHandler) override {
        int buffers = 0;
        platform::PcmBuffer first = startBuffer_;
        {
            std::lock_guard lock(mutex_);
            ++starts_;
            if (failingStarts_ > 0) {
                --failingStarts_;
                running_ = false;
                throw GenericError("ScriptedMicrophonePlatformError", "startFailed", "The scripted engine did not start.");
            }
            running_ = true;
            vpio_ = vpioEnabled;
            tap_ = std::make_shared<MicrophoneTapHandler>(std::move(tapHandler));
            buffers = buffersOnStart_;
        }
        for (int i = 0; i < buffers; ++i) deliver(first);
    }
    void stopEngine() override {
        {
            std::unique_lock lock(mutex_);
            ++stops_;
            running_ = false;
            tap_.reset();
            if (holdStops_) {
                ++heldStops_;
                changed_.notify_all();
                changed_.wait(lock, [&] { return !holdStops_; });
            }
        }
    }
    void setUnexpectedStopHandler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        unexpectedStop_ = std::move(handler);
    }

    void deliver(const platform::PcmBuffer& buffer) {
        std::shared_ptr<MicrophoneTapHandler> tap;
        {
            std::lock_guard lock(mutex_);
            if (!running_) return;
            tap = tap_;
        }
        if (tap && *tap) (*tap)(buffer, platform::AudioTime{});
    }
    void setBuffersOnStart(int count) {
        std::lock_guard lock(mutex_);
        buffersOnStart_ = count;
    }
    void setStartBuffer(platform::PcmBuffer buffer) {
        std::lock_guard lock(mutex_);
        startBuffer_ = std::move(buffer);
    }
    void failStarts(int count) {
        std::lock_guard lock(mutex_);
        failingStarts_ = count;
    }
    void holdStops(bool hold) {
        {
            std::lock_guard lock(mutex_);
            holdStops_ = hold;
        }
        changed_.notify_all();
    }
    // Waits until a stop is held at the gate.
    void waitForHeldStop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return heldStops_ > 0; });
    }
    void killEngine() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            tap_.reset();
            handler = unexpectedStop_;
        }
        if (handler) handler();
    }
    int starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    platform::PcmBuffer startBuffer_;
    std::shared_ptr<MicrophoneTapHandler> tap_;
    std::function<void()> unexpectedStop_;
    bool running_ = false;
    bool vpio_ = false;
    bool holdStops_ = false;
    int heldStops_ = 0;
    int buffersOnStart_ = 1;
    int failingStarts_ = 0;
    int starts_ = 0;
    int stops_ = 0;
};

}  // namespace tolvane::testing
