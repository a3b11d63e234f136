#pragma once
// Where the build left the fetched voice-activity network, and the checkout
// it was built from.

#include <filesystem>

namespace tolvane::testing {

// The build tree's cache of the network, unless TOLVANE_SILERO_VAD_CACHE
// points elsewhere (a benchmark tree using the test tree's cache).
[[nodiscard]] std::filesystem::path sileroVadCacheDir();
// The checkout, unless TOLVANE_SOURCE_DIR names another.
[[nodiscard]] std::filesystem::path sileroSourceDir();

}  // namespace tolvane::testing
