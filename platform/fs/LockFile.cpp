#include "platform/fs/LockFile.hpp"

#include "platform/fs/FileError.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

LockFile::LockFile(std::filesystem::path path) : path_(std::move(path)) {
    // Read access is enough for flock, so a lock file we cannot write still works.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd_ < 0) throwFileError("open lock file", path_);
}

LockFile::~LockFile() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), locked_(std::exchange(other.locked_, false)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

void LockFile::lock() {
    if (locked_) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) throwFileError("lock", path_);
    }
    locked_ = true;
}

bool LockFile::tryLock() {
    if (locked_) return true;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) throwFileError("lock", path_);
    }
    locked_ = true;
    return true;
}

void LockFile::unlock() {
    if (!locked_) return;
    ::flock(fd_, LOCK_UN);
    locked_ = false;
}

}  // namespace platform
