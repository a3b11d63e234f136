#pragma once
// A private PulseAudio daemon for tests: its own runtime folder and socket,
// reached through PULSE_SERVER (set on the fixture's environment), with the
// modules a test asks for. A machine without the program, or a daemon that
// does not answer, gives a skip reason instead.
//
//     PulseAudioTestDaemon daemon(state, {"module-sine-source source_name=testsine frequency=440"});
//     if (!daemon.skipReason().empty()) GTEST_SKIP() << daemon.skipReason();

#include "platform/process/ChildProcess.hpp"
#include "tests/support/TempState.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

class PulseAudioTestDaemon {
public:
    PulseAudioTestDaemon(TempState& state, const std::vector<std::string>& modules);
    ~PulseAudioTestDaemon();
    PulseAudioTestDaemon(const PulseAudioTestDaemon&) = delete;
    PulseAudioTestDaemon& operator=(const PulseAudioTestDaemon&) = delete;

    // Empty when the daemon runs and answers.
    [[nodiscard]] const std::string& skipReason() const { return skipReason_; }
    // Runs pactl against the daemon; its standard output, or none when it failed.
    [[nodiscard]] std::optional<std::string> pactl(const std::vector<std::string>& arguments) const;

private:
    std::string skipReason_;
    std::optional<platform::ChildProcess> daemon_;
};

// The program's path on PATH, or none.
[[nodiscard]] std::optional<std::filesystem::path> programOnPath(const char* name);

}  // namespace tolvane::testing
