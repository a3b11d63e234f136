#include "core/meetings/HeldLockFile.hpp"

namespace tolvane {

void HeldLockFile::release() {
    std::optional<platform::LockFile> taken;
    {
        std::lock_guard lock(stateLock_);
        taken.swap(file_);
    }
    // Closed here, outside the state lock.
}

bool HeldLockFile::isReleased() const {
    std::lock_guard lock(stateLock_);
    return !file_.has_value();
}

}  // namespace tolvane
