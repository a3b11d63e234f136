// Only this file sees the build's absolute paths, which differ from clone to
// clone: SileroNetwork.cpp compiles to the same object anywhere, so ccache
// reuses it, and a fresh clone recompiles just these few lines.
#include "tests/support/silero/SileroPaths.hpp"

#include <cstdlib>

namespace tolvane::testing {

std::filesystem::path sileroVadCacheDir() {
    const char* fromEnvironment = std::getenv("TOLVANE_SILERO_VAD_CACHE");
    return fromEnvironment != nullptr ? std::filesystem::path(fromEnvironment)
                                      : std::filesystem::path(TOLVANE_SILERO_VAD_CACHE);
}

std::filesystem::path sileroSourceDir() {
    const char* fromEnvironment = std::getenv("TOLVANE_SOURCE_DIR");
    return fromEnvironment != nullptr ? std::filesystem::path(fromEnvironment)
                                      : std::filesystem::path(TOLVANE_SOURCE_ROOT);
}

}  // namespace tolvane::testing
