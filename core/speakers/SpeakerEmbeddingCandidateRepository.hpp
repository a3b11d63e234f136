#pragma once
// Embedding candidates: for a limited time, the voiceprint of one diarized
// speaker of one transcript version (transcription, speaker id, transcript
// fingerprint), so the voice can be enrolled later without diarizing again.
// Each row carries its own expiry instant; expired rows are never returned
// and are deleted by every upsert, every lookup and every pruning.

#include "core/database/Row.hpp"
#include "core/speakers/SpeakerEmbedding.hpp"
#include "core/speakers/SpeakerMatchPolicy.hpp"
#include "core/speakers/SpeakerTranscriptionPersistence.hpp"

#include "base/Date.hpp"
#include "base/UUID.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class DatabaseQueue;

struct SpeakerEmbeddingCandidate {
    static constexpr std::string_view databaseTableName = "speaker_embedding_candidates";

    UUID id;
    UUID transcriptionId;
    std::string speakerId;
    std::string transcriptFingerprint;
    // The embedding's 1,024-byte stored form.
    std::vector<std::uint8_t> vector;
    double speechSeconds = 0;
    SpeakerCaptureDomain captureDomain = SpeakerCaptureDomain::file;
    std::string embeddingModelId;
    std::string aggregationProfileId;
    Date createdAt;
    // Expired from this instant on.
    Date expiresAt;

    SpeakerEmbeddingCandidate() = default;
    SpeakerEmbeddingCandidate(UUID id, UUID transcriptionId, std::string speakerId, std::string transcriptFingerprint,
                              const SpeakerEmbedding& embedding, double speechSeconds,
                              SpeakerCaptureDomain captureDomain, Date createdAt, Date expiresAt);

    bool operator==(const SpeakerEmbeddingCandidate&) const = default;

    [[nodiscard]] SpeakerModelIdentity identity() const { return {embeddingModelId, aggregationProfileId}; }
    // None when the stored vector does not decode.
    [[nodiscard]] std::optional<SpeakerClusterObservation> observation() const;

    [[nodiscard]] DatabaseColumns databaseColumns() const;
    [[nodiscard]] static SpeakerEmbeddingCandidate fromRow(const Row& row);
};

class SpeakerEmbeddingCandidateRepositoryProtocol {
public:
    virtual ~SpeakerEmbeddingCandidateRepositoryProtocol() = default;
    // Replaces the rows of the same triples, then prunes; one transaction.
    virtual void upsert(const std::vector<SpeakerEmbeddingCandidate>& candidates, const Date& now) = 0;
    // Prunes, then reads the candidate of the triple.
    [[nodiscard]] virtual std::optional<SpeakerEmbeddingCandidate> candidate(const UUID& transcriptionId,
                                                                           const std::string& speakerId,
                                                                           const std::string& fingerprint,
                                                                           const Date& now) = 0;
    virtual void deleteCandidate(const UUID& transcriptionId, const std::string& speakerId,
                                 const std::string& fingerprint) = 0;
    // Deletes every row whose expiry is at or before `now`.
    virtual void pruneExpired(const Date& now) = 0;
    virtual void deleteAll() = 0;
};

class SpeakerEmbeddingCandidateRepository final : public SpeakerEmbeddingCandidateRepositoryProtocol {
public:
    // The standard lifetime of a candidate: 7 days.
    static constexpr double defaultRetention = 604800;

    explicit SpeakerEmbeddingCandidateRepository(std::shared_ptr<DatabaseQueue> dbQueue)
        : dbQueue_(std::move(dbQueue)) {}

    void upsert(const std::vector<SpeakerEmbeddingCandidate>& candidates, const Date& now) override;
    [[nodiscard]] std::optional<SpeakerEmbeddingCandidate> candidate(const UUID& transcriptionId,
                                                                   const std::string& speakerId,
                                                                   const std::string& fingerprint,
                                                                   const Date& now) override;
    void deleteCandidate(const UUID& transcriptionId, const std::string& speakerId,
                         const std::string& fingerprint) override;
    void pruneExpired(const Date& now) override;
    void deleteAll() override;

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
