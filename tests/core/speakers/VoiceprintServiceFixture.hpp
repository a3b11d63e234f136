#pragma once
// The voiceprint service over the real stores of a migrated SQLite file, with
// an injected switch and clock. The stores are reached through pass-through
// wrappers that count calls and can be told to fail one operation or to
// answer a stale read, so tests can show what the service touches and what
// survives a failing step.

#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/speakers/SpeakerVoiceprintService.hpp"
#include "core/store/DatabaseManager.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace tolvane::voiceprint_testing {

using Origin = SpeakerProfileExemplar::Origin;
using Status = SpeakerProfileLink::Status;
using Enrollment = SpeakerProfileEnrollment;
using Assignment = SpeakerManualAssignment;
using ServiceCase = SpeakerVoiceprintServiceError::Case;

inline const SpeakerModelIdentity model{"wespeaker-256", "aggregation-a"};
inline const SpeakerModelIdentity otherAggregation{"wespeaker-256", "aggregation-b"};
inline const SpeakerModelIdentity otherModel{"ecapa-192", "aggregation-a"};

inline Date at(double seconds) { return Date::fromSecondsSince1970(seconds); }

// A unit vector at cosine distance `distance` from `voice(axis)`: the pair of
// axes (axis, axis + 1) holds (1 - distance, sin). Voices on distinct axis
// pairs are orthogonal (distance 1).
inline SpeakerEmbedding voice(int axis, double distance = 0.0, const SpeakerModelIdentity& identity = model) {
    std::vector<float> values(256, 0.0f);
    const double cosine = 1.0 - distance;
    values[std::size_t(axis)] = float(cosine);
    values[std::size_t(axis + 1)] = float(std::sqrt(std::max(0.0, 1.0 - cosine * cosine)));
    return *SpeakerEmbedding::fromRawVector(values, identity);
}

inline SpeakerClusterObservation cluster(std::string speakerId, double seconds, SpeakerEmbedding embedding) {
    return {std::move(speakerId), std::move(embedding), seconds, SpeakerCaptureDomain::system};
}

class InjectedFailure final : public Error {
public:
    explicit InjectedFailure(std::string operation) : operation_(std::move(operation)) {}
    [[nodiscard]] std::string description() const override { return "injected failure of " + operation_; }
    [[nodiscard]] std::string typeName() const override { return "InjectedFailure"; }
    [[nodiscard]] std::string caseName() const override { return operation_; }

private:
    std::string operation_;
};

// Counts calls by operation name and fails the operations named in `failing`.
struct CallLog {
    std::map<std::string, int> calls;
    std::set<std::string> failing;

    void note(const std::string& operation) {
        ++calls[operation];
        if (failing.contains(operation)) throw InjectedFailure(operation);
    }
    [[nodiscard]] int count(const std::string& operation) const {
        const auto found = calls.find(operation);
        return found == calls.end() ? 0 : found->second;
    }
};

class ObservedProfiles final : public SpeakerProfileRepositoryProtocol {
public:
    ObservedProfiles(std::shared_ptr<SpeakerProfileRepository> real, CallLog& log) : real_(std::move(real)), log_(log) {}

    // When set, `links` answers this once instead of the stored links.
    std::optional<std::vector<SpeakerProfileLink>> staleLinks;
    // Profiles that `profile(id:)` does not find.
    std::set<UUID> hiddenProfiles;
    // The next lookups by name that find nothing, as if another writer
    // created the name just after them.
    int missedNameLookups = 0;

