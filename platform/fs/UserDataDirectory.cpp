#include "platform/fs/UserDataDirectory.hpp"

#include "platform/fs/FileSystem.hpp"

#include <cstdlib>

namespace platform {

std::filesystem::path userDataDirectory() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path base = (data != nullptr && std::filesystem::path(data).is_absolute())
                                           ? std::filesystem::path(data)
                                           : homeDirectory() / ".local" / "share";
    return standardizedPath(base);
}

}  // namespace platform
