#pragma once
// The lock files of meeting media and of split work: platform lock files
// (created 0600, never followed through a symlink, regular files only),
// locked exclusively without waiting and held until the first release.

#include "platform/fs/LockFile.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvane {

// How taking a meeting lock file was refused, as the leases report it.
enum class MeetingLockRefusal {
    busy,                    // another holder has it
    ioFailure,               // opening or locking failed (a symlink at the path is ELOOP)
    unexpectedLockFileType,  // something other than a regular file is at the path
};

// The refusal as a lease's own error case (each has busy, ioFailure and
// unexpectedLockFileType).
template <typename Case>
[[nodiscard]] constexpr Case refusalCase(MeetingLockRefusal refusal) {
    switch (refusal) {
        case MeetingLockRefusal::busy: return Case::busy;
        case MeetingLockRefusal::unexpectedLockFileType: return Case::unexpectedLockFileType;
        case MeetingLockRefusal::ioFailure: break;
    }
    return Case::ioFailure;
}

// Opens `lockPath` and takes its lock without waiting. A refusal throws
// `makeError(refusal, errno)` (errno 0 for busy and unexpectedLockFileType).
template <typename MakeError>
[[nodiscard]] platform::LockFile lockWithoutWaiting(const std::filesystem::path& lockPath, MakeError&& makeError) {
    try {
        platform::LockFile file(lockPath);
        if (file.tryLock()) return file;
    } catch (const platform::LockFileError& error) {
        if (error.errorCase() == platform::LockFileError::Case::notRegularFile) {
            throw makeError(MeetingLockRefusal::unexpectedLockFileType, 0);
        }
        throw makeError(MeetingLockRefusal::ioFailure, error.code());
    }
    throw makeError(MeetingLockRefusal::busy, 0);
}

// One held lock file, released exactly once by the first release() or by
// destruction. Thread-safe.
class HeldLockFile {
public:
    explicit HeldLockFile(platform::LockFile file) : file_(std::move(file)) {}
    ~HeldLockFile() { release(); }
    HeldLockFile(const HeldLockFile&) = delete;
    HeldLockFile& operator=(const HeldLockFile&) = delete;

    void release();
    [[nodiscard]] bool isReleased() const;

private:
    mutable std::mutex stateLock_;
    std::optional<platform::LockFile> file_;
};

}  // namespace tolvane
