#include "platform/fs/FileSystem.hpp"

#include "platform/fs/FileError.hpp"

#include <dirent.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace fs = std::filesystem;

namespace {

// Closes a descriptor on scope exit.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

fs::path parentOrCurrent(const fs::path& file) {
    fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size, const fs::path& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError("write", path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void syncFolder(const fs::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throwFileError("open folder", folder);
    // Some file systems cannot flush a folder; the rename itself has happened.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) throwFileError("flush folder", folder);
}

void writeAtomically(const fs::path& file, const std::uint8_t* data, std::size_t size,
                     const AtomicWriteOptions& options) {
    const fs::path folder = parentOrCurrent(file);
    std::string templ = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    int rawFd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (rawFd < 0) throwFileError("create a temporary file for", file);
    Descriptor fd(rawFd);
    const fs::path temporary = templ;
    try {
        if (::fchmod(fd.get(), options.mode) != 0) throwFileError("set permissions of", temporary);
        writeAll(fd.get(), data, size, temporary);
        if (::fsync(fd.get()) != 0) throwFileError("flush", temporary);
        if (::close(fd.release()) != 0) throwFileError("close", temporary);
        if (::rename(temporary.c_str(), file.c_str()) != 0) throwFileError("replace", file);
    } catch (...) {
        fd.reset();
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(folder);
}

bool isDotName(const char* name) {
    return (name[0] == '.' && name[1] == '\0') || (name[0] == '.' && name[1] == '.' && name[2] == '\0');
}

// Removes everything inside the open folder `dirFd`; never follows symlinks.
void removeFolderContents(int dirFd, const fs::path& path) {
    int listFd = ::dup(dirFd);
    if (listFd < 0) throwFileError("read folder", path);
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        throwFileError("read folder", path);
    }
    std::vector<std::pair<std::string, bool>> entries;  // name, is a real folder
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (isDotName(entry->d_name)) continue;
        bool isFolder = false;
        if (entry->d_type == DT_DIR) {
            isFolder = true;
        } else if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) isFolder = S_ISDIR(st.st_mode);
        }
        entries.emplace_back(entry->d_name, isFolder);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        errno = readError;
        throwFileError("read folder", path);
    }
    for (const auto& [name, isFolder] : entries) {
        const fs::path childPath = path / name;
        if (isFolder) {
            Descriptor child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.get() < 0) {
                // Replaced by a symlink or a file since it was listed: remove that entry itself.
                if (errno == ELOOP || errno == ENOTDIR) {
                    if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) throwFileError("remove", childPath);
                    continue;
                }
                if (errno == ENOENT) continue;
                throwFileError("open folder", childPath);
            }
            removeFolderContents(child.get(), childPath);
            child.reset();
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throwFileError("remove", childPath);
        } else {
            if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) throwFileError("remove", childPath);
        }
    }
}

fs::path moveAcrossFileSystems(const fs::path& source, const fs::path& destination) {
    const fs::path folder = parentOrCurrent(destination);
    std::string templ = (folder / ".tolvane-move-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throwFileError("create a temporary folder for", destination);
    const fs::path staging = templ;
    try {
        const fs::path copy = staging / destination.filename();
        std::error_code ec;
        fs::copy(source, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) throw FileError("copy \"" + source.string() + "\" to", destination, ec.value());
        for (int attempt = 1;; ++attempt) {
            const fs::path candidate = numberedAlternative(destination, attempt);
            if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
                ::rmdir(staging.c_str());
                removeRecursively(source);
                return candidate;
            }
            if (errno != EEXIST || attempt >= 10000) throwFileError("move into place", candidate);
        }
    } catch (...) {
        try {
            removeRecursively(staging);
        } catch (const FileError&) {
            // The original failure is the one to report.
        }
        throw;
    }
}

}  // namespace

void writeFileAtomically(const fs::path& file, std::string_view data, const AtomicWriteOptions& options) {
    writeAtomically(file, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), options);
}

void writeFileAtomically(const fs::path& file, std::span<const std::uint8_t> data, const AtomicWriteOptions& options) {
    writeAtomically(file, data.data(), data.size(), options);
}

