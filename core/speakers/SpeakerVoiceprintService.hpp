#pragma once
// The one object through which the rest of the system works with enrolled
// voices: after a transcript is diarized it keeps the long speaker embeddings
// as short-lived enrolment candidates, matches every speaker against the
// enrolled profiles, journals each decision and stores the proposals; it
// enrols voices and manages them. It owns no data: profiles, samples and
// links, candidates and journal rows live in the three stores it is given.
//
// Everything is keyed by a transcription id and a transcript fingerprint, so
// data of two versions of one automatic transcript never mix.
//
// Availability: `isEnabled` is asked at the start of every gated operation.
// Switched off, `evaluate`, `pendingSuggestions` and `recognitionVoices`
// answer empty lists, `enrollmentCandidate` none and `confirmedVoiceHolders`
// an empty map, all without touching a store; `enroll`, `enrollCandidate`,
// `validateAssignment`, `confirm`, `assign` and `dismiss` fail with
// `disabled`; the management operations (`pruneExpiredCandidates`,
// `enrolledVoices`, `samples`, `renameProfile`, `deleteSample`, `forgetVoice`,
// `forgetAllVoices`) have no gate.
//
// Decisions on speakers, per transcript version: a profile is held by at most
// one speaker (a confirmed link), and a speaker has one link, whose confirmed
// or dismissed state only a manual assignment replaces. Both rules are checked
// by the profile store inside the write of the link.
//
// Failures: store errors pass through unchanged; the steps of an operation are
// separate store writes, so what an earlier step wrote stays when a later one
// fails. The only failures handled here are a failing recognition count in
// the voice list (counted as 0) and a name taken by another writer between an
// enrolment's lookup and its insert.
//
// Serialised: one call at a time, its store calls included.
//
//     SpeakerVoiceprintService service(profiles, candidates, journal, SpeakerMatchPolicy::v1(), identity,
//                                      SpeakerEmbeddingCandidateRepository::defaultRetention,
//                                      [] { return voiceProfilesEnabled(); }, [] { return Date::now(); });
//     const auto proposals = service.evaluate(transcriptionId, fingerprint, clusters);

#include "core/speakers/SpeakerEmbeddingCandidateRepository.hpp"
#include "core/speakers/SpeakerMatchJournal.hpp"
#include "core/speakers/SpeakerMatchPolicy.hpp"
#include "core/speakers/SpeakerProfileRepository.hpp"
#include "core/speakers/SpeakerVoiceprintAnswers.hpp"
#include "core/speakers/TranscriptFingerprint.hpp"

