#include "tests/support/MediaTool.hpp"

#include "platform/process/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tolvane::testing {

std::string systemFFmpeg() {
    auto found = platform::findExecutable("ffmpeg", platform::currentSearchPath());
    return found ? found->string() : std::string("ffmpeg");
}

void makeMedia(const std::vector<std::string>& arguments) {
    platform::ProcessConfiguration configuration;
    configuration.executable = systemFFmpeg();
    configuration.arguments = {"-nostdin", "-v", "error"};
    configuration.arguments.insert(configuration.arguments.end(), arguments.begin(), arguments.end());
    configuration.standardInput = platform::ProcessInput::null();
    configuration.standardOutput = platform::ProcessOutput::null();
    configuration.standardError = platform::ProcessOutput::capture();
    platform::RunOptions options;
    options.timeLimit = std::chrono::seconds(60);
    const platform::ProcessResult result = platform::runProcess(configuration, options);
    ASSERT_TRUE(result.succeeded()) << result.standardError;
}

}  // namespace tolvane::testing