std::string readFile(const fs::path& file) {
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throwFileError("open", file);
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError("read", file);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

fs::path numberedAlternative(const fs::path& given, int attempt) {
    const fs::path destination = given.has_filename() ? given : given.parent_path();  // "dir/" names "dir"
    if (attempt <= 1) return destination;
    const std::string suffix = " " + std::to_string(attempt);
    const fs::path name = destination.filename();
    const std::string stem = name.stem().string();
    const std::string extension = name.extension().string();
    return destination.parent_path() / (stem + suffix + extension);
}

fs::path moveItemWithoutOverwrite(const fs::path& source, const fs::path& destination) {
    for (int attempt = 1;; ++attempt) {
        const fs::path candidate = numberedAlternative(destination, attempt);
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            return candidate;
        }
        if (errno == EEXIST && attempt < 10000) continue;
        if (errno == EXDEV) return moveAcrossFileSystems(source, destination);
        throwFileError("move \"" + source.string() + "\" to", candidate);
    }
}

fs::path standardizedPath(const fs::path& path) {
    fs::path absolute = path.is_absolute() ? path : fs::current_path() / path;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool isWithinRoot(const fs::path& candidate, const fs::path& root) {
    const fs::path c = standardizedPath(candidate);
    const fs::path r = standardizedPath(root);
    auto ci = c.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++ci) {
        if (ci == c.end() || *ci != *ri) return false;
    }
    return true;
}

bool isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        const std::string_view component = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

void createDirectories(const fs::path& folder, mode_t mode) {
    fs::path current;
    for (const auto& part : standardizedPath(folder)) {
        current /= part;
        if (::mkdir(current.c_str(), mode) == 0) continue;
        if (errno != EEXIST) throwFileError("create folder", current);
        struct stat st {};
        if (::stat(current.c_str(), &st) != 0) throwFileError("inspect", current);
        if (!S_ISDIR(st.st_mode)) throw FileError("create folder", current, ENOTDIR);
    }
}

void ensurePrivateDirectory(const fs::path& folder, uid_t owner) {
    const fs::path path = standardizedPath(folder);
    if (path.has_parent_path()) createDirectories(path.parent_path(), 0700);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throwFileError("create folder", path);
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            throw FileError("use private folder", path, ELOOP, "it is a symbolic link");
        }
        if (error == ENOTDIR || error == ELOOP) throw FileError("use private folder", path, ENOTDIR, "it is not a folder");
        errno = error;
        throwFileError("open folder", path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwFileError("inspect", path);
    if (st.st_uid != owner) {
        throw FileError("use private folder", path, EPERM,
                        "it is owned by another user (uid " + std::to_string(st.st_uid) + ")");
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) throwFileError("set permissions of", path);
}

namespace {

std::atomic<FileSystemWarningHandler> warningHandler{nullptr};

void warn(std::string_view event, const fs::path& path, const fs::path& replacement = {}) {
    if (const auto handler = warningHandler.load()) handler(event, path, replacement);
}

// A real folder (not a link) owned by `owner`; with `exactMode`, with exactly
// those permission bits.
bool isOwnedFolder(const fs::path& path, uid_t owner, std::optional<mode_t> exactMode = std::nullopt) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner) return false;
    return !exactMode || (st.st_mode & 07777) == *exactMode;
}

// The fall-back folders made by this process, by the name they stand in for.
std::mutex fallbackMutex;
std::map<fs::path, fs::path>& fallbackFolders() {
    static auto* folders = new std::map<fs::path, fs::path>;  // never destroyed: used until exit
    return *folders;
}

fs::path fallbackFor(const fs::path& blocked, uid_t owner) {
    std::lock_guard lock(fallbackMutex);
    auto& folders = fallbackFolders();
    if (const auto it = folders.find(blocked); it != folders.end() && isOwnedFolder(it->second, owner, 0700)) {
        return it->second;
    }
    std::string templ = blocked.string() + "-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throwFileError("create a private folder beside", blocked);
    const fs::path folder = templ;
    if (::chmod(folder.c_str(), 0700) != 0) throwFileError("set permissions of", folder);
    folders[blocked] = folder;
    warn("scratch_folder_taken_using_fallback", blocked, folder);
    return folder;
}

