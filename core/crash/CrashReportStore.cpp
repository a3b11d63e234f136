#include "core/crash/CrashReportStore.hpp"

#include "base/UUID.hpp"
#include "platform/fs/FileSystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace tolvane {

namespace {

using platform::UniqueFd;

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens or creates the lock file `name` in `folder` and takes its exclusive
// lock without waiting; none when that fails for any reason.
std::optional<platform::LockFile> openLocked(int folder, const char* name, const std::filesystem::path& shown) {
    try {
        platform::LockFile lock(folder, name, shown);
        if (lock.tryLock()) {
            return lock;
        }
    } catch (const platform::FileError&) {
    }
    return std::nullopt;
}

enum class Lookup { regularFile, missing, other };

Lookup lookUp(int folder, const char* name) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Lookup::missing : Lookup::other;
    }
    return S_ISREG(info.st_mode) ? Lookup::regularFile : Lookup::other;
}

}  // namespace

CrashReportStore::Lease::Lease(std::filesystem::path reportURL, std::string name, UniqueFd directory,
                               platform::LockFile owner)
    : reportURL_(std::move(reportURL)), name_(std::move(name)), directory_(std::move(directory)), owner_(std::move(owner)) {}

CrashReportStore::CrashReportStore(std::filesystem::path rootURL, std::filesystem::path legacyURL)
    : rootURL_(std::move(rootURL)), legacyURL_(std::move(legacyURL)) {}

