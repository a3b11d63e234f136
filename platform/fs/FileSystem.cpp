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

fs::path parentOrCurrent(const fs::path& file) {
    fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void syncFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throwFileError("open folder", folder);
    // Some file systems cannot flush a folder; the rename itself has happened.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) throwFileError("flush folder", folder);
}

// Flushes the regular file `file` to disk (opened without following a link).
void syncFile(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throwFileError("open", file);
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) throwFileError("flush", file);
}

// Renames `replacement` over `target` on one file system; an item of another
// kind or a non-empty folder at `target` is exchanged in one step and removed
// afterwards. errno is kept for the caller when the rename fails.
bool renameOver(const fs::path& replacement, const fs::path& target) {
    if (::rename(replacement.c_str(), target.c_str()) == 0) return true;
    if (errno != EISDIR && errno != ENOTDIR && errno != ENOTEMPTY && errno != EEXIST) return false;
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) return false;
    // `replacement` names the old item now; the new one is in place whatever happens to it.
    removeQuietly(replacement);
    return true;
}

// A copy of `replacement` staged in a fresh folder beside `target`, moved over
// `target`, and only then removed from its source.
void replaceAcrossFileSystems(const fs::path& target, const fs::path& replacement) {
    const fs::path folder = parentOrCurrent(target);
    std::string templ = (folder / ".tolvane-replace-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throwFileError("create a temporary folder for", target);
    const fs::path staging = templ;
    try {
        const fs::path copy = staging / target.filename();
        std::error_code ec;
        fs::copy(replacement, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) throw FileError("copy \"" + replacement.string() + "\" to", target, ec.value());
        replaceItem(target, copy);
    } catch (...) {
        removeQuietly(staging);
        throw;
    }
    removeQuietly(staging);
    removeQuietly(replacement);
}

bool isDotName(const char* name) {
    return (name[0] == '.' && name[1] == '\0') || (name[0] == '.' && name[1] == '.' && name[2] == '\0');
}

// Removes everything inside the open folder `dirFd`; never follows symlinks.
void removeFolderContents(int dirFd, const fs::path& path) {
    UniqueFd listFd(::dup(dirFd));
    if (!listFd) throwFileError("read folder", path);
    DIR* dir = ::fdopendir(listFd.get());
    if (dir == nullptr) throwFileError("read folder", path);
    (void)listFd.release();  // the DIR stream owns it now; closedir closes it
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
            UniqueFd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

fs::path moveAcrossFileSystems(const fs::path& source, const CandidateName& candidateName) {
    const fs::path destination = candidateName(1);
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
            const fs::path candidate = candidateName(attempt);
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

void writeAll(int fd, std::span<const std::uint8_t> data, const fs::path& path) {
    const std::uint8_t* next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, next, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError("write", path);
        }
        if (n == 0) throw FileError("write", path, EIO);
        next += n;
        left -= static_cast<std::size_t>(n);
    }
}

void writeAll(int fd, std::string_view data, const fs::path& path) {
    writeAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), path);
}

ReplacementFile::ReplacementFile(fs::path target, const ReplaceOptions& options) : target_(std::move(target)) {
    const fs::path folder = parentOrCurrent(target_);
    std::string templ = (folder / std::string(".").append(target_.filename().string()).append(".tmp-XXXXXX")).string();
    fd_.reset(::mkostemp(templ.data(), O_CLOEXEC));
    if (!fd_) throwFileError("create a temporary file for", target_);
    temporary_ = templ;
    if (::fchmod(fd_.get(), options.mode) != 0) {
        const int code = errno;
        fd_.reset();
        ::unlink(temporary_.c_str());
        throw FileError("set permissions of", temporary_, code);
    }
}

ReplacementFile::~ReplacementFile() {
    if (committed_) return;
    fd_.reset();
    ::unlink(temporary_.c_str());
}

void ReplacementFile::write(std::span<const std::uint8_t> data) {
    if (!fd_) throw FileError("write", temporary_, EBADF);
    writeAll(fd_.get(), data, temporary_);
}

void ReplacementFile::write(std::string_view data) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

