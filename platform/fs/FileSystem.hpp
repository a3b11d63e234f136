#pragma once
// File-system operations that the rest of the system relies on for safety:
// crash-safe replacement, bounded reads, moves that never overwrite, path
// checks for paths that come from outside, the per-user scratch folder and
// symlink-safe removal.
// Every failure throws platform::FileError.

#include "platform/fs/UniqueFd.hpp"

#include <sys/types.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class FileError;

struct ReplaceOptions {
    // Permission bits of the written file, applied exactly (the umask does not
    // narrow them).
    mode_t mode = 0644;
};

// The one way an item is replaced so that a crash leaves either the old or
// the new one, never a mix and never nothing: the new content is written to a
// temporary file in the target's folder, flushed to disk and renamed over the
// target, then the folder is flushed. The target is never removed first.
//
// Writes `data` as the new content of the file `target`. On failure the
// temporary file is removed and `target` is untouched; a folder at `target` is
// not replaced (EISDIR).
void replaceItem(const std::filesystem::path& target, std::string_view data, const ReplaceOptions& options = {});
// Text of any string type (std::string, a literal) is content, never a path.
template <typename Text>
    requires std::convertible_to<const Text&, std::string_view>
void replaceItem(const std::filesystem::path& target, const Text& data, const ReplaceOptions& options = {}) {
    replaceItem(target, std::string_view(data), options);
}
void replaceItem(const std::filesystem::path& target, std::span<const std::uint8_t> data,
                 const ReplaceOptions& options = {});

// Moves the existing item `replacement` (a file, folder or link) over
// `target`, whatever kind of item `target` is or whether it exists. A file is
// flushed first; an item of another kind at `target` (or a non-empty folder)
// is swapped out in one step (RENAME_EXCHANGE) and then removed. From another
// file system the replacement is first copied into the target's folder, and
// removed from its place once the copy has replaced the target. On failure
// `target` is untouched.
void replaceItem(const std::filesystem::path& target, const std::filesystem::path& replacement);

// A file written piece by piece that replaces `target` on `commit()`, with the
// guarantees of replaceItem. Until the commit the content lives in a temporary
// file beside the target ("." + name + ".tmp-XXXXXX"), removed by destruction
// unless committed. Not for use from several threads at once.
class ReplacementFile {
public:
    explicit ReplacementFile(std::filesystem::path target, const ReplaceOptions& options = {});
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    void write(std::span<const std::uint8_t> data);
    void write(std::string_view data);
    // Flushes and closes the file, renames it over the target and flushes the folder.
    void commit();

    [[nodiscard]] const std::filesystem::path& target() const { return target_; }
    [[nodiscard]] const std::filesystem::path& temporaryPath() const { return temporary_; }

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    UniqueFd fd_;
    bool committed_ = false;
};

// Writes all of `data` to `fd`, retrying short and interrupted writes; `path`
// names the file in the FileError thrown on failure.
void writeAll(int fd, std::span<const std::uint8_t> data, const std::filesystem::path& path);
void writeAll(int fd, std::string_view data, const std::filesystem::path& path);

// The largest file readFile reads unless the caller gives a limit.
inline constexpr std::uint64_t defaultReadLimit = std::uint64_t{64} << 20;

// The whole content of a regular file (a final symlink is followed). Throws
// FileError: ENOENT when missing, EISDIR for a folder, EINVAL for any other
// item that is not a regular file (a FIFO is never waited on), EFBIG when the
// file holds more than `maxBytes` bytes.
std::string readFile(const std::filesystem::path& file, std::uint64_t maxBytes = defaultReadLimit);

// Moves `source` to `destination` without ever replacing an existing item.
// When `destination` is taken, the next free name is used: "name 2.ext",
// "name 3.ext", ... (the number goes before the last extension; a name
// without extension, a folder or a dot-file gets " 2", " 3", ... appended).
// Across file systems the item is copied (symlinks copied as links) under a
// temporary name, renamed into place and only then removed from its source.
// Returns the path that was used.
std::filesystem::path moveItemWithoutOverwrite(const std::filesystem::path& source,
                                               const std::filesystem::path& destination);

// The same with names of the caller's own: `candidateName(1)`, then 2, 3, ...
// until one is free.
using CandidateName = std::function<std::filesystem::path(int attempt)>;
std::filesystem::path moveItemWithoutOverwrite(const std::filesystem::path& source,
                                               const CandidateName& candidateName);

// The name tried for the `attempt`-th free name (attempt 1 is the name itself).
std::filesystem::path numberedAlternative(const std::filesystem::path& destination, int attempt);

// The free names "name (1).ext", "name (2).ext", ... for attempts 2, 3, ...
// (attempt 1 is the name itself; the number goes before the last extension).
std::filesystem::path parenthesizedAlternative(const std::filesystem::path& destination, int attempt);

// Absolute (against the current folder), lexically normalised ("." and ".."
// resolved without looking at the disk, so symlinks are not followed), and
// without a trailing "/" (except for "/" itself).
std::filesystem::path standardizedPath(const std::filesystem::path& path);

// The user's home folder: `homeVariable` (the value of HOME) when set and not
// empty, else the password database's entry for this user, else "/".
std::filesystem::path homeDirectory(const std::optional<std::string>& homeVariable);
// The same with HOME read from this process's environment.
std::filesystem::path homeDirectory();
// The home folder of the named user; none for an unknown user.
std::optional<std::filesystem::path> homeDirectoryOfUser(const std::string& user);

