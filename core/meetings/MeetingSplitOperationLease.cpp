#include "core/meetings/MeetingSplitOperationLease.hpp"

#include "platform/crypto/Crypto.hpp"
#include "platform/fs/FileSystem.hpp"

namespace tolvane {

std::string MeetingSplitOperationLease::AcquisitionError::description() const {
    switch (case_) {
        case Case::busy:
            return "Split operation '" + idempotencyKey_ +
                   "' is already being processed by another caller. Try again in a moment.";
        case Case::ioFailure:
            return "Could not lock split operation '" + idempotencyKey_ + "' (errno " + std::to_string(code_) + ").";
        case Case::unexpectedLockFileType:
            return "Split operation lock for '" + idempotencyKey_ + "' is not a plain file and cannot be trusted.";
    }
    return {};
}

bool MeetingSplitOperationLease::AcquisitionError::isEqual(const Error& other) const {
    const auto* o = dynamic_cast<const AcquisitionError*>(&other);
    return o && o->case_ == case_ && o->idempotencyKey_ == idempotencyKey_ && o->code_ == code_;
}

std::filesystem::path MeetingSplitOperationLease::lockFileURL(const std::string& idempotencyKey,
                                                              const std::filesystem::path& meetingRecordingsRootURL) {
    return meetingRecordingsRootURL / lockFolderName / (platform::sha256Hex(idempotencyKey) + ".lock");
}

std::unique_ptr<MeetingSplitOperationLease> MeetingSplitOperationLease::acquire(
    const std::string& idempotencyKey, const std::filesystem::path& meetingRecordingsRootURL) {
    const auto lockFile = lockFileURL(idempotencyKey, meetingRecordingsRootURL);
    platform::createDirectories(lockFile.parent_path());
    return std::make_unique<MeetingSplitOperationLease>(
        lockWithoutWaiting(lockFile, [&](MeetingLockRefusal refusal, int code) {
            return AcquisitionError(refusalCase<AcquisitionError::Case>(refusal), idempotencyKey, code);
        }));
}

bool MeetingSplitOperationLease::isActivelyOwned(const std::string& idempotencyKey,
                                                 const std::filesystem::path& meetingRecordingsRootURL) {
    try {
        auto lease = acquire(idempotencyKey, meetingRecordingsRootURL);
        lease->release();
        return false;
    } catch (const AcquisitionError& error) {
        if (error.errorCase() == AcquisitionError::Case::busy) return true;
        throw;
    }
}

}  // namespace tolvane
