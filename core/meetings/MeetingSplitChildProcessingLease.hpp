#pragma once
// The exclusive, non-waiting lock of one split child, held while a process
// transcribes or post-processes that child and taken by the deletion of a
// split child, so that a child being processed cannot be deleted. The lock
// file is ".meeting-split-child-processing-locks/<child id, lower case>.lock"
// in the recordings root (symlinks of the root resolved, path standardised).

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "core/meetings/HeldLockFile.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane {

class MeetingSplitChildProcessingLease {
public:
    static constexpr std::string_view lockFolderName = ".meeting-split-child-processing-locks";

    class AcquisitionError final : public Error {
    public:
        enum class Case { busy, ioFailure, unexpectedLockFileType };
        friend constexpr auto enumTable(Case) {
            using enum Case;
            return enumCaseNames<Case>({
                {busy, "busy"},
                {ioFailure, "ioFailure"},
                {unexpectedLockFileType, "unexpectedLockFileType"},
            });
        }
        AcquisitionError(Case errorCase, UUID childId, int code = 0)
            : case_(errorCase), childId_(childId), code_(code) {}
        [[nodiscard]] std::string description() const override;
        [[nodiscard]] std::string typeName() const override {
            return "MeetingSplitChildProcessingLease.AcquisitionError";
        }
        [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }
        [[nodiscard]] bool isEqual(const Error& other) const override;
        [[nodiscard]] Case errorCase() const { return case_; }

    private:
        Case case_;
        UUID childId_;
        int code_;
    };

    // Throws AcquisitionError, or the file system's error when the lock
    // folder cannot be created.
    [[nodiscard]] static std::unique_ptr<MeetingSplitChildProcessingLease> acquire(
        const UUID& childId, const std::filesystem::path& recordingsRootURL);

    [[nodiscard]] static std::filesystem::path lockFileURL(const UUID& childId,
                                                           const std::filesystem::path& recordingsRootURL);

    // Drops the lock once; destruction does the same.
    void release() { held_.release(); }

    explicit MeetingSplitChildProcessingLease(platform::LockFile lockFile) : held_(std::move(lockFile)) {}

private:
    HeldLockFile held_;
};

}  // namespace tolvane
