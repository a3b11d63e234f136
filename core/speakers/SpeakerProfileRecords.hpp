#pragma once
// The stored side of enrolled voices, one row each: a profile (the name and
// the model identity of its samples), its exemplar samples, and links from
// the speakers of transcript versions to profiles. Identifiers are stored as
// 16 bytes (text accepted on read), dates as UTC "yyyy-MM-dd HH:mm:ss.SSS",
// enumerations as raw text, absent values as NULL.

#include "core/database/Row.hpp"
#include "core/speakers/SpeakerEmbedding.hpp"
#include "core/speakers/SpeakerTranscriptionPersistence.hpp"

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/UUID.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct SpeakerProfile {
    static constexpr std::string_view databaseTableName = "speaker_profiles";

    UUID id;
    std::string displayName;
    // Always `normalizedName(displayName)`; unique over all profiles.
    std::string normalizedName;
    std::string embeddingModelId;
    std::string aggregationProfileId;
    Date createdAt;
    Date updatedAt;
    std::optional<Date> lastMatchedAt;
    std::optional<Date> lastEvaluatedAt;
    std::optional<double> lastEvaluatedDistance;

    SpeakerProfile() = default;
    // Keeps `displayName` as given (untrimmed) and derives `normalizedName`.
    SpeakerProfile(UUID id, std::string displayName, const SpeakerModelIdentity& identity, Date createdAt,
                   Date updatedAt, std::optional<Date> lastMatchedAt, std::optional<Date> lastEvaluatedAt,
                   std::optional<double> lastEvaluatedDistance);

    bool operator==(const SpeakerProfile&) const = default;

    [[nodiscard]] SpeakerModelIdentity identity() const { return {embeddingModelId, aggregationProfileId}; }

    // The one rule by which names are compared: white space and line breaks
    // trimmed at both ends, then case and width folded without a locale.
    // Inner blanks and accents are kept.
    [[nodiscard]] static std::string normalizedNameFor(std::string_view displayName);

    [[nodiscard]] DatabaseColumns databaseColumns() const;
    // Throws RowDecodingError when a required column is NULL or unreadable.
    [[nodiscard]] static SpeakerProfile fromRow(const Row& row);
};

struct SpeakerProfileExemplar {
    static constexpr std::string_view databaseTableName = "speaker_profile_exemplars";

    enum class Origin { manualEnrollment, confirmedSuggestion };
    friend constexpr auto enumTable(Origin) {
        using enum Origin;
        return enumRawValues<Origin>({{manualEnrollment, "manualEnrollment"}, {confirmedSuggestion, "confirmedSuggestion"}});
    }

    UUID id;
    UUID profileId;
    // The embedding's 1,024-byte stored form.
    std::vector<std::uint8_t> vector;
    double speechSeconds = 0;
    SpeakerCaptureDomain captureDomain = SpeakerCaptureDomain::file;
    Origin origin = Origin::manualEnrollment;
    std::string embeddingModelId;
    std::string aggregationProfileId;
    std::optional<UUID> sourceTranscriptionId;
    std::optional<std::string> sourceSpeakerId;
    Date createdAt;

    SpeakerProfileExemplar() = default;
    SpeakerProfileExemplar(UUID id, UUID profileId, const SpeakerEmbedding& embedding, double speechSeconds,
                           SpeakerCaptureDomain captureDomain, Origin origin, std::optional<UUID> sourceTranscriptionId,
                           std::optional<std::string> sourceSpeakerId, Date createdAt);

    bool operator==(const SpeakerProfileExemplar&) const = default;

    [[nodiscard]] SpeakerModelIdentity identity() const { return {embeddingModelId, aggregationProfileId}; }
    // None when the stored vector does not decode.
    [[nodiscard]] std::optional<SpeakerEmbedding> embedding() const;

    [[nodiscard]] DatabaseColumns databaseColumns() const;
    // Throws RowDecodingError for a NULL required column or an unknown capture
    // domain or origin.
    [[nodiscard]] static SpeakerProfileExemplar fromRow(const Row& row);
};

struct SpeakerProfileLink {
    static constexpr std::string_view databaseTableName = "speaker_profile_links";
    // The distance of a link the user made by hand; real distances are never
    // negative.
    static constexpr double manualDecisionDistance = -1.0;

    enum class Status { suggested, confirmed, dismissed };
    friend constexpr auto enumTable(Status) {
        using enum Status;
        return enumRawValues<Status>({{suggested, "suggested"}, {confirmed, "confirmed"}, {dismissed, "dismissed"}});
    }

    UUID transcriptionId;
    std::string speakerId;
    std::string transcriptFingerprint;
    UUID profileId;
    Status status = Status::suggested;
    double distance = 0;
    std::optional<double> runnerUpDistance;
    Date createdAt;
    Date updatedAt;

    bool operator==(const SpeakerProfileLink&) const = default;

    [[nodiscard]] DatabaseColumns databaseColumns() const;
    // Throws RowDecodingError for a NULL required column or an unknown status.
    [[nodiscard]] static SpeakerProfileLink fromRow(const Row& row);
};

// Inserts a record as one plain row (a conflict fails).
template <class Record>
void insertRecord(Database& db, const Record& record) {
    insertColumns(db, Record::databaseTableName, record.databaseColumns());
}

}  // namespace tolvane
