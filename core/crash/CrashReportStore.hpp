#pragma once
// A folder of crash report slots shared across processes. Each process that
// installs crash handling reserves one slot (a UUID-named folder whose
// "owner.lock" it keeps locked for its whole life); a later process claims the
// slots of ended processes, hands their "report.txt" on and removes them.
// Processes coordinate only through non-blocking flock locks and never wait:
// an operation that meets a busy lock gives up. Nothing here throws or logs.

#include "platform/fs/LockFile.hpp"
#include "platform/fs/UniqueFd.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class CrashReportStore {
public:
    static constexpr const char* queueLockName = ".queue.lock";
    static constexpr const char* ownerLockName = "owner.lock";
    static constexpr const char* reportFileName = "report.txt";
    static constexpr std::size_t maxSlots = 16;
    static constexpr std::size_t maxRootNames = 64;
    static constexpr std::size_t maxReportBytes = 32768;

    // One owned slot. Holds the slot folder and its locked owner lock file
    // open; the lock is released when the last reference goes. Releasing
    // deletes nothing.
    class Lease {
    public:
        Lease(std::filesystem::path reportURL, std::string name, platform::UniqueFd directory,
              platform::LockFile owner);
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        [[nodiscard]] const std::filesystem::path& reportURL() const { return reportURL_; }
        [[nodiscard]] const std::string& name() const { return name_; }
        [[nodiscard]] int directoryDescriptor() const { return directory_.get(); }

    private:
        std::filesystem::path reportURL_;
        std::string name_;
        platform::UniqueFd directory_;
        platform::LockFile owner_;
    };
    using LeasePtr = std::shared_ptr<Lease>;

    CrashReportStore(std::filesystem::path rootURL, std::filesystem::path legacyURL);

    [[nodiscard]] const std::filesystem::path& rootURL() const { return rootURL_; }
    [[nodiscard]] const std::filesystem::path& legacyURL() const { return legacyURL_; }

    // A new empty slot owned by the caller, evicting the oldest orphaned
    // slots while 16 or more exist; none when the store is busy or full of
    // live owners.
    [[nodiscard]] LeasePtr reserve() const;
    // The slots of ended processes that hold a report (oldest first), then
    // the adopted legacy report file; empty slots are removed on the way.
    [[nodiscard]] std::vector<LeasePtr> claimPendingReports() const;
    // Removes a claimed slot; false when the slot could not be removed.
    [[nodiscard]] bool discard(const Lease& lease) const;
    // The bytes of a report file of 1 to 32768 bytes (a symlink is refused).
    [[nodiscard]] static std::optional<std::vector<std::uint8_t>> readReport(const std::filesystem::path& url);

private:
    // Runs `body` with the root folder's descriptor under the store-wide
    // lock; false (body not run) when the root or the lock is unavailable.
    bool withQueueLock(const std::function<void(int rootDescriptor)>& body) const;

    struct Entry {
        std::string name;
        std::int64_t modifiedSeconds = 0;
    };

    static std::optional<std::vector<std::string>> directoryNames(int descriptor, std::size_t limit);
    static std::optional<std::vector<Entry>> entries(int rootDescriptor);
    LeasePtr claim(const std::string& name, int rootDescriptor) const;
    LeasePtr createLease(int rootDescriptor) const;
    static bool remove(const Lease& lease, int rootDescriptor);
    bool makeRoom(int rootDescriptor) const;
    LeasePtr adoptLegacy(int rootDescriptor) const;

    std::filesystem::path rootURL_;
    std::filesystem::path legacyURL_;
};

}  // namespace tolvane
