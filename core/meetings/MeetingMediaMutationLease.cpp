#include "core/meetings/MeetingMediaMutationLease.hpp"

#include "core/meetings/ExclusiveLockFile.hpp"
#include "platform/fs/FileSystem.hpp"

#include <algorithm>
#include <system_error>
#include <unistd.h>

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

int MeetingMediaMutationLease::lockFileDescriptor(const std::string& root) {
    platform::createDirectories(root);
    const auto attempt = lockExclusivelyWithoutWaiting(std::filesystem::path(root) / lockFileName);
    switch (attempt.failure) {
        case ExclusiveLockAttempt::Failure::none: return attempt.fileDescriptor;
        case ExclusiveLockAttempt::Failure::openFailed:
        case ExclusiveLockAttempt::Failure::lockFailed:
            throw AcquisitionError(AcquisitionError::Case::ioFailure, root, attempt.code);
        case ExclusiveLockAttempt::Failure::notRegularFile:
            throw AcquisitionError(AcquisitionError::Case::unexpectedLockFileType, root);
        case ExclusiveLockAttempt::Failure::busy: throw AcquisitionError(AcquisitionError::Case::busy, root);
    }
    throw AcquisitionError(AcquisitionError::Case::ioFailure, root, 0);
}

std::unique_ptr<MeetingMediaMutationLease> MeetingMediaMutationLease::acquire(
    const std::vector<std::filesystem::path>& roots) {
    std::vector<std::string> paths;
    for (const auto& root : roots) paths.push_back(canonicalRootPath(root));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

    std::vector<int> descriptors;
    try {
        for (const auto& path : paths) descriptors.push_back(lockFileDescriptor(path));
    } catch (...) {
        for (const int fd : descriptors) ::close(fd);
        throw;
    }
    return std::unique_ptr<MeetingMediaMutationLease>(new MeetingMediaMutationLease(std::move(descriptors)));
}

MeetingMediaMutationLease::~MeetingMediaMutationLease() { release(); }

void MeetingMediaMutationLease::release() {
    std::vector<int> taken;
    {
        std::lock_guard lock(stateLock_);
        if (isReleased_) return;
        isReleased_ = true;
        taken.swap(heldFileDescriptors_);
    }
    for (const int fd : taken) ::close(fd);
}

}  // namespace tolvane
