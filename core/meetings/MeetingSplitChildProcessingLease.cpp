#include "core/meetings/MeetingSplitChildProcessingLease.hpp"

#include "core/meetings/MeetingMediaMutationLease.hpp"
#include "platform/fs/FileSystem.hpp"

namespace tolvane {

std::string MeetingSplitChildProcessingLease::AcquisitionError::description() const {
    switch (case_) {
        case Case::busy:
            return "This split recording is still being processed. Try deleting it again after processing finishes.";
        case Case::ioFailure:
            return "Could not lock split recording " + childId_.uuidString() + " (errno " + std::to_string(code_) +
                   ").";
        case Case::unexpectedLockFileType:
            return "The processing lock for split recording " + childId_.uuidString() +
                   " is not a plain file and cannot be trusted.";
    }
    return {};
}

bool MeetingSplitChildProcessingLease::AcquisitionError::isEqual(const Error& other) const {
    const auto* o = dynamic_cast<const AcquisitionError*>(&other);
    return o && o->case_ == case_ && o->childId_ == childId_ && o->code_ == code_;
}

std::filesystem::path MeetingSplitChildProcessingLease::lockFileURL(const UUID& childId,
                                                                    const std::filesystem::path& recordingsRootURL) {
    return std::filesystem::path(MeetingMediaMutationLease::canonicalRootPath(recordingsRootURL)) / lockFolderName /
           (childId.lowercasedString() + ".lock");
}

std::unique_ptr<MeetingSplitChildProcessingLease> MeetingSplitChildProcessingLease::acquire(
    const UUID& childId, const std::filesystem::path& recordingsRootURL) {
    const auto lockFile = lockFileURL(childId, recordingsRootURL);
    platform::createDirectories(lockFile.parent_path());
    return std::make_unique<MeetingSplitChildProcessingLease>(
        lockWithoutWaiting(lockFile, [&](MeetingLockRefusal refusal, int code) {
            return AcquisitionError(refusalCase<AcquisitionError::Case>(refusal), childId, code);
        }));
}

}  // namespace tolvane
