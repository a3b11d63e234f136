#pragma once
// The rules of the local model folders: which revision a folder holds, when
// it counts as complete, how a legacy folder (one without a revision marker)
// is compared file by file with the hub listing, how a folder is prepared
// before a download, how a compiled model is checked before loading, and how
// a broken folder is removed.
//
// A repository folder lies at <models root>/<folder name>; a folder fetched
// at a pinned revision carries ".sonarith-revision" (the revision and "\n").
// Every operation is synchronous, keeps no state and may run on any thread.

#include "base/Error.hpp"
#include "speech/hub/RemoteFile.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sonarith {

class AppLogger;

// A file-system failure in the "NSCocoaErrorDomain": code 4 (no such file)
// or 259 (corrupt file), with the path it concerns and its own sentence.
class CocoaFileError final : public tolvane::Error {
public:
    static constexpr long noSuchFile = 4;
    static constexpr long noSuchFileOnRead = 260;
    static constexpr long corruptFile = 259;

    CocoaFileError(long code, std::filesystem::path filePath, std::string description)
        : code_(code), filePath_(std::move(filePath)), description_(std::move(description)) {}

    [[nodiscard]] long code() const { return code_; }
    [[nodiscard]] const std::filesystem::path& filePath() const { return filePath_; }
    [[nodiscard]] std::string description() const override { return description_; }
    [[nodiscard]] std::string typeName() const override { return "CocoaError"; }
    [[nodiscard]] std::string caseName() const override;

private:
    long code_;
    std::filesystem::path filePath_;
    std::string description_;
};

class ModelCache {
public:
    ModelCache() = delete;

    static constexpr std::string_view revisionMarkerName = ".sonarith-revision";
    // The advisory lock of downloads and loads of one repository folder; it
    // survives wiping and purging of the folder and is never adopted.
    static constexpr std::string_view lockFileName = ".sonarith-download.lock";

    // What a legacy folder holds, relative to it: the ".mlmodelc" folders
    // (the empty path for the folder itself) and the regular files outside them.
    struct LegacyCacheContents {
        std::set<std::string> bundles;
        std::set<std::string> files;
        bool operator==(const LegacyCacheContents&) const = default;
    };

    // Category "DownloadUtils".
    [[nodiscard]] static const AppLogger& logger();

    // Absent for revision "main", for a folder with a marker, and when the
    // folder is not a directory.
    [[nodiscard]] static std::optional<LegacyCacheContents> legacyCacheContents(const std::filesystem::path& at,
                                                                                std::string_view revision);

    // Keeps the legacy files whose size and content id match the listing,
    // deletes the rest (a mismatch inside a ".mlmodelc" condemns the whole
    // bundle) and writes the marker. Does nothing without legacy contents.
    // Listed paths that are not safe relative paths fail with
    // DownloadError::invalidResponse before anything is deleted.
    static void adoptLegacyCache(const std::filesystem::path& at, std::string_view revision,
                                 const std::vector<RemoteFile>& files, const std::optional<std::string>& subPath);

    // Keeps the folder when its marker names `revision` (or, for "main",
    // when there is no readable marker); otherwise wipes it, recreates it
    // and, unless the revision is "main", writes the marker.
    static void prepareForDownload(const std::filesystem::path& at, std::string_view revision);

    // Whether the folder's marker counts as current for `revision`.
    [[nodiscard]] static bool isRevisionCurrent(const std::filesystem::path& at, std::string_view revision);

    // Creates `at` even when plain files block some of its path components;
    // a blocking item is replaced only when it lies below `root`.
    static void createDirectoryRobustly(const std::filesystem::path& at, const std::filesystem::path& root);

    // Throws DownloadError::modelNotFound naming the first missing name.
    static void verifyModelsPresent(const std::filesystem::path& at, const std::set<std::string>& models);
    // Names with nothing at that name inside the folder, ascending.
    [[nodiscard]] static std::vector<std::string> missingModels(const std::filesystem::path& at,
                                                                const std::set<std::string>& models);
    // Names that are missing, or ".mlmodelc" folders without a valid layout or
    // with ".partial" leftovers below them; ascending.
    [[nodiscard]] static std::vector<std::string> incompleteFiles(const std::filesystem::path& at,
                                                                  const std::set<std::string>& requiredFiles);
    // Throws CocoaFileError: "Model file not found: <name>", "Model path is not
    // a directory: <name>", "Missing coremldata.bin in model: <name>".
    static void validateCompiledModelLayout(const std::filesystem::path& at, std::string_view name);

    // Removes the folder's contents (all but the lock file) and the folder
    // when nothing is left; never fails.
    static void purgeCorruptedCache(const std::filesystem::path& at);

    // Puts the complete set in the folder `staged` in the place of the set in
    // `at`, keeping `at`'s lock file: each item of `staged` replaces the item
    // of its name in one step, then the items `staged` does not have go.
    // `staged` and `at` are on one file system. Throws FileError.
    static void replaceContentsKeepingLock(const std::filesystem::path& at, const std::filesystem::path& staged);

    // "<relative path> (<local>/<hub> bytes)" for each local file smaller than
    // the listing says, ascending.
    [[nodiscard]] static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                                  const std::filesystem::path& at,
                                                                  const std::optional<std::string>& subPath);

    // Whether an error means that an item does not exist.
    [[nodiscard]] static bool isMissingFile(const std::exception& error);

    // The path of a listed file relative to the repository folder.
    [[nodiscard]] static std::string relativePath(std::string_view path, const std::optional<std::string>& subPath);
};

}  // namespace sonarith