void ReplacementFile::commit() {
    if (committed_ || !fd_) throw FileError("replace", target_, EBADF);
    if (::fsync(fd_.get()) != 0) throwFileError("flush", temporary_);
    if (!fd_.close()) throwFileError("close", temporary_);
    // A plain rename: a file's content never replaces a folder.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) throwFileError("replace", target_);
    committed_ = true;
    syncFolder(parentOrCurrent(target_));
}

void replaceItem(const fs::path& target, std::string_view data, const ReplaceOptions& options) {
    ReplacementFile file(target, options);
    file.write(data);
    file.commit();
}

void replaceItem(const fs::path& target, std::span<const std::uint8_t> data, const ReplaceOptions& options) {
    ReplacementFile file(target, options);
    file.write(data);
    file.commit();
}

void replaceItem(const fs::path& target, const fs::path& replacement) {
    struct stat st {};
    if (::lstat(replacement.c_str(), &st) != 0) throwFileError("replace \"" + target.string() + "\" with", replacement);
    if (S_ISREG(st.st_mode)) syncFile(replacement);
    if (!renameOver(replacement, target)) {
        if (errno == EXDEV) return replaceAcrossFileSystems(target, replacement);
        throwFileError("replace", target);
    }
    syncFolder(parentOrCurrent(target));
}

std::string readFile(const fs::path& file, std::uint64_t maxBytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer before it is refused.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) throwFileError("open", file);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwFileError("inspect", file);
    if (S_ISDIR(st.st_mode)) throw FileError("read", file, EISDIR);
    if (!S_ISREG(st.st_mode)) throw FileError("read", file, EINVAL, "it is not a regular file");
    const auto tooLarge = [&] {
        return FileError("read", file, EFBIG, "it is larger than " + std::to_string(maxBytes) + " bytes");
    };
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) throw tooLarge();
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError("read", file);
        }
        if (n == 0) break;
        // The file may have grown since it was measured.
        if (content.size() + static_cast<std::size_t>(n) > maxBytes) throw tooLarge();
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

fs::path numberedAlternative(const fs::path& given, int attempt) {
    const fs::path destination = given.has_filename() ? given : given.parent_path();  // "dir/" names "dir"
    if (attempt <= 1) return destination;
    const std::string suffix = std::string(" ").append(std::to_string(attempt));
    const fs::path name = destination.filename();
    const std::string stem = name.stem().string();
    const std::string extension = name.extension().string();
    return destination.parent_path() / (stem + suffix + extension);
}

fs::path parenthesizedAlternative(const fs::path& given, int attempt) {
    const fs::path destination = given.has_filename() ? given : given.parent_path();
    if (attempt <= 1) return destination;
    const fs::path name = destination.filename();
    return destination.parent_path() /
           (name.stem().string() + " (" + std::to_string(attempt - 1) + ")" + name.extension().string());
}

fs::path moveItemWithoutOverwrite(const fs::path& source, const fs::path& destination) {
    return moveItemWithoutOverwrite(source, [&](int attempt) { return numberedAlternative(destination, attempt); });
}

