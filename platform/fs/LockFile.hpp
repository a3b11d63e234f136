#pragma once
// The one cross-process lock of the system: an exclusive `flock` on a lock
// file. The file is created with mode 0600 on first use and never deleted. It
// is opened without following a symbolic link at its last component and
// must be a regular file: a symlink or any other kind of item at the lock
// path is refused (LockFileError), never opened for locking.
//
// The lock belongs to this object's own open file description, so two
// LockFile objects on the same path exclude each other even within one
// process. Closing (destruction) releases it.
//
//     platform::LockFile lock(folder / "state.json.lock");
//     lock.lock(std::chrono::seconds(5));   // throws LockFileError (timedOut) when still held elsewhere
//     ... change the guarded files ...
//
// Waiting: `tryLock` never waits, `lock(timeout)` waits at most `timeout`
// (polling, so it ends on time whatever the holder does), and `lock()` waits
// as long as it takes; use that only where waiting without end is intended.

#include "base/EnumTable.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/UniqueFd.hpp"

#include <chrono>
#include <filesystem>
#include <string_view>

namespace platform {

// Why a lock file could not be used. A FileError, so callers that handle file
// errors in general handle these too; `errorCase` tells the refusals apart.
class LockFileError final : public FileError {
public:
    enum class Case {
        symbolicLink,    // a symbolic link is at the lock path
        notRegularFile,  // a folder, FIFO, socket or device is at the lock path
        openFailed,      // opening or creating failed; code() is the errno
        lockFailed,      // flock failed; code() is the errno
        timedOut,        // another holder kept it past the bounded wait
    };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {symbolicLink, "symbolicLink"},
            {notRegularFile, "notRegularFile"},
            {openFailed, "openFailed"},
            {lockFailed, "lockFailed"},
            {timedOut, "timedOut"},
        });
    }

    LockFileError(Case errorCase, std::filesystem::path path, int code, std::chrono::milliseconds waited = {});

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "LockFileError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

    [[nodiscard]] Case errorCase() const { return case_; }

private:
    Case case_;
    std::chrono::milliseconds waited_;
};

class LockFile {
public:
    // Opens (creating when needed) the lock file and checks it; does not lock
    // yet. Throws LockFileError.
    explicit LockFile(std::filesystem::path path);
    // The same for the entry `name` (one file name) of the open folder
    // `folderDescriptor`; `shownPath` names it in errors and path().
    LockFile(int folderDescriptor, std::string_view name, std::filesystem::path shownPath);

    ~LockFile() = default;  // closing the descriptor releases the lock
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock if it is free; returns whether it is now held.
    [[nodiscard]] bool tryLock();
    // Waits at most `timeout` for the lock; throws LockFileError (timedOut)
    // when it is still held elsewhere then. A timeout of zero tries once.
    void lock(std::chrono::milliseconds timeout);
    // Waits until the lock is held, without limit.
    void lock();
    void unlock();

    [[nodiscard]] bool isLocked() const { return locked_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The open lock file, for checks of its owner and mode (fstat).
    [[nodiscard]] int descriptor() const { return fd_.get(); }

private:
    std::filesystem::path path_;
    UniqueFd fd_;
    bool locked_ = false;
};

// Holds a LockFile locked for a scope: waits without limit, or at most
// `timeout` (throwing LockFileError when it passes).
class LockFileGuard {
public:
    explicit LockFileGuard(const std::filesystem::path& path) : file_(path) { file_.lock(); }
    LockFileGuard(const std::filesystem::path& path, std::chrono::milliseconds timeout) : file_(path) {
        file_.lock(timeout);
    }

private:
    LockFile file_;
};

}  // namespace platform
