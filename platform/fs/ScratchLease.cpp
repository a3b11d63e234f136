#include "platform/fs/ScratchLease.hpp"

#include "base/UUID.hpp"
#include "platform/fs/FileSystem.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

fs::path leaseFileOf(const fs::path& folder, std::string_view name) {
    return folder / (std::string(name) + std::string(ScratchLease::leaseExtension));
}

// A lease file locked by this process that its path still names: a finder
// that took the fresh file for an abandoned one between its creation and
// the lock has removed it, and a lock on a removed file holds nothing.
LockFile lockedLeaseFile(const fs::path& path) {
    for (int attempt = 0;; ++attempt) {
        LockFile lock(path);
        if (!lock.tryLock()) throw LockFileError(LockFileError::Case::lockFailed, path, EWOULDBLOCK);
        struct stat named {};
        struct stat held {};
        if (::stat(path.c_str(), &named) == 0 && ::fstat(lock.descriptor(), &held) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            return lock;
        }
        if (attempt == 2) throw LockFileError(LockFileError::Case::lockFailed, path, ENOENT);
    }
}

}  // namespace

ScratchLease::ScratchLease(fs::path folder, std::string name)
    : owned_(folder / name), lock_(lockedLeaseFile(leaseFileOf(folder, name))) {}

ScratchLease::~ScratchLease() {
    removeQuietly(owned_);
    // Removed while still locked: a finder that opened it meanwhile locks a
    // file nobody needs once this process lets go.
    (void)::unlink(leasePath().c_str());
}

fs::path ScratchLease::leasePath() const {
    return leaseFileOf(owned_.parent_path(), owned_.filename().string());
}

bool ScratchLease::claimIfAbandoned(const fs::path& folder, std::string_view name,
                                    const std::function<void()>& cleanUp) {
    const fs::path path = leaseFileOf(folder, name);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    try {
        LockFile lock(path);
        if (!lock.tryLock()) return false;
        if (cleanUp) cleanUp();
        removeQuietly(folder / std::string(name));
        (void)::unlink(path.c_str());
        return true;
    } catch (const LockFileError&) {
        return false;
    }
}

std::vector<std::string> ScratchLease::sweepAbandoned(const fs::path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string file = entry->path().filename().string();
        if (!file.starts_with(prefix) || !file.ends_with(leaseExtension)) continue;
        const std::string name = file.substr(0, file.size() - leaseExtension.size());
        if (claimIfAbandoned(folder, name)) names.push_back(name);
    }
    return names;
}

namespace {

fs::path sweptScratchFolder() {
    const fs::path folder = sharedScratchFolder();
    ScratchLease::sweepAbandoned(folder, ScratchRun::leasePrefix);
    return folder;
}

}  // namespace

ScratchRun::ScratchRun()
    : lease_(sweptScratchFolder(), std::string(leasePrefix) + tolvane::UUID().uuidString()) {
    createDirectories(lease_.ownedPath(), 0700);
    setScratchRunFolder(lease_.ownedPath());
}

ScratchRun::~ScratchRun() { setScratchRunFolder(std::nullopt); }

}  // namespace platform
