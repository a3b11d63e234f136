#include "platform/capture/AudioCapture.hpp"
#include "platform/capture/PulseAudioCaptureBackend.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using tolvane::testing::TempState;

std::optional<std::filesystem::path> pulseTestProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// A private PulseAudio daemon with a null sink (whose monitor is a source) and
// a sine source, reached through PULSE_SERVER.
class PulseAudioCaptureBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto daemon = pulseTestProgram("pulseaudio");
        if (!daemon) GTEST_SKIP() << "no PulseAudio daemon: the program pulseaudio is not installed";
        const auto runtime = state_.root() / "pulse-runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        socket_ = runtime / "native";
        ProcessConfiguration configuration;
        configuration.executable = *daemon;
        configuration.arguments = {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false",
                                   "--disable-shm=true", "--log-target=stderr",
                                   "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string(),
                                   "-L", "module-null-sink sink_name=testsink",
                                   "-L", "module-sine-source source_name=testsine frequency=440"};
        configuration.environmentOverrides = {{"XDG_RUNTIME_DIR", runtime.string()},
                                              {"PULSE_RUNTIME_PATH", runtime.string()},
                                              {"HOME", state_.home().string()}};
        configuration.standardError = ProcessOutput::capture();
        configuration.standardOutput = ProcessOutput::capture();
        daemon_.emplace(configuration);
        state_.setEnv("PULSE_SERVER", "unix:" + socket_.string());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!backend_ && std::chrono::steady_clock::now() < deadline && daemon_->isRunning()) {
            backend_ = makePulseAudioCaptureBackend(std::chrono::milliseconds(500));
            if (!backend_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!backend_) GTEST_SKIP() << "no PulseAudio daemon: a private pulseaudio did not start or answer";
    }
    void TearDown() override {
        backend_.reset();
        setAudioCaptureBackend(nullptr);
        if (daemon_) daemon_->terminate();
    }

    bool runPactl(const std::vector<std::string>& arguments) {
        const auto pactl = pulseTestProgram("pactl");
        if (!pactl) return false;
        ProcessConfiguration configuration;
        configuration.executable = *pactl;
        configuration.arguments = arguments;
        configuration.standardOutput = ProcessOutput::capture();
        configuration.standardError = ProcessOutput::capture();
        return runProcess(configuration).succeeded();
    }

    TempState state_;
    std::filesystem::path socket_;
    std::optional<ChildProcess> daemon_;
    std::shared_ptr<AudioCaptureBackend> backend_;
};

TEST_F(PulseAudioCaptureBackendTest, ListsSourcesButNotMonitorsAndReportsDefaultChanges) {
    const auto ids = backend_->devices();
    ASSERT_TRUE(ids);
    std::vector<std::string> uids;
    for (const auto id : *ids) {
        EXPECT_NE(id, 0u);
        uids.push_back(backend_->deviceUID(id).value_or("?"));
    }
    EXPECT_EQ(uids, std::vector<std::string>{"testsine"});  // "testsink.monitor" is left out
    const AudioDeviceID sine = ids->front();
    EXPECT_EQ(backend_->transportType(sine), AudioTransport::virtual_);
    EXPECT_GE(backend_->inputChannelCount(sine).value_or(0), 1u);
    EXPECT_TRUE(backend_->deviceName(sine));
    EXPECT_EQ(backend_->authorizationStatus(), AudioAuthorizationStatus::authorized);
    EXPECT_THROW(backend_->makeEngine()->start(), std::exception);  // no record streams yet: never a fake success

    std::atomic<int> changes = 0;
    const auto listener = backend_->addDefaultInputListener([&] { ++changes; });
    ASSERT_TRUE(runPactl({"set-default-source", "testsink.monitor"}));
    ASSERT_TRUE(runPactl({"set-default-source", "testsine"}));
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return changes.load() > 0; }));
    EXPECT_EQ(backend_->defaultInputDevice(), sine);
    backend_->removeDefaultInputListener(listener);

    // The environment chooses it on first use.
    state_.setEnv("TOLVANE_AUDIO_BACKEND", "pulse");
    setAudioCaptureBackend(nullptr);
    EXPECT_EQ(audioCaptureBackend()->name(), "pulse");
}

TEST(PulseAudioCaptureBackendWithoutServerTest, NoServerGivesNoBackendAndTheNullOneIsChosen) {
    TempState state;
    state.setEnv("PULSE_SERVER", "unix:" + (state.root() / "no-server").string());
    state.setEnv("TOLVANE_AUDIO_BACKEND", std::nullopt);
    EXPECT_EQ(makePulseAudioCaptureBackend(std::chrono::milliseconds(500)), nullptr);
    setAudioCaptureBackend(nullptr);
    EXPECT_EQ(audioCaptureBackend()->name(), "none");
    setAudioCaptureBackend(nullptr);
}

}  // namespace
}  // namespace platform
