#pragma once
// Makes the changers of saved meeting media mutually exclusive per meetings
// root, across processes and within one: an exclusive, non-waiting flock on
// ".meeting-media-mutation.lock" in each root. Acquiring a held root fails at
// once with `busy`; nothing ever waits.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "platform/fs/LockFile.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class MeetingMediaMutationLease {
public:
    static constexpr std::string_view lockFileName = ".meeting-media-mutation.lock";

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
        AcquisitionError(Case errorCase, std::string root, int code = 0)
            : case_(errorCase), root_(std::move(root)), code_(code) {}
        [[nodiscard]] std::string description() const override;
        [[nodiscard]] std::string typeName() const override { return "MeetingMediaMutationLease.AcquisitionError"; }
        [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }
        [[nodiscard]] bool isEqual(const Error& other) const override;
        [[nodiscard]] Case errorCase() const { return case_; }
        [[nodiscard]] const std::string& root() const { return root_; }
        [[nodiscard]] int code() const { return code_; }

    private:
        Case case_;
        std::string root_;
        int code_;
    };

    // Canonicalises the roots (symlinks resolved, "." and ".." removed),
    // drops duplicates, and locks them in ascending path order, creating each
    // missing root first. On failure every lock of this call is dropped and
    // the root's AcquisitionError (or the file system's error when a root
    // cannot be created) is thrown.
    [[nodiscard]] static std::unique_ptr<MeetingMediaMutationLease> acquire(
        const std::vector<std::filesystem::path>& roots);

    ~MeetingMediaMutationLease();
    MeetingMediaMutationLease(const MeetingMediaMutationLease&) = delete;
    MeetingMediaMutationLease& operator=(const MeetingMediaMutationLease&) = delete;

    // Closes every held lock once; later calls do nothing. Thread-safe.
    void release();

    // The canonical form of a root as `acquire` uses it.
    [[nodiscard]] static std::string canonicalRootPath(const std::filesystem::path& root);

private:
    explicit MeetingMediaMutationLease(std::vector<platform::LockFile> locks) : heldLocks_(std::move(locks)) {}
    static platform::LockFile lockRoot(const std::string& root);

    std::mutex stateLock_;
    std::vector<platform::LockFile> heldLocks_;
    bool isReleased_ = false;
};

}  // namespace tolvane
