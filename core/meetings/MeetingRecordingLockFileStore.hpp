#pragma once
// Reads, writes, deletes and discovers "recording.lock" files and decides
// which process may finalize a session. Finalization ownership is a lease
// recorded inside the lock; every ownership decision for one folder runs
// under a blocking flock on ".finalization-ownership.lock" in that folder.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "core/meetings/MeetingRecordingLockFile.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class ProcessAliveChecking {
public:
    virtual ~ProcessAliveChecking() = default;
    [[nodiscard]] virtual bool isAlive(pid_t pid) const = 0;
};

// Signal 0 as the probe: alive when it succeeds or fails with EPERM.
class LiveProcessChecker final : public ProcessAliveChecking {
public:
    [[nodiscard]] bool isAlive(pid_t pid) const override;
};

struct MeetingFinalizationOwnershipLease {
    UUID id;
    std::filesystem::path folderURL;
    MeetingRecordingLockFile previousLock;
    bool operator==(const MeetingFinalizationOwnershipLease&) const = default;
};

class MeetingFinalizationOwnershipError final : public Error {
public:
    enum class Case { ownedByLiveProcess, missingLock };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return enumCaseNames<Case>({{ownedByLiveProcess, "ownedByLiveProcess"}, {missingLock, "missingLock"}});
    }
    explicit MeetingFinalizationOwnershipError(Case errorCase, pid_t pid = 0) : case_(errorCase), pid_(pid) {}
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "MeetingFinalizationOwnershipError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }
    [[nodiscard]] bool isEqual(const Error& other) const override;
    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    Case case_;
    pid_t pid_;
};

class MeetingRecordingLockFileStoring {
public:
    virtual ~MeetingRecordingLockFileStoring() = default;
    virtual void write(const MeetingRecordingLockFile& lock, const std::filesystem::path& folderURL) = 0;
    [[nodiscard]] virtual std::optional<MeetingRecordingLockFile> read(const std::filesystem::path& folderURL) = 0;
    virtual void remove(const std::filesystem::path& folderURL) = 0;
    [[nodiscard]] virtual std::vector<MeetingRecordingLockFile> discoverOrphans(
        const std::filesystem::path& meetingsRoot) = 0;
};

class MeetingFinalizationOwnershipClaiming {
public:
    virtual ~MeetingFinalizationOwnershipClaiming() = default;
    [[nodiscard]] virtual MeetingFinalizationOwnershipLease claimFinalizationOwnership(
        const std::filesystem::path& folderURL) = 0;
    virtual void releaseFinalizationOwnership(const MeetingFinalizationOwnershipLease& lease) = 0;
};

class MeetingFinalizationReconciliationCoordinating {
public:
    virtual ~MeetingFinalizationReconciliationCoordinating() = default;
    virtual bool reconcileIfUnowned(const std::filesystem::path& folderURL,
                                    const std::function<bool()>& transition) = 0;
};

class MeetingRecordingLockFileStore final : public MeetingRecordingLockFileStoring,
                                            public MeetingFinalizationOwnershipClaiming,
                                            public MeetingFinalizationReconciliationCoordinating {
public:
    static constexpr std::string_view mutexFileName = ".finalization-ownership.lock";

    MeetingRecordingLockFileStore(std::shared_ptr<const ProcessAliveChecking> processChecker, pid_t processID);

    [[nodiscard]] static std::filesystem::path lockFileURL(const std::filesystem::path& folderURL);

    // Creates the folder and replaces the lock file atomically.
    void write(const MeetingRecordingLockFile& lock, const std::filesystem::path& folderURL) override;
    // None for no file, an undecodable file or a newer schema; other read failures throw.
    [[nodiscard]] std::optional<MeetingRecordingLockFile> read(const std::filesystem::path& folderURL) override;
    void remove(const std::filesystem::path& folderURL) override;
    [[nodiscard]] std::vector<MeetingRecordingLockFile> discoverOrphans(
        const std::filesystem::path& meetingsRoot) override;
    [[nodiscard]] std::vector<MeetingRecordingLockFile> discoverActiveSessions(const std::filesystem::path& meetingsRoot);
    [[nodiscard]] std::vector<MeetingRecordingLockFile> discoverAnySessions(const std::filesystem::path& meetingsRoot);
    [[nodiscard]] bool hasLiveOwner(const std::filesystem::path& folderURL);

    [[nodiscard]] MeetingFinalizationOwnershipLease claimFinalizationOwnership(
        const std::filesystem::path& folderURL) override;
    void releaseFinalizationOwnership(const MeetingFinalizationOwnershipLease& lease) override;
    bool reconcileIfUnowned(const std::filesystem::path& folderURL, const std::function<bool()>& transition) override;
    static void restoreMissingLockAfterFailedDiscard(const MeetingFinalizationOwnershipLease& lease,
                                                     MeetingRecordingLockFileStoring& lockFileStore);

    // Runs `body` under the folder's ownership mutex (blocking, not re-entrant).
    static void withFinalizationOwnershipMutex(const std::filesystem::path& folderURL,
                                               const std::function<void()>& body);

private:
    [[nodiscard]] bool hasRelinquishedFinalizationLease(const MeetingRecordingLockFile& lock) const;
    [[nodiscard]] bool isLiveOwned(const MeetingRecordingLockFile& lock) const;
    [[nodiscard]] std::optional<MeetingRecordingLockFile> readableOrUnreadablePresentLock(
        const std::filesystem::path& folderURL);
    [[nodiscard]] std::vector<MeetingRecordingLockFile> sortedSessions(
        const std::filesystem::path& meetingsRoot, const std::function<bool(const MeetingRecordingLockFile&)>& keep);

    std::shared_ptr<const ProcessAliveChecking> processChecker_;
    pid_t processID_;
};

}  // namespace tolvane
