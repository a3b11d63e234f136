#pragma once
// The user's data folder, under which packages keep what they download when
// the application names no folder of its own.

#include <filesystem>

namespace platform {

// $XDG_DATA_HOME when it is absolute, else ~/.local/share; standardized.
// Creates nothing.
[[nodiscard]] std::filesystem::path userDataDirectory();

}  // namespace platform
