#include "speech/hub/ModelCache.hpp"

#include "base/UTF8.hpp"
#include "platform/text/Text.hpp"

#include "platform/crypto/Crypto.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/net/SystemError.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadError.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace sonarith {

namespace fs = std::filesystem;

namespace {




bool cacheItemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool cacheItemIsDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The item's lstat-free attributes (symlinks followed); none when missing.
std::optional<struct stat> attributesIfPresent(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return info;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        return std::nullopt;
    }
    platform::throwFileError("stat", path);
}

// Removes everything in `folder` except the lock file; returns whether the
// lock file was kept.
bool removeContentsKeepingLock(const fs::path& folder) {
    bool keptLock = false;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        entries.push_back(entry.path());
    }
    for (const auto& entry : entries) {
        if (entry.filename() == ModelCache::lockFileName) {
            keptLock = true;
            continue;
        }
        platform::removeRecursively(entry);
    }
    return keptLock;
}

void writeMarker(const fs::path& folder, std::string_view revision) {
    platform::replaceItem(folder / ModelCache::revisionMarkerName, std::string(revision) + "\n");
}

bool isHexDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the local file has the listed size and content.
bool hasMatchingContent(const RemoteFile& file, const fs::path& local) {
    if (!file.contentID) {
        return false;
    }
    const auto info = attributesIfPresent(local);
    if (!info || !S_ISREG(info->st_mode)) {
        return false;
    }
    const auto localSize = static_cast<std::int64_t>(info->st_size);
    if (file.size >= 0 && file.size != localSize) {
        return false;
    }
    const std::string expected = platform::asciiLowercased(file.contentID->value);
    const bool sha1 = file.contentID->kind == RemoteFile::ContentID::Kind::gitBlobSHA1;
    if (expected.size() != (sha1 ? 40U : 64U) || !isHexDigits(expected)) {
        return false;
    }
    try {
        const std::string actual = sha1 ? platform::gitBlobIDOfFile(local) : platform::sha256HexOfFile(local);
        return actual == expected;
    } catch (const platform::CryptoError&) {
        if (!cacheItemExists(local)) {
            return false;
        }
        throw;
    }
}

