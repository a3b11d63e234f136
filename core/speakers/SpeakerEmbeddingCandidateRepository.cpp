#include "core/speakers/SpeakerEmbeddingCandidateRepository.hpp"

#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/speakers/SpeakerRecordDecoding.hpp"

namespace tolvane {

namespace {

constexpr std::string_view deleteByTriple =
    "DELETE FROM speaker_embedding_candidates\n"
    "WHERE transcriptionId = ? AND speakerId = ?\n"
    "  AND transcriptFingerprint = ?";
constexpr std::string_view pruneStatement = "DELETE FROM speaker_embedding_candidates WHERE expiresAt <= ?";

}  // namespace

SpeakerEmbeddingCandidate::SpeakerEmbeddingCandidate(UUID id, UUID transcriptionId, std::string speakerId,
                                                     std::string transcriptFingerprint,
                                                     const SpeakerEmbedding& embedding, double speechSeconds,
                                                     SpeakerCaptureDomain captureDomain, Date createdAt, Date expiresAt)
    : id(id),
      transcriptionId(transcriptionId),
      speakerId(std::move(speakerId)),
      transcriptFingerprint(std::move(transcriptFingerprint)),
      vector(embedding.data()),
      speechSeconds(speechSeconds),
      captureDomain(captureDomain),
      embeddingModelId(embedding.identity().embeddingModelId),
      aggregationProfileId(embedding.identity().aggregationProfileId),
      createdAt(createdAt),
      expiresAt(expiresAt) {}

std::optional<SpeakerClusterObservation> SpeakerEmbeddingCandidate::observation() const {
    auto embedding = SpeakerEmbedding::fromData(vector, identity());
    if (!embedding) return std::nullopt;
    return SpeakerClusterObservation{speakerId, std::move(*embedding), speechSeconds, captureDomain};
}

DatabaseColumns SpeakerEmbeddingCandidate::databaseColumns() const {
    return {{"id", "transcriptionId", "speakerId", "transcriptFingerprint", "vector", "speechSeconds", "captureDomain",
             "embeddingModelId", "aggregationProfileId", "createdAt", "expiresAt"},
            {id, transcriptionId, speakerId, transcriptFingerprint, DatabaseBlob(vector), speechSeconds,
             rawValue(captureDomain), embeddingModelId, aggregationProfileId, createdAt, expiresAt}};
}

SpeakerEmbeddingCandidate SpeakerEmbeddingCandidate::fromRow(const Row& row) {
    SpeakerEmbeddingCandidate candidate;
    candidate.id = row.uuid("id");
    candidate.transcriptionId = row.uuid("transcriptionId");
    candidate.speakerId = row.text("speakerId");
    candidate.transcriptFingerprint = row.text("transcriptFingerprint");
    candidate.vector = row.blob("vector");
    candidate.speechSeconds = row.real("speechSeconds");
    candidate.captureDomain = rawValueColumn<SpeakerCaptureDomain>(row, "captureDomain", "SpeakerCaptureDomain");
    candidate.embeddingModelId = row.text("embeddingModelId");
    candidate.aggregationProfileId = row.text("aggregationProfileId");
    candidate.createdAt = row.date("createdAt");
    candidate.expiresAt = row.date("expiresAt");
    return candidate;
}

void SpeakerEmbeddingCandidateRepository::upsert(const std::vector<SpeakerEmbeddingCandidate>& candidates,
                                                 const Date& now) {
    dbQueue_->write([&](Database& db) {
        for (const auto& candidate : candidates) {
            const DatabaseValue key = SpeakerTranscriptionPersistence::key(candidate.transcriptionId, db);
            db.execute(deleteByTriple, {key, candidate.speakerId, candidate.transcriptFingerprint});
            SpeakerTranscriptionRecord<SpeakerEmbeddingCandidate>{candidate, "transcriptionId", key}.insert(db);
        }
        db.execute(pruneStatement, {now});
    });
}

std::optional<SpeakerEmbeddingCandidate> SpeakerEmbeddingCandidateRepository::candidate(
    const UUID& transcriptionId, const std::string& speakerId, const std::string& fingerprint, const Date& now) {
    pruneExpired(now);
    return dbQueue_->read([&](Database& db) -> std::optional<SpeakerEmbeddingCandidate> {
        const DatabaseValue key = SpeakerTranscriptionPersistence::key(transcriptionId, db);
        const auto row = db.fetchOne(
            "SELECT * FROM speaker_embedding_candidates WHERE transcriptionId = ? AND speakerId = ? AND "
            "transcriptFingerprint = ?",
            {key, speakerId, fingerprint});
        if (!row) return std::nullopt;
        return SpeakerEmbeddingCandidate::fromRow(*row);
    });
}

void SpeakerEmbeddingCandidateRepository::deleteCandidate(const UUID& transcriptionId, const std::string& speakerId,
                                                          const std::string& fingerprint) {
    dbQueue_->write([&](Database& db) {
        db.execute(deleteByTriple, {SpeakerTranscriptionPersistence::key(transcriptionId, db), speakerId, fingerprint});
    });
}

void SpeakerEmbeddingCandidateRepository::pruneExpired(const Date& now) {
    dbQueue_->write([&](Database& db) { db.execute(pruneStatement, {now}); });
}

void SpeakerEmbeddingCandidateRepository::deleteAll() {
    dbQueue_->write([](Database& db) { db.execute("DELETE FROM speaker_embedding_candidates"); });
}

}  // namespace tolvane
