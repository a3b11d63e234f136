#pragma once
// Another process that holds a file lock (flock) for a test.

#include "platform/process/ChildProcess.hpp"

#include <filesystem>

namespace tolvane::testing {

// A process that opens (creating when needed) `lockFile`, locks it and then
// sleeps holding the lock until it is stopped: ending the ChildProcess frees
// the lock. The locking process is the child itself, so no grandchild keeps
// the test's standard output open after the test.
platform::ProcessConfiguration lockHolderProcess(const std::filesystem::path& lockFile);

}  // namespace tolvane::testing
