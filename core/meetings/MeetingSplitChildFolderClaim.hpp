#pragma once
// The claim of a split child's meeting folder: the folder appears atomically,
// already holding ".meeting-split-child-marker.json" that names the split
// operation and the child; nothing the split did not create is ever
// overwritten or removed.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct MeetingSplitChildFolderMarker {
    UUID operationId;
    UUID childId;
    bool operator==(const MeetingSplitChildFolderMarker&) const = default;
};

class MeetingSplitChildFolderClaimError final : public Error {
public:
    enum class Case { unexpectedExistingContent, publishFailed };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return enumCaseNames<Case>({
            {unexpectedExistingContent, "unexpectedExistingContent"},
            {publishFailed, "publishFailed"},
        });
    }
    MeetingSplitChildFolderClaimError(Case errorCase, std::string path) : case_(errorCase), path_(std::move(path)) {}
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "MeetingSplitChildFolderClaimError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }
    [[nodiscard]] bool isEqual(const Error& other) const override;
    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    Case case_;
    std::string path_;
};

namespace MeetingSplitChildFolderClaim {

inline constexpr std::string_view markerFileName = ".meeting-split-child-marker.json";
inline constexpr std::string_view scratchPrefix = ".meeting-split-child-scratch-";

// Stores the marker bytes at the destination (by default written atomically).
using MarkerWriter = std::function<void(const std::string& data, const std::filesystem::path& destination)>;

// Claims `folderURL` for the child and returns it. A leftover folder of this
// very claim (same operation and child in its marker) is replaced; anything
// else at the destination is refused with `unexpectedExistingContent`.
std::filesystem::path claim(const UUID& operationId, const UUID& childId, const std::filesystem::path& folderURL,
                            const MarkerWriter& writeMarker = {});

// The folder's marker; none for a symlink, a non-folder, a missing or
// unreadable marker file or one that does not decode. Never throws.
[[nodiscard]] std::optional<MeetingSplitChildFolderMarker> ownMarker(const std::filesystem::path& folderURL);

}  // namespace MeetingSplitChildFolderClaim

}  // namespace tolvane