#include "base/Date.hpp"
#include "base/UUID.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class SpeakerVoiceprintServicing {
public:
    virtual ~SpeakerVoiceprintServicing() = default;

    // Retains the long clusters as candidates, matches all clusters, journals
    // every decision and stores the proposals not already decided; answers the
    // proposals the store kept.
    virtual std::vector<SpeakerVoiceprintSuggestion> evaluate(const UUID& transcriptionId,
                                                              const TranscriptFingerprint& fingerprint,
                                                              const std::vector<SpeakerClusterObservation>& clusters) = 0;
    // The open proposals, with their profiles' current names.
    [[nodiscard]] virtual std::vector<SpeakerVoiceprintSuggestion> pendingSuggestions(
        const UUID& transcriptionId, const TranscriptFingerprint& fingerprint) = 0;
    // The retained voice of a speaker that can carry one, or none.
    [[nodiscard]] virtual std::optional<SpeakerClusterObservation> enrollmentCandidate(
        const UUID& transcriptionId, const std::string& speakerId, const TranscriptFingerprint& fingerprint) = 0;
    virtual void pruneExpiredCandidates() = 0;
    virtual SpeakerProfileEnrollment enroll(const std::string& displayName, const SpeakerClusterObservation& observation,
                                            const UUID& transcriptionId, const TranscriptFingerprint& fingerprint,
                                            bool allowMergeIntoExistingName) = 0;
    virtual SpeakerProfileEnrollment enrollCandidate(const std::string& displayName, const std::string& speakerId,
                                                     const UUID& transcriptionId,
                                                     const TranscriptFingerprint& fingerprint,
                                                     bool allowMergeIntoExistingName) = 0;
    // The voice list, or nothing while switched off.
    [[nodiscard]] virtual std::vector<EnrolledVoice> recognitionVoices() = 0;
    // What `assign` would answer, without writing; advisory only, since
    // another writer may claim the profile before `assign` runs.
    [[nodiscard]] virtual SpeakerManualAssignment validateAssignment(const UUID& profileId, const std::string& toSpeakerId,
                                                                     const UUID& transcriptionId,
                                                                     const TranscriptFingerprint& fingerprint) = 0;
    // Stores the proposal as the speaker's confirmed voice and, with enough
    // evidence, adds the retained voice to the profile.
    virtual void confirm(const SpeakerVoiceprintSuggestion& suggestion, const UUID& transcriptionId,
                         const TranscriptFingerprint& fingerprint) = 0;
    // Gives the profile to the speaker by hand, replacing any earlier
    // decision, and moves the speaker's voice sample along.
    virtual SpeakerManualAssignment assign(const UUID& profileId, const std::string& toSpeakerId,
                                           const UUID& transcriptionId, const TranscriptFingerprint& fingerprint) = 0;
    // Profile id to the speaker that holds it through a confirmed link.
    [[nodiscard]] virtual std::map<UUID, std::string> confirmedVoiceHolders(const UUID& transcriptionId,
                                                                            const TranscriptFingerprint& fingerprint) = 0;
    // The voice list whether switched on or not.
    [[nodiscard]] virtual std::vector<EnrolledVoice> enrolledVoices() = 0;
    // Oldest first.
    [[nodiscard]] virtual std::vector<SpeakerProfileExemplar> samples(const UUID& profileId) = 0;
    virtual void renameProfile(const UUID& id, const std::string& name) = 0;
    // Never removes a profile's last sample.
    virtual bool deleteSample(const UUID& id, const UUID& profileId) = 0;
    virtual void forgetVoice(const UUID& profileId) = 0;
    // Profiles, samples, links, candidates and journal.
    virtual void forgetAllVoices() = 0;
    // Records that the speaker is not the proposed voice.
    virtual void dismiss(const SpeakerVoiceprintSuggestion& suggestion, const UUID& transcriptionId,
                         const TranscriptFingerprint& fingerprint) = 0;
};

class SpeakerVoiceprintService final : public SpeakerVoiceprintServicing {
public:
    // Both must be safe to call from any thread and must not call the service.
    using IsEnabled = std::function<bool()>;
    using Now = std::function<Date()>;

    // Stores the values; does no work. `candidateRetention` is in seconds.
    SpeakerVoiceprintService(std::shared_ptr<SpeakerProfileRepositoryProtocol> profiles,
                             std::shared_ptr<SpeakerEmbeddingCandidateRepositoryProtocol> candidates,
                             std::shared_ptr<SpeakerMatchJournalRepositoryProtocol> journal, SpeakerMatchPolicy policy,
                             SpeakerModelIdentity identity, double candidateRetention, IsEnabled isEnabled, Now now);

    std::vector<SpeakerVoiceprintSuggestion> evaluate(const UUID& transcriptionId,
                                                      const TranscriptFingerprint& fingerprint,
                                                      const std::vector<SpeakerClusterObservation>& clusters) override;
    [[nodiscard]] std::vector<SpeakerVoiceprintSuggestion> pendingSuggestions(
        const UUID& transcriptionId, const TranscriptFingerprint& fingerprint) override;
    [[nodiscard]] std::optional<SpeakerClusterObservation> enrollmentCandidate(
        const UUID& transcriptionId, const std::string& speakerId, const TranscriptFingerprint& fingerprint) override;
    void pruneExpiredCandidates() override;
    SpeakerProfileEnrollment enroll(const std::string& displayName, const SpeakerClusterObservation& observation,
                                    const UUID& transcriptionId, const TranscriptFingerprint& fingerprint,
                                    bool allowMergeIntoExistingName) override;
    SpeakerProfileEnrollment enrollCandidate(const std::string& displayName, const std::string& speakerId,
                                             const UUID& transcriptionId, const TranscriptFingerprint& fingerprint,
                                             bool allowMergeIntoExistingName) override;
    [[nodiscard]] std::vector<EnrolledVoice> recognitionVoices() override;
    [[nodiscard]] SpeakerManualAssignment validateAssignment(const UUID& profileId, const std::string& toSpeakerId,
                                                             const UUID& transcriptionId,
                                                             const TranscriptFingerprint& fingerprint) override;
    void confirm(const SpeakerVoiceprintSuggestion& suggestion, const UUID& transcriptionId,
                 const TranscriptFingerprint& fingerprint) override;
    SpeakerManualAssignment assign(const UUID& profileId, const std::string& toSpeakerId, const UUID& transcriptionId,
                                   const TranscriptFingerprint& fingerprint) override;
    [[nodiscard]] std::map<UUID, std::string> confirmedVoiceHolders(const UUID& transcriptionId,
                                                                    const TranscriptFingerprint& fingerprint) override;
    [[nodiscard]] std::vector<EnrolledVoice> enrolledVoices() override;
    [[nodiscard]] std::vector<SpeakerProfileExemplar> samples(const UUID& profileId) override;
    void renameProfile(const UUID& id, const std::string& name) override;
    bool deleteSample(const UUID& id, const UUID& profileId) override;
    void forgetVoice(const UUID& profileId) override;
    void forgetAllVoices() override;
    void dismiss(const SpeakerVoiceprintSuggestion& suggestion, const UUID& transcriptionId,
                 const TranscriptFingerprint& fingerprint) override;

