#pragma once
// The vocabulary of Ask: a conversation with its successive selections of
// recordings, its questions and answers with their citations, and the records
// through which Ask speaks about recordings (descriptor, snapshot, passage,
// summary). Plain values: nothing is checked when they are built; the
// conversation store and the source service enforce the rules between them.
//
// Stored document: `encodeAskConversation` writes one compact JSON object
// (keys are the field names; timestamps as seconds since 2001-01-01 UTC in
// shortest round-trip form; UUIDs upper-case; a UUID-to-text map as an array
// alternating key and value; absent optionals left out).
// `decodeAskConversation` reads it back: missing or null optionals are
// absent, unknown keys are ignored, and a missing required key, a wrong
// type, a bad UUID, an unknown enumeration text, a repeated key, an odd map
// array, a fractional or out-of-range integer and a non-finite or
// out-of-range timestamp fail the whole read with `AskDecodingError`.
// Timestamps read to the nearest millisecond.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "core/ask/AskProviderDisclosure.hpp"
#include "core/records/TranscriptionSourceType.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

using AskSourceRevisions = std::map<UUID, std::string>;

enum class AskEvidenceStatus { available, unavailable, outOfScope, stale, invalid };
constexpr auto enumTable(AskEvidenceStatus) {
    using enum AskEvidenceStatus;
    return enumRawValues<AskEvidenceStatus>({{available, "available"},
                                             {unavailable, "unavailable"},
                                             {outOfScope, "outOfScope"},
                                             {stale, "stale"},
                                             {invalid, "invalid"}});
}

enum class AskRunPhase { planning, writing, validating };
constexpr auto enumTable(AskRunPhase) {
    using enum AskRunPhase;
    return enumRawValues<AskRunPhase>({{planning, "planning"}, {writing, "writing"}, {validating, "validating"}});
}

struct AskEvidenceReference {
    UUID sourceID;
    std::string sourceRevision;
    std::int64_t segmentIndex = 0;
    std::optional<std::string> sourceTitle;
    std::optional<Date> recordedAt;

    bool operator==(const AskEvidenceReference&) const = default;
    auto operator<=>(const AskEvidenceReference&) const = default;
};

struct AskActivity {
    enum class Tool { listSources, search, read, getSummary };
    friend constexpr auto enumTable(Tool) {
        using enum Tool;
        return enumRawValues<Tool>(
            {{listSources, "listSources"}, {search, "search"}, {read, "read"}, {getSummary, "getSummary"}});
    }
    enum class Status { running, complete, failed, cancelled };
    friend constexpr auto enumTable(Status) {
        using enum Status;
        return enumRawValues<Status>(
            {{running, "running"}, {complete, "complete"}, {failed, "failed"}, {cancelled, "cancelled"}});
    }

    UUID id;
    Tool tool = Tool::search;
    Status status = Status::running;
    std::optional<std::string> sourceTitle;
    std::optional<std::string> query;
    std::optional<std::int64_t> resultCount;
    std::optional<std::int64_t> sourceCount;
    std::optional<bool> hasMore;

    bool operator==(const AskActivity&) const = default;
};

struct AskMessage {
    enum class Role { user, assistant };
    friend constexpr auto enumTable(Role) {
        using enum Role;
        return enumRawValues<Role>({{user, "user"}, {assistant, "assistant"}});
    }
    enum class Status { complete, incomplete, failed, cancelled };
    friend constexpr auto enumTable(Status) {
        using enum Status;
        return enumRawValues<Status>(
            {{complete, "complete"}, {incomplete, "incomplete"}, {failed, "failed"}, {cancelled, "cancelled"}});
    }

    UUID id;
    UUID sectionID;
    Role role = Role::user;
    Status status = Status::complete;
    std::string content;
    std::vector<AskEvidenceReference> citations;
    AskSourceRevisions sourceRevisions;
    std::optional<std::string> failureReason;
    std::optional<AskProviderDisclosure> provider;
    std::optional<std::vector<AskActivity>> activities;
    Date createdAt;

    bool operator==(const AskMessage&) const = default;
};

struct AskContextSection {
    UUID id;
    std::vector<UUID> sourceIDs;
    Date createdAt;

    bool operator==(const AskContextSection&) const = default;
};

struct AskConversation {
    UUID id;
    std::string title;
    std::vector<AskContextSection> sections;
    std::vector<AskMessage> messages;
    std::string draft;
    std::int64_t revision = 0;
    Date createdAt;
    Date updatedAt;

    bool operator==(const AskConversation&) const = default;

    // The current selection: the last section, none when there is none.
    [[nodiscard]] const AskContextSection* activeSection() const {
        return sections.empty() ? nullptr : &sections.back();
    }
};

// A query over the library for choosing recordings (no JSON form).
struct AskSourceFilter {
    std::string searchText;
    std::optional<TranscriptionSourceType> sourceType;
    std::optional<Date> since;
    std::optional<Date> until;
    std::set<UUID> labelIDs;
    std::int64_t limit = 0;
    std::int64_t offset = 0;

    bool operator==(const AskSourceFilter&) const = default;
};

struct AskSourceDescriptor {
    UUID id;
    std::string title;
    Date recordedAt;
    TranscriptionSourceType sourceType = TranscriptionSourceType::file;
    std::optional<std::int64_t> durationMs;
    std::vector<UUID> labelIDs;
    std::optional<std::string> preview;
    bool isAvailable = false;

    bool operator==(const AskSourceDescriptor&) const = default;
};

struct AskSourceSnapshot {
    AskSourceDescriptor descriptor;
    std::string revision;
    std::int64_t passageCount = 0;
    AskEvidenceStatus status = AskEvidenceStatus::unavailable;

    bool operator==(const AskSourceSnapshot&) const = default;
};

struct AskPassage {
    AskEvidenceReference reference;
    std::string text;
    std::optional<std::string> speaker;
    std::optional<std::int64_t> startMs;
    std::optional<std::int64_t> endMs;

    bool operator==(const AskPassage&) const = default;
};

struct AskSummary {
    UUID id;
    UUID sourceID;
    std::string title;
    std::string content;
    Date createdAt;
    bool isUserEdited = false;

    bool operator==(const AskSummary&) const = default;
};

class AskDecodingError final : public Error {
public:
    explicit AskDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override {
        return "The Ask conversation could not be read: " + detail_;
    }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

// The stored document of a conversation. Throws JSONEncodingError.
[[nodiscard]] std::string encodeAskConversation(const AskConversation& conversation);
// Throws AskDecodingError.
[[nodiscard]] AskConversation decodeAskConversation(std::string_view document);

// The same JSON forms for the records the source view hands out (timestamps
// as seconds since 2001-01-01 UTC).
[[nodiscard]] std::string encodeAskPassage(const AskPassage& passage);
[[nodiscard]] AskPassage decodeAskPassage(std::string_view document);
[[nodiscard]] std::string encodeAskSourceSnapshot(const AskSourceSnapshot& snapshot);
[[nodiscard]] AskSourceSnapshot decodeAskSourceSnapshot(std::string_view document);
[[nodiscard]] std::string encodeAskSummary(const AskSummary& summary);
[[nodiscard]] AskSummary decodeAskSummary(std::string_view document);

}  // namespace tolvane

template <>
struct std::hash<tolvane::AskEvidenceReference> {
    std::size_t operator()(const tolvane::AskEvidenceReference& reference) const noexcept;
};