// Warns once per process and value: the location is worked out at every use.
void warnRelativeTemporaryDirectory(const std::string& value, const fs::path& used) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) warn("scratch_folder_relative_tmpdir_ignored", value, used);
}

ScratchFolderEnvironment processScratchFolderEnvironment() {
    const auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    };
    return {.runtimeDirectory = variable("XDG_RUNTIME_DIR"), .temporaryDirectory = variable("TMPDIR")};
}

}  // namespace

fs::path scratchFolderLocation(const ScratchFolderEnvironment& environment, uid_t owner) {
    fs::path folder;
    const auto& runtime = environment.runtimeDirectory;
    if (runtime && !runtime->empty() && fs::path(*runtime).is_absolute() &&
        isOwnedFolder(standardizedPath(*runtime), owner, 0700)) {
        folder = standardizedPath(*runtime) / "tolvane";
    } else {
        fs::path base("/tmp");
        if (const auto& tmp = environment.temporaryDirectory; tmp && !tmp->empty()) {
            if (fs::path(*tmp).is_absolute()) {
                base = standardizedPath(*tmp);
            } else {
                warnRelativeTemporaryDirectory(*tmp, base);
            }
        }
        folder = base / ("tolvane-" + std::to_string(owner));
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return folder;
        throwFileError("inspect", folder);
    }
    if (S_ISDIR(st.st_mode) && st.st_uid == owner) return folder;
    return fallbackFor(folder, owner);
}

fs::path scratchFolderLocation() { return scratchFolderLocation(processScratchFolderEnvironment(), ::getuid()); }

fs::path scratchFolder(const ScratchFolderEnvironment& environment, uid_t owner) {
    const fs::path folder = scratchFolderLocation(environment, owner);
    ensurePrivateDirectory(folder, owner);
    return folder;
}

fs::path scratchFolder() { return scratchFolder(processScratchFolderEnvironment(), ::getuid()); }

void setFileSystemWarningHandler(FileSystemWarningHandler handler) { warningHandler.store(handler); }

bool removeRecursively(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        throwFileError("inspect", path);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwFileError("remove", path);
        return true;
    }
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {  // swapped for a link or file meanwhile
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwFileError("remove", path);
            return true;
        }
        throwFileError("open folder", path);
    }
    removeFolderContents(fd.get(), path);
    fd.reset();
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) throwFileError("remove", path);
    return true;
}

std::optional<std::chrono::system_clock::time_point> creationDate(const fs::path& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0) throwFileError("inspect", path);
    if ((stx.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(stx.stx_btime.tv_sec) +
                                                                          nanoseconds(stx.stx_btime.tv_nsec)));
}

namespace {

// getpwuid_r / getpwnam_r with a buffer that grows while the entry does not fit.
template <class Lookup>
std::optional<std::filesystem::path> passwordEntryHome(Lookup lookup) {
    std::vector<char> buffer(1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int status = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (status == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0 || found == nullptr || entry.pw_dir == nullptr || *entry.pw_dir == '\0') return std::nullopt;
        return std::filesystem::path(entry.pw_dir);
    }
}

}  // namespace

std::filesystem::path homeDirectory(const std::optional<std::string>& homeVariable) {
    if (homeVariable && !homeVariable->empty()) return *homeVariable;
    const uid_t uid = ::getuid();
    if (auto home = passwordEntryHome([uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
            return ::getpwuid_r(uid, entry, buffer, size, found);
        })) {
        return *home;
    }
    return "/";
}

std::filesystem::path homeDirectory() {
    const char* home = std::getenv("HOME");
    return homeDirectory(home != nullptr ? std::optional<std::string>(home) : std::nullopt);
}

std::optional<std::filesystem::path> homeDirectoryOfUser(const std::string& user) {
    if (user.empty()) return std::nullopt;
    return passwordEntryHome([&user](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwnam_r(user.c_str(), entry, buffer, size, found);
    });
}

}  // namespace platform
