#pragma once
// The system's ffmpeg, for tests that make real media files with it.

#include <string>
#include <vector>

namespace tolvane::testing {

// The ffmpeg on this process's search path.
std::string systemFFmpeg();

// Runs the system ffmpeg with `arguments` (after "-nostdin -v error"),
// failing the current test when it does not succeed.
void makeMedia(const std::vector<std::string>& arguments);

}  // namespace tolvane::testing