    std::vector<SpeakerProfile> profiles() override { return log_.note("profiles"), real_->profiles(); }
    std::optional<SpeakerProfile> profile(const UUID& id) override {
        log_.note("profile");
        if (hiddenProfiles.contains(id)) return std::nullopt;
        return real_->profile(id);
    }
    std::optional<SpeakerProfile> profileNamed(const std::string& name) override {
        log_.note("profileNamed");
        if (missedNameLookups > 0) {
            --missedNameLookups;
            return std::nullopt;
        }
        return real_->profileNamed(name);
    }
    void insert(const SpeakerProfile& profile) override { log_.note("insertProfile"), real_->insert(profile); }
    SpeakerExemplarInsertion insert(const SpeakerProfile& profile, const SpeakerProfileExemplar& firstExemplar,
                                    std::int64_t maxPerProfile, Origin evicting) override {
        return log_.note("insertProfileWithExemplar"), real_->insert(profile, firstExemplar, maxPerProfile, evicting);
    }
    void save(const SpeakerProfile& profile) override { log_.note("saveProfile"), real_->save(profile); }
    std::optional<SpeakerProfile> updateProfile(const UUID& id,
                                                const std::function<void(SpeakerProfile&)>& update) override {
        return log_.note("updateProfile"), real_->updateProfile(id, update);
    }
    std::vector<SpeakerProfileExemplar> exemplars(const UUID& profileId) override {
        return log_.note("exemplars"), real_->exemplars(profileId);
    }
    std::map<UUID, std::vector<SpeakerProfileExemplar>> exemplarsByProfile() override {
        return log_.note("exemplarsByProfile"), real_->exemplarsByProfile();
    }
    void insert(const SpeakerProfileExemplar& exemplar) override { log_.note("insertExemplarRow"), real_->insert(exemplar); }
    SpeakerExemplarInsertion insertExemplar(const SpeakerProfileExemplar& exemplar, std::int64_t maxPerProfile,
                                            Origin evicting) override {
        return log_.note("insertExemplar"), real_->insertExemplar(exemplar, maxPerProfile, evicting);
    }
    bool deleteExemplar(const UUID& id) override { return log_.note("deleteExemplar"), real_->deleteExemplar(id); }
    bool deleteExemplar(const UUID& id, const UUID& profileId, bool keepingAtLeastOne) override {
        return log_.note("deleteExemplarOfProfile"), real_->deleteExemplar(id, profileId, keepingAtLeastOne);
    }
    std::vector<SpeakerProfileLink> links(const UUID& transcriptionId, const std::string& fingerprint) override {
        log_.note("links");
        if (staleLinks) {
            auto answer = std::move(*staleLinks);
            staleLinks.reset();
            return answer;
        }
        return real_->links(transcriptionId, fingerprint);
    }
    void save(const SpeakerProfileLink& link) override { log_.note("saveLink"), real_->save(link); }
    void replaceUserDecision(const SpeakerProfileLink& link) override {
        log_.note("replaceUserDecision"), real_->replaceUserDecision(link);
    }
    std::optional<std::string> claimProfile(const SpeakerProfileLink& link, bool replacingUserDecision) override {
        return log_.note("claimProfile"), real_->claimProfile(link, replacingUserDecision);
    }
    std::vector<SpeakerProfileLink> replaceSuggestions(const UUID& transcriptionId, const std::string& fingerprint,
                                                       const std::vector<SpeakerProfileLink>& links) override {
        return log_.note("replaceSuggestions"), real_->replaceSuggestions(transcriptionId, fingerprint, links);
    }
    std::int64_t confirmedLinkCount(const UUID& profileId) override {
        return log_.note("confirmedLinkCount"), real_->confirmedLinkCount(profileId);
    }
    bool deleteProfile(const UUID& id) override { return log_.note("deleteProfile"), real_->deleteProfile(id); }
    void deleteAllProfiles() override { log_.note("deleteAllProfiles"), real_->deleteAllProfiles(); }

private:
    std::shared_ptr<SpeakerProfileRepository> real_;
    CallLog& log_;
};

class ObservedCandidates final : public SpeakerEmbeddingCandidateRepositoryProtocol {
public:
    ObservedCandidates(std::shared_ptr<SpeakerEmbeddingCandidateRepository> real, CallLog& log)
        : real_(std::move(real)), log_(log) {}

