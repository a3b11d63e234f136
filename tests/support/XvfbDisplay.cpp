#include "tests/support/XvfbDisplay.hpp"

#include "platform/process/ChildProcess.hpp"

#include <chrono>
#include <mutex>

namespace tolvane::testing {

XvfbDisplay::XvfbDisplay() {
    const auto executable = platform::findExecutable("Xvfb", platform::currentSearchPath());
    if (!executable) return;
    // "-displayfd 1": the server takes the first free display number and
    // writes it on its standard output once it accepts clients.
    auto number = std::make_shared<std::optional<std::string>>();
    platform::ProcessConfiguration configuration;
    configuration.executable = *executable;
    configuration.arguments = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "64x64x24"};
    configuration.standardInput = platform::ProcessInput::null();
    configuration.standardOutput = platform::ProcessOutput::lines([number](std::string_view line) {
        if (!*number && !line.empty()) *number = std::string(line);
    });
    configuration.standardError = platform::ProcessOutput::null();
    server_ = std::make_unique<platform::ChildProcess>(configuration);
    // The output callback runs on this thread, while waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*number && std::chrono::steady_clock::now() < deadline) {
        if (server_->waitFor(std::chrono::milliseconds(50)) == platform::WaitEvent::exited) break;
    }
    if (*number) name_ = ":" + **number;
}

XvfbDisplay::~XvfbDisplay() {
    if (server_) server_->terminate();
}

}  // namespace tolvane::testing
