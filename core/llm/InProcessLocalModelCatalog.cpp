#include "core/llm/InProcessLocalModelCatalog.hpp"

#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"

#include "base/JSONEncoder.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <optional>

namespace tolvane {

namespace {

// Markers are small; anything larger is not one.
constexpr std::uint64_t markerReadLimit = 1 << 20;

std::optional<InProcessModelManifest> decodeManifest(const std::string& text) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    const auto modelID = value.find("modelID");
    const auto revision = value.find("revision");
    const auto files = value.find("files");
    if (modelID == value.end() || !modelID->is_string() || revision == value.end() || !revision->is_string() ||
        files == value.end() || !files->is_array()) {
        return std::nullopt;
    }
    InProcessModelManifest manifest{modelID->get<std::string>(), revision->get<std::string>(), {}};
    for (const auto& file : *files) {
        if (!file.is_object()) return std::nullopt;
        const auto path = file.find("path");
        const auto sha = file.find("sha256");
        const auto size = file.find("size");
        if (path == file.end() || !path->is_string() || sha == file.end() || !sha->is_string() ||
            size == file.end() || !size->is_number_integer()) {
            return std::nullopt;
        }
        manifest.files.push_back({path->get<std::string>(), sha->get<std::string>(), size->get<std::int64_t>()});
    }
    return manifest;
}

}  // namespace

std::string InProcessModelManifest::jsonText() const {
    nlohmann::json object = nlohmann::json::object();
    object["modelID"] = modelID;
    object["revision"] = revision;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& file : files) list.push_back({{"path", file.path}, {"sha256", file.sha256}, {"size", file.size}});
    object["files"] = std::move(list);
    return JSONEncoder(JSONEncoder::Options{}).encode(object);
}

namespace InProcessLocalModelCatalog {

const InProcessModelManifest& defaultManifest() {
    static const InProcessModelManifest manifest{"mlx-community/Qwen3-4B-Instruct-2507-DDWQ", "unpublished", {}};
    return manifest;
}

bool hasValidVerificationMarker(const InProcessModelManifest& manifest, const std::filesystem::path& folder) {
    const std::filesystem::path marker = folder / verificationMarkerFileName;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(marker, error);  // lstat: a link is not followed
    if (status.type() == std::filesystem::file_type::not_found) return false;
    if (error) throw platform::FileError("lstat", marker, error.value());
    if (status.type() == std::filesystem::file_type::symlink) {
        throw platform::FileError("verify", marker, ELOOP, "The verification marker is a symbolic link.");
    }
    std::optional<InProcessModelManifest> stored;
    if (status.type() == std::filesystem::file_type::regular) {
        try {
            stored = decodeManifest(platform::readFile(marker, markerReadLimit));
        } catch (const platform::FileError&) {
            stored.reset();
        }
    }
    if (stored && *stored == manifest) return true;
    (void)platform::removeRecursively(marker);  // removes the item itself, never a link's target
    return false;
}

}  // namespace InProcessLocalModelCatalog

}  // namespace tolvane
