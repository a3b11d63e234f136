#include "core/speakers/SpeakerProfileRecords.hpp"

#include "core/speakers/SpeakerRecordDecoding.hpp"
#include "platform/text/Text.hpp"

namespace tolvane {

// ---------------------------------------------------------------- profile

SpeakerProfile::SpeakerProfile(UUID id, std::string displayName, const SpeakerModelIdentity& identity,
                               Date createdAt, Date updatedAt, std::optional<Date> lastMatchedAt,
                               std::optional<Date> lastEvaluatedAt, std::optional<double> lastEvaluatedDistance)
    : id(id),
      displayName(std::move(displayName)),
      normalizedName(normalizedNameFor(this->displayName)),
      embeddingModelId(identity.embeddingModelId),
      aggregationProfileId(identity.aggregationProfileId),
      createdAt(createdAt),
      updatedAt(updatedAt),
      lastMatchedAt(lastMatchedAt),
      lastEvaluatedAt(lastEvaluatedAt),
      lastEvaluatedDistance(lastEvaluatedDistance) {}

std::string SpeakerProfile::normalizedNameFor(std::string_view displayName) {
    platform::FoldingOptions options;
    options.caseInsensitive = true;
    options.widthInsensitive = true;
    return platform::folded(platform::trimmed(displayName), options);
}

DatabaseColumns SpeakerProfile::databaseColumns() const {
    return {{"id", "displayName", "normalizedName", "embeddingModelId", "aggregationProfileId", "createdAt",
             "updatedAt", "lastMatchedAt", "lastEvaluatedAt", "lastEvaluatedDistance"},
            {id, displayName, normalizedName, embeddingModelId, aggregationProfileId, createdAt, updatedAt,
             lastMatchedAt, lastEvaluatedAt, lastEvaluatedDistance}};
}

SpeakerProfile SpeakerProfile::fromRow(const Row& row) {
    SpeakerProfile profile;
    profile.id = row.uuid("id");
    profile.displayName = row.text("displayName");
    profile.normalizedName = row.text("normalizedName");
    profile.embeddingModelId = row.text("embeddingModelId");
    profile.aggregationProfileId = row.text("aggregationProfileId");
    profile.createdAt = row.date("createdAt");
    profile.updatedAt = row.date("updatedAt");
    profile.lastMatchedAt = row.optionalDate("lastMatchedAt");
    profile.lastEvaluatedAt = row.optionalDate("lastEvaluatedAt");
    profile.lastEvaluatedDistance = row.optionalReal("lastEvaluatedDistance");
    return profile;
}

// ---------------------------------------------------------------- exemplar

SpeakerProfileExemplar::SpeakerProfileExemplar(UUID id, UUID profileId, const SpeakerEmbedding& embedding,
                                               double speechSeconds, SpeakerCaptureDomain captureDomain, Origin origin,
                                               std::optional<UUID> sourceTranscriptionId,
                                               std::optional<std::string> sourceSpeakerId, Date createdAt)
    : id(id),
      profileId(profileId),
      vector(embedding.data()),
      speechSeconds(speechSeconds),
      captureDomain(captureDomain),
      origin(origin),
      embeddingModelId(embedding.identity().embeddingModelId),
      aggregationProfileId(embedding.identity().aggregationProfileId),
      sourceTranscriptionId(sourceTranscriptionId),
      sourceSpeakerId(std::move(sourceSpeakerId)),
      createdAt(createdAt) {}

std::optional<SpeakerEmbedding> SpeakerProfileExemplar::embedding() const {
    return SpeakerEmbedding::fromData(vector, identity());
}

DatabaseColumns SpeakerProfileExemplar::databaseColumns() const {
    return {{"id", "profileId", "vector", "speechSeconds", "captureDomain", "origin", "embeddingModelId",
             "aggregationProfileId", "sourceTranscriptionId", "sourceSpeakerId", "createdAt"},
            {id, profileId, DatabaseBlob(vector), speechSeconds, rawValue(captureDomain), rawValue(origin),
             embeddingModelId, aggregationProfileId, sourceTranscriptionId, sourceSpeakerId, createdAt}};
}

SpeakerProfileExemplar SpeakerProfileExemplar::fromRow(const Row& row) {
    SpeakerProfileExemplar sample;
    sample.id = row.uuid("id");
    sample.profileId = row.uuid("profileId");
    sample.vector = row.blob("vector");
    sample.speechSeconds = row.real("speechSeconds");
    sample.captureDomain = rawValueColumn<SpeakerCaptureDomain>(row, "captureDomain", "SpeakerCaptureDomain");
    sample.origin = rawValueColumn<Origin>(row, "origin", "SpeakerProfileExemplar.Origin");
    sample.embeddingModelId = row.text("embeddingModelId");
    sample.aggregationProfileId = row.text("aggregationProfileId");
    sample.sourceTranscriptionId = row.optionalUUID("sourceTranscriptionId");
    sample.sourceSpeakerId = row.optionalText("sourceSpeakerId");
    sample.createdAt = row.date("createdAt");
    return sample;
}

// ---------------------------------------------------------------- link

DatabaseColumns SpeakerProfileLink::databaseColumns() const {
    return {{"transcriptionId", "speakerId", "transcriptFingerprint", "profileId", "status", "distance",
             "runnerUpDistance", "createdAt", "updatedAt"},
            {transcriptionId, speakerId, transcriptFingerprint, profileId, rawValue(status), distance, runnerUpDistance,
             createdAt, updatedAt}};
}

SpeakerProfileLink SpeakerProfileLink::fromRow(const Row& row) {
    SpeakerProfileLink link;
    link.transcriptionId = row.uuid("transcriptionId");
    link.speakerId = row.text("speakerId");
    link.transcriptFingerprint = row.text("transcriptFingerprint");
    link.profileId = row.uuid("profileId");
    link.status = rawValueColumn<Status>(row, "status", "SpeakerProfileLink.Status");
    link.distance = row.real("distance");
    link.runnerUpDistance = row.optionalReal("runnerUpDistance");
    link.createdAt = row.date("createdAt");
    link.updatedAt = row.date("updatedAt");
    return link;
}

}  // namespace tolvane