// The bundle (".mlmodelc" folder) a relative path lies in, if any.
std::optional<std::string> bundleOf(std::string_view relative, bool folderIsBundle) {
    if (folderIsBundle) {
        return std::string();
    }
    std::string bundle;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part =
            relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!part.empty()) {
            if (!bundle.empty()) {
                bundle += "/";
            }
            bundle += part;
            if (part.ends_with(".mlmodelc")) {
                return bundle;
            }
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string CocoaFileError::caseName() const {
    switch (code_) {
        case noSuchFile: return "fileNoSuchFile";
        case noSuchFileOnRead: return "fileReadNoSuchFile";
        case corruptFile: return "fileReadCorruptFile";
        default: return "NSCocoaErrorDomain." + std::to_string(code_);
    }
}

const AppLogger& ModelCache::logger() {
    static const AppLogger log("DownloadUtils");
    return log;
}

std::string ModelCache::relativePath(std::string_view path, const std::optional<std::string>& subPath) {
    if (subPath && path.starts_with(*subPath + "/")) {
        return std::string(path.substr(subPath->size() + 1));
    }
    return std::string(path);
}

bool ModelCache::isMissingFile(const std::exception& error) {
    if (const auto* file = dynamic_cast<const platform::FileError*>(&error)) {
        return file->code() == ENOENT;
    }
    if (const auto* cocoa = dynamic_cast<const CocoaFileError*>(&error)) {
        return cocoa->code() == CocoaFileError::noSuchFile || cocoa->code() == CocoaFileError::noSuchFileOnRead;
    }
    if (const auto* system = dynamic_cast<const platform::SystemError*>(&error)) {
        if (system->domain() == platform::NSPOSIXErrorDomain && system->code() == ENOENT) {
            return true;
        }
        if (system->underlying()) {
            return isMissingFile(*system->underlying());
        }
    }
    if (const auto* fsError = dynamic_cast<const fs::filesystem_error*>(&error)) {
        return fsError->code() == std::errc::no_such_file_or_directory;
    }
    return false;
}

std::optional<ModelCache::LegacyCacheContents> ModelCache::legacyCacheContents(const fs::path& at,
                                                                               std::string_view revision) {
    if (revision == "main" || cacheItemExists(at / revisionMarkerName) || !cacheItemIsDirectory(at)) {
        return std::nullopt;
    }
    const fs::path root = fs::canonical(at);
    LegacyCacheContents contents;
    if (root.extension() == ".mlmodelc") {
        contents.bundles.insert("");
    }
    std::error_code error;
    fs::recursive_directory_iterator it(root, error);
    if (error) {
        return contents;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        const fs::path& entry = it->path();
        const std::string relative = entry.lexically_relative(root).generic_string();
        if (relative == lockFileName) {
            continue;
        }
        if (entry.extension() == ".mlmodelc") {
            contents.bundles.insert(relative);
            it.disable_recursion_pending();
            continue;
        }
        if (relative.ends_with(".partial") || relative.ends_with(".partial.etag")) {
            continue;
        }
        const auto info = attributesIfPresent(entry);
        if (info && S_ISREG(info->st_mode)) {
            contents.files.insert(relative);
        }
    }
    return contents;
}

void ModelCache::adoptLegacyCache(const fs::path& at, std::string_view revision, const std::vector<RemoteFile>& files,
                                  const std::optional<std::string>& subPath) {
    const auto legacy = legacyCacheContents(at, revision);
    if (!legacy) {
        return;
    }
    for (const auto& file : files) {
        if (!platform::isSafeRelativePath(relativePath(file.path, subPath))) {
            throw DownloadError::invalidResponse();
        }
    }
    const bool folderIsBundle = at.extension() == ".mlmodelc";

    std::set<std::string> expectedFiles;
    std::set<std::string> expectedBundles;
    std::set<std::string> staleBundles;
    std::vector<std::string> filesToDelete;
    std::vector<std::pair<std::string, std::optional<std::string>>> matched;

    for (const auto& file : files) {
        const std::string relative = relativePath(file.path, subPath);
        const auto bundle = bundleOf(relative, folderIsBundle);
        expectedFiles.insert(relative);
        if (bundle) {
            expectedBundles.insert(*bundle);
        }
        if (hasMatchingContent(file, at / relative)) {
            matched.emplace_back(relative, bundle);
        } else if (bundle) {
            staleBundles.insert(*bundle);
        } else {
            filesToDelete.push_back(relative);
        }
    }
    for (const auto& bundle : legacy->bundles) {
        if (!expectedBundles.contains(bundle)) {
            staleBundles.insert(bundle);
        }
    }
    for (const auto& file : legacy->files) {
        if (!expectedFiles.contains(file)) {
            filesToDelete.push_back(file);
        }
    }

    std::vector<fs::path> deletions;
    for (const auto& bundle : staleBundles) {
        deletions.push_back(bundle.empty() ? at : at / bundle);
    }
    for (const auto& file : filesToDelete) {
        deletions.push_back(at / file);
    }
    for (const auto& file : filesToDelete) {
        deletions.push_back(at / (file + ".partial"));
        deletions.push_back(at / (file + ".partial.etag"));
    }
    for (const auto& [file, bundle] : matched) {
        if (!bundle || !staleBundles.contains(*bundle)) {
            deletions.push_back(at / (file + ".partial"));
            deletions.push_back(at / (file + ".partial.etag"));
        }
    }
    for (const auto& item : deletions) {
        platform::removeRecursively(item);
    }
    platform::createDirectories(at);
    writeMarker(at, revision);
}

bool ModelCache::isRevisionCurrent(const fs::path& at, std::string_view revision) {
    std::string marker;
    try {
        marker = platform::readFile(at / revisionMarkerName);
    } catch (const std::exception&) {
        return revision == "main";
    }
    return tolvane::isValidUTF8(marker) && platform::trimmed(marker) == revision;
}

void ModelCache::prepareForDownload(const fs::path& at, std::string_view revision) {
    if (isRevisionCurrent(at, revision)) {
        platform::createDirectories(at);
        return;
    }
    if (cacheItemExists(at) || fs::is_symlink(at)) {
        if (cacheItemIsDirectory(at) && !fs::is_symlink(at)) {
            removeContentsKeepingLock(at);
        } else {
            platform::removeRecursively(at);
        }
    }
    platform::createDirectories(at);
    if (revision != "main") {
        writeMarker(at, revision);
    }
}

void ModelCache::createDirectoryRobustly(const fs::path& at, const fs::path& root) {
    if (cacheItemIsDirectory(at)) {
        return;
    }
    const fs::path target = platform::standardizedPath(at);
    const fs::path safeRoot = platform::standardizedPath(root);
    fs::path partial = "/";
    for (const auto& component : target.relative_path()) {
        partial /= component;
        std::error_code error;
        const auto status = fs::status(partial, error);
        const auto linkStatus = fs::symlink_status(partial, error);
        if (!fs::exists(status) && !fs::exists(linkStatus)) {
            platform::createDirectories(target);
            return;
        }
        if (fs::is_directory(status)) {
            continue;
        }
        // Only items inside the models folder may be replaced.
        if (partial == safeRoot || !platform::isWithinRoot(partial, safeRoot)) {
            throw platform::FileError("create directory", partial, ENOTDIR);
        }
        logger().warning("Removing file blocking directory creation: " + partial.string());
        platform::removeRecursively(partial);
        if (::mkdir(partial.c_str(), 0755) != 0) {
            platform::throwFileError("create directory", partial);
        }
    }
}

void ModelCache::verifyModelsPresent(const fs::path& at, const std::set<std::string>& models) {
    for (const auto& name : models) {
        if (!cacheItemExists(at / name)) {
            throw DownloadError::modelNotFound(name);
        }
    }
}

std::vector<std::string> ModelCache::missingModels(const fs::path& at, const std::set<std::string>& models) {
    std::vector<std::string> missing;
    for (const auto& name : models) {
        if (!cacheItemExists(at / name)) {
            missing.push_back(name);
        }
    }
    return missing;
}

std::vector<std::string> ModelCache::incompleteFiles(const fs::path& at, const std::set<std::string>& requiredFiles) {
    std::vector<std::string> incomplete;
    for (const auto& name : requiredFiles) {
        const fs::path item = at / name;
        if (!name.ends_with(".mlmodelc")) {
            if (!cacheItemExists(item)) {
                incomplete.push_back(name);
            }
            continue;
        }
        try {
            validateCompiledModelLayout(item, name);
        } catch (const tolvane::Error&) {
            incomplete.push_back(name);
            continue;
        }
        std::error_code error;
        fs::recursive_directory_iterator it(item, error);
        if (error) {
            continue;
        }
        for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error) {
                break;
            }
            if (it->path().extension() == ".partial") {
                incomplete.push_back(name);
                break;
            }
        }
    }
    return incomplete;
}

