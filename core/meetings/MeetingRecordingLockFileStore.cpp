#include "core/meetings/MeetingRecordingLockFileStore.hpp"

#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/LockFile.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <unistd.h>

namespace tolvane {
namespace {

// The leases whose release failed in this process, with the record each
// release should have written back.
struct RelinquishedLeaseRegistry {
    std::mutex lock;
    std::map<UUID, MeetingRecordingLockFile> previousLocksByLeaseID;
};

RelinquishedLeaseRegistry& relinquishedFinalizationLeases() {
    // Never destroyed: leases may be released by background work during exit.
    static auto* registry = new RelinquishedLeaseRegistry;
    return *registry;
}

bool registryContains(const UUID& id) {
    auto& registry = relinquishedFinalizationLeases();
    std::lock_guard guard(registry.lock);
    return registry.previousLocksByLeaseID.contains(id);
}

bool itemExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::optional<MeetingRecordingLockFileHeader> peekLockFileHeader(const std::filesystem::path& folderURL) {
    try {
        return MeetingRecordingLockFileHeader::parse(
            platform::readFile(MeetingRecordingLockFileStore::lockFileURL(folderURL)));
    } catch (const platform::FileError&) {
        return std::nullopt;
    }
}

}  // namespace

bool LiveProcessChecker::isAlive(pid_t pid) const {
    if (pid <= 0) return false;
    errno = 0;
    if (::kill(pid, 0) == 0) return true;
    return errno == EPERM;
}

std::string MeetingFinalizationOwnershipError::description() const {
    if (case_ == Case::ownedByLiveProcess) return "This meeting is already being transcribed by Tolvane.";
    return "The meeting recovery record is missing. The saved audio was not changed.";
}

bool MeetingFinalizationOwnershipError::isEqual(const Error& other) const {
    const auto* o = dynamic_cast<const MeetingFinalizationOwnershipError*>(&other);
    return o && o->case_ == case_ && o->pid_ == pid_;
}

MeetingRecordingLockFileStore::MeetingRecordingLockFileStore(std::shared_ptr<const ProcessAliveChecking> processChecker,
                                                             pid_t processID)
    : processChecker_(std::move(processChecker)), processID_(processID) {}

std::filesystem::path MeetingRecordingLockFileStore::lockFileURL(const std::filesystem::path& folderURL) {
    return folderURL / MeetingRecordingLockFile::fileName;
}

void MeetingRecordingLockFileStore::write(const MeetingRecordingLockFile& lock, const std::filesystem::path& folderURL) {
    platform::createDirectories(folderURL);
    platform::replaceItem(lockFileURL(folderURL), lock.encoded());
}

std::optional<MeetingRecordingLockFile> MeetingRecordingLockFileStore::read(const std::filesystem::path& folderURL) {
    const auto url = lockFileURL(folderURL);
    if (!itemExists(url)) return std::nullopt;
    std::string bytes;
    try {
        bytes = platform::readFile(url);
    } catch (const platform::FileError& error) {
        if (error.code() == ENOENT) return std::nullopt;
        throw;
    }
    auto lock = MeetingRecordingLockFile::decode(bytes);
    if (!lock || lock->schemaVersion > MeetingRecordingLockFile::currentSchemaVersion) return std::nullopt;
    return lock->withFolderURL(folderURL);
}

void MeetingRecordingLockFileStore::remove(const std::filesystem::path& folderURL) {
    const auto url = lockFileURL(folderURL);
    if (!itemExists(url)) return;
    if (::unlink(url.c_str()) != 0 && errno != ENOENT) platform::throwFileError("remove", url);
}

bool MeetingRecordingLockFileStore::hasRelinquishedFinalizationLease(const MeetingRecordingLockFile& lock) const {
    return lock.pid == processID_ && lock.finalizationLeaseId && registryContains(*lock.finalizationLeaseId);
}

bool MeetingRecordingLockFileStore::isLiveOwned(const MeetingRecordingLockFile& lock) const {
    if (hasRelinquishedFinalizationLease(lock)) return false;
    return processChecker_->isAlive(lock.pid);
}

bool MeetingRecordingLockFileStore::hasLiveOwner(const std::filesystem::path& folderURL) {
    if (const auto lock = read(folderURL)) return isLiveOwned(*lock);
    const auto header = peekLockFileHeader(folderURL);
    if (header && header->schemaVersion && *header->schemaVersion > MeetingRecordingLockFile::currentSchemaVersion &&
        header->pid) {
        return processChecker_->isAlive(*header->pid);
    }
    return false;
}

std::optional<MeetingRecordingLockFile> MeetingRecordingLockFileStore::readableOrUnreadablePresentLock(
    const std::filesystem::path& folderURL) {
    if (auto lock = read(folderURL)) return lock;
    const auto header = peekLockFileHeader(folderURL);
    if (header && header->schemaVersion && *header->schemaVersion > MeetingRecordingLockFile::currentSchemaVersion &&
        header->pid && processChecker_->isAlive(*header->pid)) {
        throw MeetingFinalizationOwnershipError(MeetingFinalizationOwnershipError::Case::ownedByLiveProcess,
                                                *header->pid);
    }
    if (!itemExists(lockFileURL(folderURL))) return std::nullopt;
    MeetingRecordingLockFile placeholder;
    placeholder.schemaVersion = MeetingRecordingLockFile::currentSchemaVersion;
    placeholder.sessionId = UUID();
    placeholder.startedAt = Date::now();
    placeholder.pid = 0;
    placeholder.displayName = platform::standardizedPath(folderURL).filename().string();
    placeholder.state = MeetingRecordingLockState::awaitingTranscription;
    placeholder.speechEngine = SpeechEngineSelection{SpeechEnginePreference::parakeet, std::nullopt};
    placeholder.speechEngineWasCaptured = true;
    return placeholder;
}

void MeetingRecordingLockFileStore::withFinalizationOwnershipMutex(const std::filesystem::path& folderURL,
                                                                   const std::function<void()>& body) {
    platform::LockFile mutex(folderURL / mutexFileName);
    mutex.lock();
    body();
}

MeetingFinalizationOwnershipLease MeetingRecordingLockFileStore::claimFinalizationOwnership(
    const std::filesystem::path& folderURL) {
    if (!itemExists(folderURL)) throw MeetingFinalizationOwnershipError(MeetingFinalizationOwnershipError::Case::missingLock);
    std::optional<MeetingFinalizationOwnershipLease> lease;
    withFinalizationOwnershipMutex(folderURL, [&] {
        const auto existing = readableOrUnreadablePresentLock(folderURL);
        if (!existing) throw MeetingFinalizationOwnershipError(MeetingFinalizationOwnershipError::Case::missingLock);
        if (existing->pid == processID_) {
            if (existing->finalizationLeaseId && !registryContains(*existing->finalizationLeaseId)) {
                throw MeetingFinalizationOwnershipError(MeetingFinalizationOwnershipError::Case::ownedByLiveProcess,
                                                        existing->pid);
            }
        } else if (processChecker_->isAlive(existing->pid)) {
            throw MeetingFinalizationOwnershipError(MeetingFinalizationOwnershipError::Case::ownedByLiveProcess,
                                                    existing->pid);
        }
        const UUID leaseID;
        MeetingRecordingLockFile previous = *existing;
        if (existing->finalizationLeaseId) {
            auto& registry = relinquishedFinalizationLeases();
            std::lock_guard guard(registry.lock);
            if (const auto it = registry.previousLocksByLeaseID.find(*existing->finalizationLeaseId);
                it != registry.previousLocksByLeaseID.end()) {
                previous = it->second;
            }
        }
        write(existing->withFinalizationOwner(processID_, leaseID), folderURL);
        if (existing->finalizationLeaseId) {
            auto& registry = relinquishedFinalizationLeases();
            std::lock_guard guard(registry.lock);
            registry.previousLocksByLeaseID.erase(*existing->finalizationLeaseId);
        }
        lease = MeetingFinalizationOwnershipLease{leaseID, platform::standardizedPath(folderURL), previous};
    });
    return *lease;
}

void MeetingRecordingLockFileStore::releaseFinalizationOwnership(const MeetingFinalizationOwnershipLease& lease) {
    auto& registry = relinquishedFinalizationLeases();
    try {
        withFinalizationOwnershipMutex(lease.folderURL, [&] {
            const auto current = read(lease.folderURL);
            if (current && current->finalizationLeaseId == lease.id) write(lease.previousLock, lease.folderURL);
        });
    } catch (...) {
        {
            std::lock_guard guard(registry.lock);
            registry.previousLocksByLeaseID.insert_or_assign(lease.id, lease.previousLock);
        }
        throw;
    }
    std::lock_guard guard(registry.lock);
    registry.previousLocksByLeaseID.erase(lease.id);
}

void MeetingRecordingLockFileStore::restoreMissingLockAfterFailedDiscard(const MeetingFinalizationOwnershipLease& lease,
                                                                         MeetingRecordingLockFileStoring& lockFileStore) {
    withFinalizationOwnershipMutex(lease.folderURL, [&] {
        if (!itemExists(lockFileURL(lease.folderURL))) lockFileStore.write(lease.previousLock, lease.folderURL);
    });
}

bool MeetingRecordingLockFileStore::reconcileIfUnowned(const std::filesystem::path& folderURL,
                                                       const std::function<bool()>& transition) {
    if (!itemExists(folderURL)) return transition();
    bool result = false;
    withFinalizationOwnershipMutex(folderURL, [&] { result = hasLiveOwner(folderURL) ? false : transition(); });
    return result;
}

std::vector<MeetingRecordingLockFile> MeetingRecordingLockFileStore::sortedSessions(
    const std::filesystem::path& meetingsRoot, const std::function<bool(const MeetingRecordingLockFile&)>& keep) {
    std::vector<MeetingRecordingLockFile> result;
    if (!itemExists(meetingsRoot)) return result;
    std::error_code error;
    std::filesystem::directory_iterator it(meetingsRoot, error);
    if (error) throw platform::FileError("list", meetingsRoot, error.value());
    for (const auto& entry : it) {
        if (entry.path().filename().string().starts_with('.')) continue;
        const auto status = entry.symlink_status(error);
        if (error) throw platform::FileError("stat", entry.path(), error.value());
        if (!std::filesystem::is_directory(status)) continue;
        if (auto lock = read(entry.path()); lock && keep(*lock)) result.push_back(std::move(*lock));
    }
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        const auto secondsA = a.startedAt.millisecondsSince1970() / 1000;
        const auto secondsB = b.startedAt.millisecondsSince1970() / 1000;
        if (secondsA != secondsB) return secondsA < secondsB;
        return a.folderURL.value_or("").string() < b.folderURL.value_or("").string();
    });
    return result;
}

std::vector<MeetingRecordingLockFile> MeetingRecordingLockFileStore::discoverOrphans(
    const std::filesystem::path& meetingsRoot) {
    return sortedSessions(meetingsRoot, [&](const auto& lock) { return !isLiveOwned(lock); });
}

std::vector<MeetingRecordingLockFile> MeetingRecordingLockFileStore::discoverActiveSessions(
    const std::filesystem::path& meetingsRoot) {
    return sortedSessions(meetingsRoot, [&](const auto& lock) { return isLiveOwned(lock); });
}

std::vector<MeetingRecordingLockFile> MeetingRecordingLockFileStore::discoverAnySessions(
    const std::filesystem::path& meetingsRoot) {
    return sortedSessions(meetingsRoot, [](const auto&) { return true; });
}

}  // namespace tolvane
