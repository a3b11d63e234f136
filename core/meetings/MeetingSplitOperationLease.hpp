#pragma once
// The exclusive, non-waiting lock of one split operation, keyed by its
// idempotency key: ".meeting-split-operation-locks/<SHA-256 of the key, hex>.lock"
// in the recordings root (the root used as given).

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "core/meetings/HeldLockFile.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane {

class MeetingSplitOperationLease {
public:
    static constexpr std::string_view lockFolderName = ".meeting-split-operation-locks";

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
        AcquisitionError(Case errorCase, std::string idempotencyKey, int code = 0)
            : case_(errorCase), idempotencyKey_(std::move(idempotencyKey)), code_(code) {}
        [[nodiscard]] std::string description() const override;
        [[nodiscard]] std::string typeName() const override { return "MeetingSplitOperationLease.AcquisitionError"; }
        [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }
        [[nodiscard]] bool isEqual(const Error& other) const override;
        [[nodiscard]] Case errorCase() const { return case_; }

    private:
        Case case_;
        std::string idempotencyKey_;
        int code_;
    };

    [[nodiscard]] static std::unique_ptr<MeetingSplitOperationLease> acquire(
        const std::string& idempotencyKey, const std::filesystem::path& meetingRecordingsRootURL);
    // Whether some caller holds the operation's lease right now (probes by acquiring).
    [[nodiscard]] static bool isActivelyOwned(const std::string& idempotencyKey,
                                              const std::filesystem::path& meetingRecordingsRootURL);
    [[nodiscard]] static std::filesystem::path lockFileURL(const std::string& idempotencyKey,
                                                           const std::filesystem::path& meetingRecordingsRootURL);

    void release() { held_.release(); }

    explicit MeetingSplitOperationLease(platform::LockFile lockFile) : held_(std::move(lockFile)) {}

private:
    HeldLockFile held_;
};

}  // namespace tolvane