void ModelCache::validateCompiledModelLayout(const fs::path& at, std::string_view name) {
    if (!cacheItemExists(at)) {
        throw CocoaFileError(CocoaFileError::noSuchFile, at, "Model file not found: " + std::string(name));
    }
    if (!cacheItemIsDirectory(at)) {
        throw CocoaFileError(CocoaFileError::corruptFile, at, "Model path is not a directory: " + std::string(name));
    }
    if (!cacheItemExists(at / "coremldata.bin")) {
        logger().error("Missing coremldata.bin in " + std::string(name));
        throw CocoaFileError(CocoaFileError::corruptFile, at / "coremldata.bin",
                             "Missing coremldata.bin in model: " + std::string(name));
    }
}

void ModelCache::purgeCorruptedCache(const fs::path& at) {
    try {
        std::error_code error;
        const auto status = fs::symlink_status(at, error);
        if (!fs::exists(status)) {
            return;
        }
        bool keptLock = false;
        if (fs::is_directory(status)) {
            keptLock = removeContentsKeepingLock(at);
        }
        if (!keptLock) {
            platform::removeRecursively(at);
        }
        logger().info("Successfully deleted corrupted cache at " + at.string());
    } catch (const std::exception& error) {
        if (isMissingFile(error)) {
            return;
        }
        const auto* known = dynamic_cast<const tolvane::Error*>(&error);
        logger().warning("Failed to delete cache: " + (known ? known->description() : std::string(error.what())));
        logger().info("Will attempt to overwrite during re-download");
    }
}

void ModelCache::replaceContentsKeepingLock(const fs::path& at, const fs::path& staged) {
    std::set<std::string> incoming;
    for (const auto& entry : fs::directory_iterator(staged)) {
        const std::string name = entry.path().filename().string();
        if (name != lockFileName) {
            incoming.insert(name);
        }
    }
    platform::createDirectories(at);
    for (const auto& name : incoming) {
        platform::replaceItem(at / name, staged / name);
    }
    std::vector<fs::path> stale;
    for (const auto& entry : fs::directory_iterator(at)) {
        const std::string name = entry.path().filename().string();
        if (name != lockFileName && !incoming.contains(name)) {
            stale.push_back(entry.path());
        }
    }
    for (const auto& item : stale) {
        platform::removeRecursively(item);
    }
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& at,
                                                     const std::optional<std::string>& subPath) {
    std::vector<std::string> lines;
    for (const auto& file : remote) {
        if (file.size <= 0) {
            continue;
        }
        const std::string relative = relativePath(file.path, subPath);
        std::int64_t local = 0;
        struct stat info {};
        if (::stat((at / relative).c_str(), &info) == 0) {
            local = static_cast<std::int64_t>(info.st_size);
        }
        if (local < file.size) {
            lines.push_back(relative + " (" + std::to_string(local) + "/" + std::to_string(file.size) + " bytes)");
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace sonarith
