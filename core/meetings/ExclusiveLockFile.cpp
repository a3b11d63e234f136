#include "core/meetings/ExclusiveLockFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {

ExclusiveLockAttempt lockExclusivelyWithoutWaiting(const std::filesystem::path& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {-1, ExclusiveLockAttempt::Failure::openFailed, errno};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return {-1, ExclusiveLockAttempt::Failure::notRegularFile, 0};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) return {-1, ExclusiveLockAttempt::Failure::busy, code};
        return {-1, ExclusiveLockAttempt::Failure::lockFailed, code};
    }
    return {fd, ExclusiveLockAttempt::Failure::none, 0};
}

void HeldLockDescriptor::release() {
    int fd = -1;
    {
        std::lock_guard lock(stateLock_);
        if (isReleased_) return;
        isReleased_ = true;
        fd = fileDescriptor_;
        fileDescriptor_ = -1;
    }
    if (fd >= 0) ::close(fd);
}

bool HeldLockDescriptor::isReleased() const {
    std::lock_guard lock(stateLock_);
    return isReleased_;
}

}  // namespace tolvane
