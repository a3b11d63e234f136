#pragma once
// A cross-process exclusive lock: `flock` on a lock file that is created with
// mode 0600 on first use and never deleted. The lock belongs to this object's
// own open file description, so two LockFile objects on the same path exclude
// each other even within one process. Released on destruction.

#include <filesystem>

namespace platform {

class LockFile {
public:
    // Opens (creating when needed) the lock file; does not lock yet.
    explicit LockFile(std::filesystem::path path);
    ~LockFile();
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Waits until the lock is held.
    void lock();
    // Takes the lock if it is free; returns whether it is now held.
    [[nodiscard]] bool tryLock();
    void unlock();

    [[nodiscard]] bool isLocked() const { return locked_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool locked_ = false;
};

// Holds a LockFile locked for a scope (blocking).
class LockFileGuard {
public:
    explicit LockFileGuard(const std::filesystem::path& path) : file_(path) { file_.lock(); }

private:
    LockFile file_;
};

}  // namespace platform
