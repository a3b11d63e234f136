#pragma once
// The models the in-process client can load and the verification marker a
// finished download leaves in a model's folder: ".tolvane-verified-manifest.json",
// the JSON of the manifest it was checked against
// ({"modelID", "revision", "files": [{"path", "sha256", "size"}]}).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct InProcessModelFile {
    std::string path;
    std::string sha256;
    std::int64_t size = 0;

    bool operator==(const InProcessModelFile&) const = default;
};

struct InProcessModelManifest {
    std::string modelID;
    std::string revision;
    std::vector<InProcessModelFile> files;

    bool operator==(const InProcessModelManifest&) const = default;

    // The marker's JSON text.
    [[nodiscard]] std::string jsonText() const;
};

namespace InProcessLocalModelCatalog {

inline constexpr std::string_view verificationMarkerFileName = ".tolvane-verified-manifest.json";

// The default model's manifest. This build knows no published file list of
// the model: its revision and file list are placeholders.
[[nodiscard]] const InProcessModelManifest& defaultManifest();

// Whether `folder` holds a marker of exactly `manifest`. A marker that cannot
// be read or decoded, or that names another manifest, is deleted (as the
// item itself, never through a link) and answers false; a missing one answers
// false. A marker that is a symbolic link throws platform::FileError (ELOOP)
// and is left alone.
[[nodiscard]] bool hasValidVerificationMarker(const InProcessModelManifest& manifest,
                                              const std::filesystem::path& folder);

}  // namespace InProcessLocalModelCatalog

}  // namespace tolvane
