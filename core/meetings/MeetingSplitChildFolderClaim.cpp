#include "core/meetings/MeetingSplitChildFolderClaim.hpp"

#include "base/JSONEncoder.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace tolvane {

std::string MeetingSplitChildFolderClaimError::description() const {
    if (case_ == Case::unexpectedExistingContent) {
        return "Unexpected existing content at " + path_ + "; refusing to touch it.";
    }
    return "Failed to publish the claimed folder at " + path_ + ".";
}

bool MeetingSplitChildFolderClaimError::isEqual(const Error& other) const {
    const auto* o = dynamic_cast<const MeetingSplitChildFolderClaimError*>(&other);
    return o && o->case_ == case_ && o->path_ == path_;
}

namespace MeetingSplitChildFolderClaim {
namespace {

// Renames without replacing anything at the destination; errno on failure.
int exclusiveRename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
}

}  // namespace

std::filesystem::path claim(const UUID& operationId, const UUID& childId, const std::filesystem::path& folderURL,
                            const MarkerWriter& writeMarker) {
    const auto parent = folderURL.parent_path();
    const auto scratch = parent / (std::string(scratchPrefix) + operationId.uuidString() + "-" +
                                   childId.uuidString() + "-" + UUID().uuidString());
    if (::mkdir(scratch.c_str(), 0700) != 0) {
        throw MeetingSplitChildFolderClaimError(MeetingSplitChildFolderClaimError::Case::unexpectedExistingContent,
                                                scratch.string());
    }
    struct ScratchCleanup {
        std::filesystem::path path;
        ~ScratchCleanup() {
            try {
                platform::removeRecursively(path);
            } catch (...) {
            }
        }
    } cleanup{scratch};

    nlohmann::json marker = {{"operationId", operationId.uuidString()}, {"childId", childId.uuidString()}};
    const std::string data =
        JSONEncoder(JSONEncoder::Options{.pretty = false, .sortedKeys = false, .escapeSlashes = true,
                                         .dateForm = JSONDateForm::secondsSinceReferenceDate})
            .encode(marker);
    const auto markerPath = scratch / markerFileName;
    if (writeMarker) {
        writeMarker(data, markerPath);
    } else {
        platform::replaceItem(markerPath, data);
    }

    const int code = exclusiveRename(scratch, folderURL);
    if (code == 0) return folderURL;
    if (code != EEXIST && code != ENOTEMPTY) {
        throw MeetingSplitChildFolderClaimError(MeetingSplitChildFolderClaimError::Case::publishFailed,
                                                folderURL.string());
    }
    const auto existing = ownMarker(folderURL);
    if (!existing || existing->operationId != operationId || existing->childId != childId) {
        throw MeetingSplitChildFolderClaimError(MeetingSplitChildFolderClaimError::Case::unexpectedExistingContent,
                                                folderURL.string());
    }
    // Our own earlier claim: swapped for the new one in one step.
    try {
        platform::replaceItem(folderURL, scratch);
    } catch (const platform::FileError&) {
        throw MeetingSplitChildFolderClaimError(MeetingSplitChildFolderClaimError::Case::publishFailed,
                                                folderURL.string());
    }
    return folderURL;
}

std::optional<MeetingSplitChildFolderMarker> ownMarker(const std::filesystem::path& folderURL) {
    try {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(folderURL, error);
        if (error || std::filesystem::is_symlink(status) || !std::filesystem::is_directory(status)) {
            return std::nullopt;
        }
        const auto text = platform::readFile(folderURL / markerFileName);
        const auto json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_discarded() || !json.is_object()) return std::nullopt;
        const auto operation = json.find("operationId");
        const auto child = json.find("childId");
        if (operation == json.end() || child == json.end() || !operation->is_string() || !child->is_string()) {
            return std::nullopt;
        }
        const auto operationId = UUID::fromString(operation->get<std::string>());
        const auto childId = UUID::fromString(child->get<std::string>());
        if (!operationId || !childId) return std::nullopt;
        return MeetingSplitChildFolderMarker{*operationId, *childId};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace MeetingSplitChildFolderClaim
}  // namespace tolvane