// Whether `candidate` is `root` itself or lies below it, comparing the
// standardised forms component by component ("/a/bc" is not within "/a/b").
bool isWithinRoot(const std::filesystem::path& candidate, const std::filesystem::path& root);

// Whether a relative path that came from outside (an archive entry, a listing)
// is safe to join to a root: not empty, not absolute, no NUL or backslash, and
// no empty, "." or ".." component (so no "a//b" and no trailing "/").
bool isSafeRelativePath(std::string_view path);

// The longest file name (one path component) that Linux file systems take, in bytes.
inline constexpr std::size_t maximumFileNameBytes = 255;
// What replaceItem adds to a file name for its temporary file: "." before
// and ".tmp-XXXXXX" after. A name that replaceItem writes is at most
// maximumFileNameBytes less this.
inline constexpr std::size_t replacementTemporaryNameBytes = 12;

// `name` with every character that must not reach a file name replaced by
// `replacement`, one for each character: "/", "\", ":", NUL and the other C0
// controls, DEL, the line breaks beyond ASCII (NEL, LS, PS) and the ASCII
// characters of `alsoForbidden`.
[[nodiscard]] std::string replacingForbiddenFileNameCharacters(std::string_view name, char replacement,
                                                               std::string_view alsoForbidden = {});

// Creates `folder` (and missing parents) with mode 0700 unless it exists, then
// checks it: refused (FileError) when it is a symlink, not a folder or not
// owned by `owner`; permissions looser than 0700 are tightened.
void ensurePrivateDirectory(const std::filesystem::path& folder, uid_t owner);

// The variables that choose the scratch folder (unset: absent).
struct ScratchFolderEnvironment {
    std::optional<std::string> runtimeDirectory{};    // XDG_RUNTIME_DIR
    std::optional<std::string> temporaryDirectory{};  // TMPDIR
};

// Where the per-user scratch folder is, a place nobody else can block:
//   1. "$XDG_RUNTIME_DIR/tolvane" when that variable names an existing folder
//      (not a link) owned by `owner` with mode 0700;
//   2. otherwise "${TMPDIR:-/tmp}/tolvane-<uid>" (a relative TMPDIR is
//      ignored, with a warning);
//   3. when the name chosen in 1 or 2 is taken (a link, not a folder, or
//      owned by someone else), a fresh private folder made with mkdtemp
//      beside it, "tolvane-<uid>-XXXXXX", with a warning. It is made once
//      per process and parent and reused while it stays usable.
// The folder of 1 and 2 is not created here (see scratchFolder).
std::filesystem::path scratchFolderLocation(const ScratchFolderEnvironment& environment, uid_t owner);
// The same for this process's environment and user.
std::filesystem::path scratchFolderLocation();

// The scratch folder's location, created and checked as by
// ensurePrivateDirectory.
std::filesystem::path scratchFolder(const ScratchFolderEnvironment& environment, uid_t owner);
// The same for this process's environment and user; while a run folder is
// installed (ScratchRun), that folder.
std::filesystem::path scratchFolder();

// The per-user scratch folder itself (created and checked), also during a
// run: for what outlives a run, such as the leases of library rows.
std::filesystem::path sharedScratchFolder();

// The folder below the scratch folder that holds the scratch files of the
// run this process is doing; none when no run is installed.
std::optional<std::filesystem::path> scratchRunFolder();
// Installs (or, with none, removes) the run folder. Only ScratchRun calls it.
void setScratchRunFolder(std::optional<std::filesystem::path> folder);

// Receives what the file-system layer worked around instead of failing (a
// relative TMPDIR, a blocked scratch folder): an event name and the paths
// concerned. The application installs one at start-up to write them to its
// log; without one they are dropped.
using FileSystemWarningHandler = void (*)(std::string_view event, const std::filesystem::path& path,
                                          const std::filesystem::path& replacement);
void setFileSystemWarningHandler(FileSystemWarningHandler handler);

// Creates `folder` and its missing parents with `mode`; existing ones are left alone.
void createDirectories(const std::filesystem::path& folder, mode_t mode = 0755);

// Clears the group and other permission bits of the file or folder `path`.
// A symbolic link is refused (ELOOP), never followed; another kind of item is
// left alone. Returns whether the mode changed (false also when nothing is
// there). Throws FileError.
bool restrictToOwner(const std::filesystem::path& path);

// The same for `folder` and every file and folder below it; links and items
// of other kinds are skipped, never followed. A failure goes to `onFailure`
// and the walk goes on. Returns how many items changed.
using FileFailureHandler = std::function<void(const FileError&)>;
std::size_t restrictTreeToOwner(const std::filesystem::path& folder, const FileFailureHandler& onFailure);

// Removes `path` and, for a folder, everything below it. Symlinks are removed
// as links and never followed, at the top or anywhere below. Returns false
// when nothing existed.
bool removeRecursively(const std::filesystem::path& path);
// removeRecursively for clean-up whose failure must not hide what the caller
// reports: a FileError is dropped and whatever it could not remove stays.
void removeQuietly(const std::filesystem::path& path);

// The creation (birth) time of the item, without following a final symlink;
// none when the file system does not record one.
std::optional<std::chrono::system_clock::time_point> creationDate(const std::filesystem::path& path);

}  // namespace platform
