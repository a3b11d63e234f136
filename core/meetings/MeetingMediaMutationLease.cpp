#include "core/meetings/MeetingMediaMutationLease.hpp"

#include "core/meetings/HeldLockFile.hpp"
#include "platform/fs/FileSystem.hpp"

#include <algorithm>
#include <system_error>

namespace tolvane {

std::string MeetingMediaMutationLease::AcquisitionError::description() const {
    switch (case_) {
        case Case::busy:
            return "Meeting media at " + root_ +
                   " is being used by another operation. Let that operation finish or stop it before trying again.";
        case Case::ioFailure:
            return "Could not lock meeting media at " + root_ + " (errno " + std::to_string(code_) + ").";
        case Case::unexpectedLockFileType:
            return "Meeting media lock at " + root_ + " is not a plain file and cannot be trusted.";
    }
    return {};
}

bool MeetingMediaMutationLease::AcquisitionError::isEqual(const Error& other) const {
    const auto* o = dynamic_cast<const AcquisitionError*>(&other);
    return o && o->case_ == case_ && o->root_ == root_ && o->code_ == code_;
}

std::string MeetingMediaMutationLease::canonicalRootPath(const std::filesystem::path& root) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(root), error);
    if (error) resolved = root;
    return platform::standardizedPath(resolved).string();
}

platform::LockFile MeetingMediaMutationLease::lockRoot(const std::string& root) {
    platform::createDirectories(root);
    return lockWithoutWaiting(std::filesystem::path(root) / lockFileName, [&](MeetingLockRefusal refusal, int code) {
        return AcquisitionError(refusalCase<AcquisitionError::Case>(refusal), root, code);
    });
}

std::unique_ptr<MeetingMediaMutationLease> MeetingMediaMutationLease::acquire(
    const std::vector<std::filesystem::path>& roots) {
    std::vector<std::string> paths;
    for (const auto& root : roots) paths.push_back(canonicalRootPath(root));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

    // On a failure the locks taken so far are dropped with the vector.
    std::vector<platform::LockFile> locks;
    for (const auto& path : paths) locks.push_back(lockRoot(path));
    return std::unique_ptr<MeetingMediaMutationLease>(new MeetingMediaMutationLease(std::move(locks)));
}

MeetingMediaMutationLease::~MeetingMediaMutationLease() { release(); }

void MeetingMediaMutationLease::release() {
    std::vector<platform::LockFile> taken;
    {
        std::lock_guard lock(stateLock_);
        if (isReleased_) return;
        isReleased_ = true;
        taken.swap(heldLocks_);
    }
    // Closed here, outside the state lock.
}

}  // namespace tolvane
