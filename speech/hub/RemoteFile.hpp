#pragma once
// One file of a model repository as the hub's tree listing describes it.

#include <cstdint>
#include <optional>
#include <string>

namespace sonarith {

struct RemoteFile {
    // The hub's identity of a file's content, as the hub sends it (not normalised).
    struct ContentID {
        enum class Kind { lfsSHA256, gitBlobSHA1 };
        Kind kind = Kind::gitBlobSHA1;
        std::string value;

        // SHA-256 of the bytes, for a file in large-file storage.
        [[nodiscard]] static ContentID lfsSHA256(std::string hex) { return {Kind::lfsSHA256, std::move(hex)}; }
        // Git blob id (SHA-1 over "blob <size>\0" and the bytes).
        [[nodiscard]] static ContentID gitBlobSHA1(std::string hex) { return {Kind::gitBlobSHA1, std::move(hex)}; }

        bool operator==(const ContentID&) const = default;
    };

    // Relative to the repository root, "/"-separated.
    std::string path;
    // Bytes; -1 when the listing gives no integral size.
    std::int64_t size = -1;
    std::optional<ContentID> contentID;

    bool operator==(const RemoteFile&) const = default;
};

}  // namespace sonarith