bool CrashReportStore::withQueueLock(const std::function<void(int rootDescriptor)>& body) const {
    struct stat parentInfo {};
    const auto parent = rootURL_.parent_path();
    if (::lstat(parent.c_str(), &parentInfo) != 0 || !S_ISDIR(parentInfo.st_mode)) {
        return false;
    }
    if (::mkdir(rootURL_.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    const UniqueFd root(::open(rootURL_.c_str(), directoryFlags));
    if (!root) {
        return false;
    }
    const auto lock = openLocked(root.get(), queueLockName, rootURL_ / queueLockName);
    if (!lock) {
        return false;
    }
    body(root.get());
    return true;
}

std::optional<std::vector<std::string>> CrashReportStore::directoryNames(int descriptor, std::size_t limit) {
    UniqueFd fd(::openat(descriptor, ".", directoryFlags));
    if (!fd) {
        return std::nullopt;
    }
    DIR* directory = ::fdopendir(fd.get());
    if (directory == nullptr) {
        return std::nullopt;
    }
    (void)fd.release();  // closedir closes it
    std::vector<std::string> names;
    bool failed = false;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            failed = errno != 0;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (names.size() >= limit) {
            failed = true;
            break;
        }
        names.emplace_back(name);
    }
    ::closedir(directory);
    if (failed) {
        return std::nullopt;
    }
    return names;
}

std::optional<std::vector<CrashReportStore::Entry>> CrashReportStore::entries(int rootDescriptor) {
    const auto names = directoryNames(rootDescriptor, maxRootNames);
    if (!names) {
        return std::nullopt;
    }
    std::vector<Entry> result;
    for (const auto& name : *names) {
        if (!UUID::fromString(name)) {
            continue;
        }
        struct stat info {};
        if (::fstatat(rootDescriptor, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        result.push_back({name, static_cast<std::int64_t>(info.st_mtim.tv_sec)});
    }
    std::sort(result.begin(), result.end(), [](const Entry& a, const Entry& b) {
        return a.modifiedSeconds != b.modifiedSeconds ? a.modifiedSeconds < b.modifiedSeconds : a.name < b.name;
    });
    return result;
}

CrashReportStore::LeasePtr CrashReportStore::claim(const std::string& name, int rootDescriptor) const {
    UniqueFd folder(::openat(rootDescriptor, name.c_str(), directoryFlags));
    if (!folder) {
        return nullptr;
    }
    auto owner = openLocked(folder.get(), ownerLockName, rootURL_ / name / ownerLockName);
    if (!owner) {
        return nullptr;
    }
    return std::make_shared<Lease>(rootURL_ / name / reportFileName, name, std::move(folder), std::move(*owner));
}

CrashReportStore::LeasePtr CrashReportStore::createLease(int rootDescriptor) const {
    const std::string name = UUID().lowercasedString();
    if (::mkdirat(rootDescriptor, name.c_str(), 0700) != 0) {
        return nullptr;
    }
    auto lease = claim(name, rootDescriptor);
    if (!lease) {
        ::unlinkat(rootDescriptor, (name + "/" + ownerLockName).c_str(), 0);
        ::unlinkat(rootDescriptor, name.c_str(), AT_REMOVEDIR);
    }
    return lease;
}

bool CrashReportStore::remove(const Lease& lease, int rootDescriptor) {
    const int folder = lease.directoryDescriptor();
    const auto names = directoryNames(folder, 2);
    if (!names) {
        return false;
    }
    bool hasReport = false;
    for (const auto& name : *names) {
        if (name != reportFileName && name != ownerLockName) {
            return false;
        }
        if (lookUp(folder, name.c_str()) != Lookup::regularFile) {
            return false;
        }
        hasReport = hasReport || name == reportFileName;
    }
    if (hasReport && ::unlinkat(folder, reportFileName, 0) != 0) {
        return false;
    }
    if (::unlinkat(folder, ownerLockName, 0) != 0) {
        return false;
    }
    return ::unlinkat(rootDescriptor, lease.name().c_str(), AT_REMOVEDIR) == 0;
}

bool CrashReportStore::makeRoom(int rootDescriptor) const {
    const auto slots = entries(rootDescriptor);
    if (!slots) {
        return false;
    }
    std::size_t count = slots->size();
    for (const auto& entry : *slots) {
        if (count < maxSlots) {
            break;
        }
        if (const auto lease = claim(entry.name, rootDescriptor); lease && remove(*lease, rootDescriptor)) {
            --count;
        }
    }
    return count < maxSlots;
}

CrashReportStore::LeasePtr CrashReportStore::reserve() const {
    LeasePtr result;
    withQueueLock([&](int root) {
        if (makeRoom(root)) {
            result = createLease(root);
        }
    });
    return result;
}

CrashReportStore::LeasePtr CrashReportStore::adoptLegacy(int rootDescriptor) const {
    struct stat info {};
    if (::lstat(legacyURL_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    if (!makeRoom(rootDescriptor)) {
        return nullptr;
    }
    auto lease = createLease(rootDescriptor);
    if (!lease) {
        return nullptr;
    }
    try {
        platform::replaceItem(lease->reportURL(), legacyURL_);
    } catch (const platform::FileError&) {
        remove(*lease, rootDescriptor);
        return nullptr;
    }
    return lease;
}

std::vector<CrashReportStore::LeasePtr> CrashReportStore::claimPendingReports() const {
    std::vector<LeasePtr> kept;
    withQueueLock([&](int root) {
        const auto slots = entries(root);
        if (!slots) {
            return;
        }
        const std::size_t count = std::min(slots->size(), maxSlots);
        for (std::size_t i = 0; i < count; ++i) {
            auto lease = claim((*slots)[i].name, root);
            if (!lease) {
                continue;
            }
            if (lookUp(lease->directoryDescriptor(), reportFileName) == Lookup::missing) {
                remove(*lease, root);
                continue;
            }
            kept.push_back(std::move(lease));
        }
        if (auto legacy = adoptLegacy(root)) {
            kept.push_back(std::move(legacy));
        }
    });
    return kept;
}

bool CrashReportStore::discard(const Lease& lease) const {
    bool removed = false;
    withQueueLock([&](int root) { removed = remove(lease, root); });
    return removed;
}

std::optional<std::vector<std::uint8_t>> CrashReportStore::readReport(const std::filesystem::path& url) {
    const UniqueFd fd(::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1 ||
        static_cast<std::uint64_t>(info.st_size) > maxReportBytes) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(maxReportBytes + 1);
    std::size_t size = 0;
    while (size < buffer.size()) {
        const ssize_t got = ::read(fd.get(), buffer.data() + size, buffer.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    if (size < 1 || size > maxReportBytes) {
        return std::nullopt;
    }
    buffer.resize(size);
    return buffer;
}

}  // namespace tolvane
