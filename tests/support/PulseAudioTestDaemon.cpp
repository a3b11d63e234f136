#include "tests/support/PulseAudioTestDaemon.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace tolvane::testing {

std::optional<std::filesystem::path> programOnPath(const char* name) {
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

PulseAudioTestDaemon::PulseAudioTestDaemon(TempState& state, const std::vector<std::string>& modules) {
    const auto program = programOnPath("pulseaudio");
    if (!program) {
        skipReason_ = "no PulseAudio daemon: the program pulseaudio is not installed";
        return;
    }
    if (!programOnPath("pactl")) {
        skipReason_ = "no PulseAudio daemon: the program pactl is not installed";
        return;
    }
    const auto runtime = state.root() / "pulse-runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto socket = runtime / "native";
    platform::ProcessConfiguration configuration;
    configuration.executable = *program;
    configuration.arguments = {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false", "--disable-shm=true",
                               "--log-target=stderr", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()};
    for (const auto& module : modules) {
        configuration.arguments.push_back("-L");
        configuration.arguments.push_back(module);
    }
    configuration.environmentOverrides = {{"XDG_RUNTIME_DIR", runtime.string()},
                                          {"PULSE_RUNTIME_PATH", runtime.string()},
                                          {"HOME", state.home().string()}};
    configuration.standardError = platform::ProcessOutput::capture();
    configuration.standardOutput = platform::ProcessOutput::capture();
    daemon_.emplace(configuration);
    state.setEnv("PULSE_SERVER", "unix:" + socket.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && daemon_->isRunning()) {
        if (pactl({"info"})) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    skipReason_ = "no PulseAudio daemon: a private pulseaudio did not start or answer";
}

PulseAudioTestDaemon::~PulseAudioTestDaemon() {
    if (daemon_) daemon_->terminate();
}

std::optional<std::string> PulseAudioTestDaemon::pactl(const std::vector<std::string>& arguments) const {
    const auto program = programOnPath("pactl");
    if (!program) return std::nullopt;
    platform::ProcessConfiguration configuration;
    configuration.executable = *program;
    configuration.arguments = arguments;
    configuration.standardOutput = platform::ProcessOutput::capture();
    configuration.standardError = platform::ProcessOutput::capture();
    auto result = platform::runProcess(configuration);
    if (!result.succeeded()) return std::nullopt;
    return std::move(result.standardOutput);
}

}  // namespace tolvane::testing