    void upsert(const std::vector<SpeakerEmbeddingCandidate>& candidates, const Date& now) override {
        log_.note("upsert"), real_->upsert(candidates, now);
    }
    std::optional<SpeakerEmbeddingCandidate> candidate(const UUID& transcriptionId, const std::string& speakerId,
                                                       const std::string& fingerprint, const Date& now) override {
        return log_.note("candidate"), real_->candidate(transcriptionId, speakerId, fingerprint, now);
    }
    void deleteCandidate(const UUID& transcriptionId, const std::string& speakerId,
                         const std::string& fingerprint) override {
        log_.note("deleteCandidate"), real_->deleteCandidate(transcriptionId, speakerId, fingerprint);
    }
    void pruneExpired(const Date& now) override { log_.note("pruneExpired"), real_->pruneExpired(now); }
    void deleteAll() override { log_.note("deleteAllCandidates"), real_->deleteAll(); }

private:
    std::shared_ptr<SpeakerEmbeddingCandidateRepository> real_;
    CallLog& log_;
};

class ObservedJournal final : public SpeakerMatchJournalRepositoryProtocol {
public:
    ObservedJournal(std::shared_ptr<SpeakerMatchJournalRepository> real, CallLog& log)
        : real_(std::move(real)), log_(log) {}

    void append(const std::vector<SpeakerMatchJournalEntry>& entries, double retention, const Date& now) override {
        log_.note("append"), real_->append(entries, retention, now);
    }
    std::vector<SpeakerMatchJournalEntry> entries(double retention, const Date& now) override {
        return log_.note("entries"), real_->entries(retention, now);
    }
    void prune(double retention, const Date& now) override { log_.note("prune"), real_->prune(retention, now); }
    void deleteAll() override { log_.note("deleteAllEntries"), real_->deleteAll(); }

private:
    std::shared_ptr<SpeakerMatchJournalRepository> real_;
    CallLog& log_;
};

class VoiceprintServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<DatabaseManager>(state.root() / "library.sqlite");
        queue = manager->dbQueue();
        realProfiles = std::make_shared<SpeakerProfileRepository>(queue);
        realCandidates = std::make_shared<SpeakerEmbeddingCandidateRepository>(queue);
        realJournal = std::make_shared<SpeakerMatchJournalRepository>(queue);
        profiles = std::make_shared<ObservedProfiles>(realProfiles, log);
        t1 = newTranscription();
        t2 = newTranscription();
        service = std::make_unique<SpeakerVoiceprintService>(
            profiles, std::make_shared<ObservedCandidates>(realCandidates, log),
            std::make_shared<ObservedJournal>(realJournal, log), SpeakerMatchPolicy::v1(), model,
            SpeakerEmbeddingCandidateRepository::defaultRetention, [this] { return enabled; },
            [this] {
                if (onClockRead) onClockRead();
                const Date reading = clock;
                reads.push_back(reading);
                clock += tick;
                return reading;
            });
    }

    // ---- arranging stored data through the real stores

    UUID newTranscription() {
        const UUID id;
        queue->write([&](Database& db) {
            db.execute(
                "INSERT INTO transcriptions (id, createdAt, fileName, filePath, status, updatedAt) "
                "VALUES (?, '2026-01-01 00:00:00.000', 'f', '/f.wav', 'completed', '2026-01-01 00:00:00.000')",
                {id});
        });
        return id;
    }

    SpeakerProfile storeProfile(const std::string& name, const SpeakerModelIdentity& identity = model) {
        const SpeakerProfile profile(UUID(), name, identity, at(100), at(100), std::nullopt, std::nullopt, std::nullopt);
        realProfiles->insert(profile);
        return *realProfiles->profile(profile.id);
    }

    SpeakerProfileExemplar storeSample(const SpeakerProfile& owner, const SpeakerEmbedding& embedding,
                                       Origin origin = Origin::manualEnrollment,
                                       std::optional<UUID> source = std::nullopt, double createdAt = 200,
                                       std::optional<std::string> sourceSpeaker = std::string("S9")) {
        const SpeakerProfileExemplar sample(UUID(), owner.id, embedding, 20.0, SpeakerCaptureDomain::system, origin,
                                            source, std::move(sourceSpeaker), at(createdAt));
        realProfiles->insert(sample);
        return sample;
    }

    // A sample whose bytes are no unit vector (all zero).
    void storeUnreadableSample(const SpeakerProfile& owner) {
        SpeakerProfileExemplar sample(UUID(), owner.id, voice(0), 20.0, SpeakerCaptureDomain::system,
                                      Origin::manualEnrollment, std::nullopt, std::nullopt, at(200));
        sample.vector.assign(SpeakerEmbedding::byteCount, 0);
        realProfiles->insert(sample);
    }

    void storeLink(const UUID& transcription, const std::string& speaker, const SpeakerProfile& owner, Status status,
                   const std::string& fingerprint = "fp-1") {
        realProfiles->save(SpeakerProfileLink{transcription, speaker, fingerprint, owner.id, status, 0.1, std::nullopt,
                                              at(150), at(150)});
    }

    void storeCandidate(const std::string& speaker, double seconds, const SpeakerEmbedding& embedding,
                        const UUID& transcription, double expiresAt = 1e9) {
        realCandidates->upsert({SpeakerEmbeddingCandidate(UUID(), transcription, speaker, fp.rawValue, embedding,
                                                          seconds, SpeakerCaptureDomain::system, at(100), at(expiresAt))},
                               at(100));
    }

    // ---- reading what is stored

    std::int64_t count(std::string_view table) {
        return queue->read(
            [&](Database& db) { return db.fetchOne("SELECT COUNT(*) AS n FROM " + std::string(table))->integer("n"); });
    }
    std::vector<SpeakerMatchJournalEntry> journal() { return realJournal->entries(1e9, clock); }
    std::optional<SpeakerEmbeddingCandidate> candidateOf(const std::string& speaker, const UUID& transcription) {
        return queue->read([&](Database& db) -> std::optional<SpeakerEmbeddingCandidate> {
            const auto row = db.fetchOne(
                "SELECT * FROM speaker_embedding_candidates WHERE transcriptionId = ? AND speakerId = ?",
                {transcription, speaker});
            if (!row) return std::nullopt;
            return SpeakerEmbeddingCandidate::fromRow(*row);
        });
    }
    std::optional<SpeakerProfileLink> linkOf(const std::string& speaker, const UUID& transcription) {
        for (const auto& link : realProfiles->links(transcription, fp.rawValue)) {
            if (link.speakerId == speaker) return link;
        }
        return std::nullopt;
    }
    int storeCalls() const {
        int total = 0;
        for (const auto& [name, n] : log.calls) total += n;
        return total;
    }

    template <class F>
    static std::optional<ServiceCase> serviceFailure(F&& call) {
        try {
            call();
        } catch (const SpeakerVoiceprintServiceError& error) {
            return error.errorCase();
        }
        return std::nullopt;
    }

    tolvane::testing::TempState state;
    std::unique_ptr<DatabaseManager> manager;
    std::shared_ptr<DatabaseQueue> queue;
    std::shared_ptr<SpeakerProfileRepository> realProfiles;
    std::shared_ptr<SpeakerEmbeddingCandidateRepository> realCandidates;
    std::shared_ptr<SpeakerMatchJournalRepository> realJournal;
    std::shared_ptr<ObservedProfiles> profiles;
    CallLog log;
    std::unique_ptr<SpeakerVoiceprintService> service;

    bool enabled = true;
    Date clock = at(1000);
    std::chrono::milliseconds tick{0};
    std::vector<Date> reads;
    // Runs at every reading of the clock, before it answers.
    std::function<void()> onClockRead;

    UUID t1;
    UUID t2;
    TranscriptFingerprint fp{"fp-1"};
};

}  // namespace tolvane::voiceprint_testing
