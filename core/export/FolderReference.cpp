#include "core/export/FolderReference.hpp"

#include "base/JSONEncoder.hpp"
#include "platform/fs/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace tolvane {

namespace {

std::optional<struct stat> folderStatus(const std::filesystem::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    return status;
}

}  // namespace

std::optional<FolderReference> FolderReference::make(const std::filesystem::path& folder) {
    const auto status = folderStatus(folder);
    if (!status) return std::nullopt;
    std::error_code error;
    auto resolved = std::filesystem::canonical(folder, error);
    if (error) resolved = platform::standardizedPath(folder);
    return FolderReference{resolved, static_cast<std::uint64_t>(status->st_dev),
                           static_cast<std::uint64_t>(status->st_ino)};
}

std::vector<std::uint8_t> FolderReference::data() const {
    const JSONEncoder encoder({.sortedKeys = true});
    const std::string text = encoder.encode(nlohmann::json{{"device", device}, {"inode", inode}, {"path", path.string()}});
    return {text.begin(), text.end()};
}

std::optional<FolderReference> FolderReference::fromData(const std::vector<std::uint8_t>& data) {
    const auto value = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto path = value.find("path");
    const auto device = value.find("device");
    const auto inode = value.find("inode");
    if (path == value.end() || !path->is_string() || device == value.end() || !device->is_number_unsigned() ||
        inode == value.end() || !inode->is_number_unsigned()) {
        return std::nullopt;
    }
    const std::filesystem::path folder = path->get<std::string>();
    if (!folder.is_absolute()) return std::nullopt;
    return FolderReference{folder, device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
}

std::optional<FolderReference::Resolution> FolderReference::resolve() const {
    const auto status = folderStatus(path);
    if (!status) return std::nullopt;
    const bool sameFolder = static_cast<std::uint64_t>(status->st_dev) == device &&
                            static_cast<std::uint64_t>(status->st_ino) == inode;
    return Resolution{path, !sameFolder};
}

}  // namespace tolvane
