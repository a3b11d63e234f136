#pragma once
// The shared fixture of the microphone engine tests: a scripted capture
// backend with one USB microphone (device 1, a 48 kHz mono sine) and a
// Bluetooth headset (device 2), a manual clock, and the diagnostics log read
// back as messages without their time stamp and process fields.

#include "base/Clock.hpp"
#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "platform/capture/ScriptedAudioCaptureBackend.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

}  // namespace tolvane::testing