fs::path moveItemWithoutOverwrite(const fs::path& source, const CandidateName& candidateName) {
    for (int attempt = 1;; ++attempt) {
        const fs::path candidate = candidateName(attempt);
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            return candidate;
        }
        if (errno == EEXIST && attempt < 10000) continue;
        if (errno == EXDEV) return moveAcrossFileSystems(source, candidateName);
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

std::string replacingForbiddenFileNameCharacters(std::string_view name, char replacement,
                                                std::string_view alsoForbidden) {
    std::string cleaned;
    cleaned.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const std::string_view rest = name.substr(i);
        // Line breaks beyond ASCII: NEL (U+0085), LS (U+2028) and PS (U+2029).
        const std::size_t lineBreak = rest.starts_with("\xC2\x85")                                        ? 2
                                      : rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9") ? 3
                                                                                                          : 0;
        if (lineBreak > 0) {
            cleaned += replacement;
            i += lineBreak - 1;
            continue;
        }
        const bool forbidden = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' ||
                               alsoForbidden.find(static_cast<char>(c)) != std::string_view::npos;
        cleaned += forbidden ? replacement : static_cast<char>(c);
    }
    return cleaned;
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
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

namespace {
std::mutex scratchRunMutex;
std::optional<fs::path>& installedScratchRunFolder() {
    static auto* folder = new std::optional<fs::path>;  // never destroyed: read until exit
    return *folder;
}
}  // namespace

std::optional<fs::path> scratchRunFolder() {
    std::lock_guard lock(scratchRunMutex);
    return installedScratchRunFolder();
}

void setScratchRunFolder(std::optional<fs::path> folder) {
    std::lock_guard lock(scratchRunMutex);
    installedScratchRunFolder() = std::move(folder);
}

fs::path sharedScratchFolder() { return scratchFolder(processScratchFolderEnvironment(), ::getuid()); }

fs::path scratchFolder() {
    if (auto run = scratchRunFolder()) {
        ensurePrivateDirectory(*run, ::getuid());
        return *run;
    }
    return sharedScratchFolder();
}

void setFileSystemWarningHandler(FileSystemWarningHandler handler) { warningHandler.store(handler); }

namespace {

// Clears the group and other bits of the open item `fd` when it is a file or
// a folder; whether its mode changed.
bool restrictOpenItemToOwner(int fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwFileError("inspect", path);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
    const mode_t mode = st.st_mode & 07777;
    if ((mode & 077) == 0) return false;
    if (::fchmod(fd, mode & ~mode_t{077}) != 0) throwFileError("set permissions of", path);
    return true;
}

// Opens the file or folder `name` of `dirFd` without following a link; none
// for a link or an item of another kind.
UniqueFd openOwnItemAt(int dirFd, const char* name, const fs::path& path) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return UniqueFd();
        throwFileError("inspect", path);
    }
    if (S_ISLNK(st.st_mode)) throw FileError("set permissions of", path, ELOOP, "it is a symbolic link");
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return UniqueFd();
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
    UniqueFd fd(::openat(dirFd, name, flags));
    if (!fd) {
        if (errno == ENOENT) return UniqueFd();
        throwFileError("open", path);
    }
    return fd;
}

std::size_t restrictFolderContentsToOwner(int dirFd, const fs::path& path, const FileFailureHandler& onFailure) {
    std::vector<std::string> names;
    {
        UniqueFd listFd(::dup(dirFd));
        DIR* dir = listFd ? ::fdopendir(listFd.get()) : nullptr;
        if (dir == nullptr) {
            onFailure(FileError("read folder", path, errno));
            return 0;
        }
        (void)listFd.release();  // the DIR stream owns it now
        while (dirent* entry = ::readdir(dir)) {
            if (!isDotName(entry->d_name) && entry->d_type != DT_LNK) names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    std::size_t changed = 0;
    for (const auto& name : names) {
        const fs::path childPath = path / name;
        try {
            const UniqueFd child = openOwnItemAt(dirFd, name.c_str(), childPath);
            if (!child) continue;
            changed += restrictOpenItemToOwner(child.get(), childPath) ? 1 : 0;
            struct stat st {};
            if (::fstat(child.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
                changed += restrictFolderContentsToOwner(child.get(), childPath, onFailure);
            }
        } catch (const FileError& error) {
            if (error.code() != ELOOP) onFailure(error);  // a link that appeared meanwhile is skipped
        }
    }
    return changed;
}

}  // namespace

bool restrictToOwner(const fs::path& path) {
    const UniqueFd fd = openOwnItemAt(AT_FDCWD, path.c_str(), path);
    return fd && restrictOpenItemToOwner(fd.get(), path);
}

std::size_t restrictTreeToOwner(const fs::path& folder, const FileFailureHandler& onFailure) {
    try {
        const UniqueFd fd = openOwnItemAt(AT_FDCWD, folder.c_str(), folder);
        if (!fd) return 0;
        std::size_t changed = restrictOpenItemToOwner(fd.get(), folder) ? 1 : 0;
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
            changed += restrictFolderContentsToOwner(fd.get(), folder, onFailure);
        }
        return changed;
    } catch (const FileError& error) {
        onFailure(error);
        return 0;
    }
}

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
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

void removeQuietly(const fs::path& path) {
    try {
        (void)removeRecursively(path);
    } catch (const FileError&) {
        // The failure being reported matters more than the leftover.
    }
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