    // The speaker ids of the two capture tracks, which never carry a voice.
    [[nodiscard]] static bool canCarryVoice(const std::string& speakerId);

private:

    void requireEnabled() const;
    void retainCandidates(const std::vector<SpeakerClusterObservation>& clusters, const UUID& transcriptionId,
                          const TranscriptFingerprint& fingerprint);
    [[nodiscard]] std::vector<SpeakerProfileCandidate> profileCandidates();
    [[nodiscard]] std::vector<SpeakerProfileCandidate::Reference> references(const UUID& profileId);
    std::vector<SpeakerVoiceprintSuggestion> record(const std::vector<SpeakerMatchDecision>& decisions,
                                                    const std::vector<SpeakerVoiceprintSuggestion>& suggestions,
                                                    const UUID& transcriptionId,
                                                    const TranscriptFingerprint& fingerprint);
    [[nodiscard]] std::optional<SpeakerClusterObservation> retainedObservation(const UUID& transcriptionId,
                                                                               const std::string& speakerId,
                                                                               const TranscriptFingerprint& fingerprint);
    SpeakerProfileEnrollment enrollObservation(const std::string& displayName,
                                               const SpeakerClusterObservation& observation,
                                               const UUID& transcriptionId, const TranscriptFingerprint& fingerprint,
                                               bool allowMergeIntoExistingName);
    SpeakerProfileEnrollment sample(const SpeakerProfile& profile, const SpeakerClusterObservation& observation,
                                    const UUID& transcriptionId, const TranscriptFingerprint& fingerprint,
                                    bool allowMergeIntoExistingName);
    [[nodiscard]] std::vector<EnrolledVoice> storedVoices();
    // Stores `source` as a sample of the profile; once it is stored, the
    // retained candidate of the speaker has served its purpose.
    void learn(const UUID& profileId, const SpeakerClusterObservation& source, SpeakerProfileExemplar::Origin origin,
               const UUID& transcriptionId, const std::string& speakerId, const TranscriptFingerprint& fingerprint);
    // Sets the profile's last match and update to now; none when it is gone.
    std::optional<SpeakerProfile> markMatched(const UUID& profileId);
    // A new sample of `observation` for the profile, taken from the transcription now.
    [[nodiscard]] SpeakerProfileExemplar exemplar(const UUID& profileId, const SpeakerClusterObservation& observation,
                                                  SpeakerProfileExemplar::Origin origin, const UUID& transcriptionId);

    const std::shared_ptr<SpeakerProfileRepositoryProtocol> profiles_;
    const std::shared_ptr<SpeakerEmbeddingCandidateRepositoryProtocol> candidates_;
    const std::shared_ptr<SpeakerMatchJournalRepositoryProtocol> journal_;
    const SpeakerMatchPolicy policy_;
    const SpeakerModelIdentity identity_;
    const double candidateRetention_;
    const IsEnabled isEnabled_;
    const Now now_;

    // Held for a whole operation, store calls included: the stores are
    // synchronous and never call back, and one operation's reads and writes
    // must not interleave with another's.
    std::mutex mutex_;
};

}  // namespace tolvane
