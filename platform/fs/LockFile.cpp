#include "platform/fs/LockFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace platform {

namespace {

std::string operationOf(LockFileError::Case errorCase) {
    switch (errorCase) {
        case LockFileError::Case::openFailed: return "open lock file";
        case LockFileError::Case::lockFailed:
        case LockFileError::Case::timedOut: return "lock";
        case LockFileError::Case::symbolicLink:
        case LockFileError::Case::notRegularFile: return "use lock file";
    }
    return "lock";
}

std::string detailOf(LockFileError::Case errorCase) {
    switch (errorCase) {
        case LockFileError::Case::symbolicLink: return "it is a symbolic link";
        case LockFileError::Case::notRegularFile: return "it is not a regular file";
        default: return {};
    }
}

// Opens the lock file below `folder` (AT_FDCWD for a path) and checks that it
// is a regular file. Read access is enough for flock, so a lock file that
// this user cannot write still works.
UniqueFd openLockFile(int folder, const char* name, const std::filesystem::path& shown) {
    // Look before opening: opening a FIFO or a device can have effects of its own.
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) throw LockFileError(LockFileError::Case::symbolicLink, shown, ELOOP);
        if (!S_ISREG(status.st_mode)) throw LockFileError(LockFileError::Case::notRegularFile, shown, EINVAL);
    }
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd) {
        const int code = errno;
        // Swapped for a symlink since the look (O_NOFOLLOW refuses it with ELOOP).
        if (code == ELOOP && ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            throw LockFileError(LockFileError::Case::symbolicLink, shown, ELOOP);
        }
        throw LockFileError(LockFileError::Case::openFailed, shown, code);
    }
    if (::fstat(fd.get(), &status) != 0) throw LockFileError(LockFileError::Case::openFailed, shown, errno);
    if (!S_ISREG(status.st_mode)) throw LockFileError(LockFileError::Case::notRegularFile, shown, EINVAL);
    return fd;
}

}  // namespace

LockFileError::LockFileError(Case errorCase, std::filesystem::path path, int code, std::chrono::milliseconds waited)
    : FileError(operationOf(errorCase), std::move(path), code, detailOf(errorCase)),
      case_(errorCase),
      waited_(waited) {}

std::string LockFileError::description() const {
    if (case_ == Case::timedOut) {
        return "Gave up waiting for the lock \"" + path().string() + "\" after " + std::to_string(waited_.count()) +
               " ms: another process holds it.";
    }
    return FileError::description();
}

LockFile::LockFile(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = openLockFile(AT_FDCWD, path_.c_str(), path_);
}

LockFile::LockFile(int folderDescriptor, std::string_view name, std::filesystem::path shownPath)
    : path_(std::move(shownPath)) {
    fd_ = openLockFile(folderDescriptor, std::string(name).c_str(), path_);
}

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), locked_(std::exchange(other.locked_, false)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        path_ = std::move(other.path_);
        fd_ = std::move(other.fd_);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

bool LockFile::tryLock() {
    if (locked_) return true;
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) throw LockFileError(LockFileError::Case::lockFailed, path_, errno);
    }
    locked_ = true;
    return true;
}

void LockFile::lock(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
    // flock has no timed form: poll, with pauses growing to a tenth of a second.
    auto pause = std::chrono::milliseconds(2);
    while (!tryLock()) {
        const auto now = Clock::now();
        if (now >= deadline) throw LockFileError(LockFileError::Case::timedOut, path_, ETIMEDOUT, timeout);
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

void LockFile::lock() {
    if (locked_) return;
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw LockFileError(LockFileError::Case::lockFailed, path_, errno);
    }
    locked_ = true;
}

void LockFile::unlock() {
    if (!locked_) return;
    ::flock(fd_.get(), LOCK_UN);
    locked_ = false;
}

}  // namespace platform
