#pragma once
// The share service's answers that the publication repository applies, and
// the body of a share's terminal delete request.

#include "base/Date.hpp"
#include "core/sharing/SharePublication.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// The service's record of one share.
struct ShareResource {
    std::string id;
    std::string locatorCommitment;
    std::int64_t contentRevision = 1;
    std::int64_t version = 1;
    bool contentWritable = true;
    SharePublication::AccessState accessState = SharePublication::AccessState::active;
    SharePublication::DeletionState deletionState = SharePublication::DeletionState::retained;
    std::int64_t ciphertextBytes = 0;
    Date createdAt;
    Date updatedAt;
    Date expiresAt;
    Date maxExpiresAt;
    std::optional<Date> terminalAt;

    bool operator==(const ShareResource&) const = default;
};

// The service's answer to a delete.
struct ShareDeletionReceipt {
    std::string id;
    std::string locatorCommitment;
    SharePublication::AccessState accessState = SharePublication::AccessState::stopped;
    SharePublication::DeletionState deletionState = SharePublication::DeletionState::pending;

    bool operator==(const ShareDeletionReceipt&) const = default;
};

struct ShareDeleteRequestBody {
    std::string locatorCommitment;
};

namespace ShareServiceJSON {
// The bytes of a delete body as the share service encoder writes them:
// compact, keys sorted, "/" not escaped.
[[nodiscard]] std::vector<std::uint8_t> encode(const ShareDeleteRequestBody& body);
}  // namespace ShareServiceJSON

}  // namespace tolvane
