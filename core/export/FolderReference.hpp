#pragma once
// A durable reference to a folder the user chose: its absolute path with the
// device and inode it had, stored as a small JSON document in a preference's
// data value. Resolving tells a folder that is gone (deleted or moved away)
// from one that is still there, and calls a reference stale when another
// folder now stands at the same path, so the caller can refresh it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tolvane {

struct FolderReference {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FolderReference&) const = default;

    // The reference of an existing folder (symlinks followed, path made
    // absolute); none when there is no folder at `folder`.
    [[nodiscard]] static std::optional<FolderReference> make(const std::filesystem::path& folder);

    // {"device", "inode", "path"} as compact sorted JSON bytes.
    [[nodiscard]] std::vector<std::uint8_t> data() const;
    // None for bytes that are not such a document.
    [[nodiscard]] static std::optional<FolderReference> fromData(const std::vector<std::uint8_t>& data);

    struct Resolution {
        std::filesystem::path folder;
        // Another folder than the referenced one stands at the path.
        bool isStale = false;
    };
    // None when no folder is at the path any more.
    [[nodiscard]] std::optional<Resolution> resolve() const;
};

}  // namespace tolvane
