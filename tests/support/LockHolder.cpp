#include "tests/support/LockHolder.hpp"

namespace tolvane::testing {

platform::ProcessConfiguration lockHolderProcess(const std::filesystem::path& lockFile) {
    platform::ProcessConfiguration configuration;
    configuration.executable = "/bin/sh";
    // flock(1) locks the shell's descriptor 9; the lock stays with the open
    // file, which `exec sleep` keeps.
    configuration.arguments = {"-c", "exec 9>>\"$1\" && /usr/bin/flock 9 && exec sleep 600", "sh", lockFile.string()};
    return configuration;
}

}  // namespace tolvane::testing
