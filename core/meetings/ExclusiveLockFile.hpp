#pragma once
// The lock files of meeting media and of split work: an empty regular file,
// opened read-write, created 0600 without following a symlink at the last
// component, close-on-exec, and locked with an exclusive non-blocking flock.
// The lock belongs to the open descriptor; closing it drops the lock.

#include <filesystem>
#include <mutex>

namespace tolvane {

struct ExclusiveLockAttempt {
    enum class Failure { none, openFailed, notRegularFile, busy, lockFailed };
    int fileDescriptor = -1;
    Failure failure = Failure::none;
    int code = 0;  // errno of a failed open or lock
};

// Opens and locks `lockPath`. On any failure nothing stays open.
[[nodiscard]] ExclusiveLockAttempt lockExclusivelyWithoutWaiting(const std::filesystem::path& lockPath);

// One held descriptor, closed exactly once by the first release or by destruction.
class HeldLockDescriptor {
public:
    explicit HeldLockDescriptor(int fileDescriptor) : fileDescriptor_(fileDescriptor) {}
    ~HeldLockDescriptor() { release(); }
    HeldLockDescriptor(const HeldLockDescriptor&) = delete;
    HeldLockDescriptor& operator=(const HeldLockDescriptor&) = delete;

    void release();
    [[nodiscard]] bool isReleased() const;

private:
    mutable std::mutex stateLock_;
    int fileDescriptor_;
    bool isReleased_ = false;
};

}  // namespace tolvane
