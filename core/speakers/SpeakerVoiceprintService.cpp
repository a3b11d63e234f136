#include "core/speakers/SpeakerVoiceprintService.hpp"

#include "core/speakers/SpeakerVoiceprintMatcher.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace tolvane {

namespace {

using Origin = SpeakerProfileExemplar::Origin;
using Status = SpeakerProfileLink::Status;
using Kind = SpeakerExemplarInsertion::Kind;

// Readable samples as references, newest first (a stable sort: equal times
// keep the store's order). Samples whose bytes do not decode are skipped.
std::vector<SpeakerProfileCandidate::Reference> referencesOf(std::vector<SpeakerProfileExemplar> samples) {
    std::stable_sort(samples.begin(), samples.end(),
                     [](const SpeakerProfileExemplar& a, const SpeakerProfileExemplar& b) {
                         return b.createdAt < a.createdAt;
                     });
    std::vector<SpeakerProfileCandidate::Reference> references;
    for (const auto& sample : samples) {
        if (auto embedding = sample.embedding()) references.push_back({std::move(*embedding), sample.captureDomain});
    }
    return references;
}

bool stored(const SpeakerExemplarInsertion& insertion) {
    return insertion.kind == Kind::inserted || insertion.kind == Kind::insertedEvicting;
}

}  // namespace

SpeakerVoiceprintService::SpeakerVoiceprintService(std::shared_ptr<SpeakerProfileRepositoryProtocol> profiles,
                                                   std::shared_ptr<SpeakerEmbeddingCandidateRepositoryProtocol> candidates,
                                                   std::shared_ptr<SpeakerMatchJournalRepositoryProtocol> journal,
                                                   SpeakerMatchPolicy policy, SpeakerModelIdentity identity,
                                                   double candidateRetention, IsEnabled isEnabled, Now now)
    : profiles_(std::move(profiles)),
      candidates_(std::move(candidates)),
      journal_(std::move(journal)),
      policy_(std::move(policy)),
      identity_(std::move(identity)),
      candidateRetention_(candidateRetention),
      isEnabled_(std::move(isEnabled)),
      now_(std::move(now)) {}

bool SpeakerVoiceprintService::canCarryVoice(const std::string& speakerId) {
    return speakerId != "microphone" && speakerId != "system";
}

void SpeakerVoiceprintService::requireEnabled() const {
    if (!isEnabled_()) throw SpeakerVoiceprintServiceError::disabled();
}

// ---------------------------------------------------------------- evaluation

std::vector<SpeakerVoiceprintSuggestion> SpeakerVoiceprintService::evaluate(
    const UUID& transcriptionId, const TranscriptFingerprint& fingerprint,
    const std::vector<SpeakerClusterObservation>& clusters) {
    const std::lock_guard lock(mutex_);
    if (!isEnabled_()) return {};
    if (clusters.empty()) {
        profiles_->replaceSuggestions(transcriptionId, fingerprint.rawValue, {});
        return {};
    }
    retainCandidates(clusters, transcriptionId, fingerprint);
    const auto matchable = profileCandidates();
    if (matchable.empty()) {
        profiles_->replaceSuggestions(transcriptionId, fingerprint.rawValue, {});
        return {};
    }

    std::set<std::string> decidedSpeakers;
    std::set<UUID> claimedProfiles;
    for (const auto& link : profiles_->links(transcriptionId, fingerprint.rawValue)) {
        if (link.status != Status::suggested) decidedSpeakers.insert(link.speakerId);
        if (link.status == Status::confirmed) claimedProfiles.insert(link.profileId);
    }

    const auto decisions = SpeakerVoiceprintMatcher::decisions(clusters, matchable, policy_);
    std::vector<SpeakerVoiceprintSuggestion> proposals;
    for (const auto& decision : decisions) {
        auto proposal = decision.suggestion();
        if (!proposal) continue;
        if (decidedSpeakers.contains(proposal->speakerId) || claimedProfiles.contains(proposal->profileId)) continue;
        proposals.push_back(std::move(*proposal));
    }
    return record(decisions, proposals, transcriptionId, fingerprint);
}

void SpeakerVoiceprintService::retainCandidates(const std::vector<SpeakerClusterObservation>& clusters,
                                                const UUID& transcriptionId, const TranscriptFingerprint& fingerprint) {
    std::vector<const SpeakerClusterObservation*> kept;
    for (const auto& cluster : clusters) {
        if (cluster.speechSeconds >= policy_.minSpeechSecondsToEnroll) kept.push_back(&cluster);
    }
    if (kept.empty()) return;
    const Date time = now_();
    // The expiry is fixed when the row is written, so a later, longer
    // retention never lengthens the life of stored rows.
    const Date expiry = Date::fromSecondsSince1970(time.secondsSince1970() + candidateRetention_);
    std::vector<SpeakerEmbeddingCandidate> rows;
    rows.reserve(kept.size());
    for (const auto* cluster : kept) {
        rows.emplace_back(UUID(), transcriptionId, cluster->speakerId, fingerprint.rawValue, cluster->embedding,
                          cluster->speechSeconds, cluster->captureDomain, time, expiry);
    }
    candidates_->upsert(rows, time);
}

std::vector<SpeakerProfileCandidate> SpeakerVoiceprintService::profileCandidates() {
    const auto all = profiles_->profiles();
    if (all.empty()) return {};
    auto samples = profiles_->exemplarsByProfile();
    std::vector<SpeakerProfileCandidate> result;
    for (const auto& profile : all) {
        auto found = samples.find(profile.id);
        if (found == samples.end()) continue;
        auto references = referencesOf(std::move(found->second));
        if (references.empty()) continue;
        result.push_back({profile.id, profile.displayName, std::move(references)});
    }
    return result;
}

std::vector<SpeakerProfileCandidate::Reference> SpeakerVoiceprintService::references(const UUID& profileId) {
    return referencesOf(profiles_->exemplars(profileId));
}

std::vector<SpeakerVoiceprintSuggestion> SpeakerVoiceprintService::record(
    const std::vector<SpeakerMatchDecision>& decisions, const std::vector<SpeakerVoiceprintSuggestion>& suggestions,
    const UUID& transcriptionId, const TranscriptFingerprint& fingerprint) {
    std::vector<SpeakerProfileLink> links;
    links.reserve(suggestions.size());
    for (const auto& suggestion : suggestions) {
        const Date createdAt = now_();
        const Date updatedAt = now_();
        links.push_back({transcriptionId, suggestion.speakerId, fingerprint.rawValue, suggestion.profileId,
                         Status::suggested, suggestion.distance, suggestion.runnerUpDistance, createdAt, updatedAt});
    }
    std::set<std::string> storedSpeakers;
    for (const auto& link : profiles_->replaceSuggestions(transcriptionId, fingerprint.rawValue, links)) {
        storedSpeakers.insert(link.speakerId);
    }

    // The closest distance per profile; on a tie the earlier decision and its
    // time stay.
    struct Evaluation {
        double distance;
        Date at;
    };
    std::map<UUID, Evaluation> evaluations;
    for (const auto& decision : decisions) {
        if (!decision.profileId || !decision.distance) continue;
        const auto found = evaluations.find(*decision.profileId);
        if (found != evaluations.end() && !(*decision.distance < found->second.distance)) continue;
        evaluations.insert_or_assign(*decision.profileId, Evaluation{*decision.distance, now_()});
    }
    for (const auto& [profileId, evaluation] : evaluations) {
        // A profile deleted in the meantime gives none, which is fine.
        (void)profiles_->updateProfile(profileId, [&evaluation = evaluation](SpeakerProfile& profile) {
            profile.lastEvaluatedAt = evaluation.at;
            profile.lastEvaluatedDistance = evaluation.distance;
        });
    }

    const Date journalTime = now_();
    std::vector<SpeakerMatchJournalEntry> entries;
    entries.reserve(decisions.size());
    for (const auto& decision : decisions) {
        entries.push_back({UUID(), transcriptionId, decision.speakerId, fingerprint.rawValue, decision.profileId,
                           decision.outcome, decision.distance, decision.runnerUpDistance, decision.speechSeconds,
                           journalTime});
    }
    journal_->append(entries, SpeakerMatchJournalRepository::defaultRetention, journalTime);

    std::vector<SpeakerVoiceprintSuggestion> kept;
    for (const auto& suggestion : suggestions) {
        if (storedSpeakers.contains(suggestion.speakerId)) kept.push_back(suggestion);
    }
    return kept;
}

std::vector<SpeakerVoiceprintSuggestion> SpeakerVoiceprintService::pendingSuggestions(
    const UUID& transcriptionId, const TranscriptFingerprint& fingerprint) {
    const std::lock_guard lock(mutex_);
    if (!isEnabled_()) return {};
    std::vector<SpeakerVoiceprintSuggestion> result;
    for (const auto& link : profiles_->links(transcriptionId, fingerprint.rawValue)) {
        if (link.status != Status::suggested) continue;
        const auto profile = profiles_->profile(link.profileId);
        if (!profile) continue;
        result.push_back({link.speakerId, link.profileId, profile->displayName, link.distance, link.runnerUpDistance});
    }
    return result;
}

void SpeakerVoiceprintService::pruneExpiredCandidates() {
    const std::lock_guard lock(mutex_);
    candidates_->pruneExpired(now_());
}

std::optional<SpeakerClusterObservation> SpeakerVoiceprintService::retainedObservation(
    const UUID& transcriptionId, const std::string& speakerId, const TranscriptFingerprint& fingerprint) {
    const auto candidate = candidates_->candidate(transcriptionId, speakerId, fingerprint.rawValue, now_());
    if (!candidate) return std::nullopt;
    return candidate->observation();
}

// ---------------------------------------------------------------- enrolment

std::optional<SpeakerClusterObservation> SpeakerVoiceprintService::enrollmentCandidate(
    const UUID& transcriptionId, const std::string& speakerId, const TranscriptFingerprint& fingerprint) {
    const std::lock_guard lock(mutex_);
    if (!isEnabled_() || !canCarryVoice(speakerId)) return std::nullopt;
    return retainedObservation(transcriptionId, speakerId, fingerprint);
}

SpeakerProfileEnrollment SpeakerVoiceprintService::enroll(const std::string& displayName,
                                                          const SpeakerClusterObservation& observation,
                                                          const UUID& transcriptionId,
                                                          const TranscriptFingerprint& fingerprint,
                                                          bool allowMergeIntoExistingName) {
    const std::lock_guard lock(mutex_);
    return enrollObservation(displayName, observation, transcriptionId, fingerprint, allowMergeIntoExistingName);
}

SpeakerProfileEnrollment SpeakerVoiceprintService::enrollCandidate(const std::string& displayName,
                                                                   const std::string& speakerId,
                                                                   const UUID& transcriptionId,
                                                                   const TranscriptFingerprint& fingerprint,
                                                                   bool allowMergeIntoExistingName) {
    const std::lock_guard lock(mutex_);
    requireEnabled();
    if (!canCarryVoice(speakerId)) return {SpeakerProfileEnrollment::CandidateUnavailable{}};
    const auto observation = retainedObservation(transcriptionId, speakerId, fingerprint);
    if (!observation) return {SpeakerProfileEnrollment::CandidateUnavailable{}};
    return enrollObservation(displayName, *observation, transcriptionId, fingerprint, allowMergeIntoExistingName);
}

SpeakerProfileExemplar SpeakerVoiceprintService::exemplar(const UUID& profileId,
                                                          const SpeakerClusterObservation& observation, Origin origin,
                                                          const UUID& transcriptionId) {
    return {UUID(),          profileId,       observation.embedding, observation.speechSeconds, observation.captureDomain,
            origin,          transcriptionId, observation.speakerId,  now_()};
}

SpeakerProfileEnrollment SpeakerVoiceprintService::enrollObservation(const std::string& displayName,
                                                                     const SpeakerClusterObservation& observation,
                                                                     const UUID& transcriptionId,
                                                                     const TranscriptFingerprint& fingerprint,
                                                                     bool allowMergeIntoExistingName) {
    using Enrollment = SpeakerProfileEnrollment;
    requireEnabled();
    if (!canCarryVoice(observation.speakerId)) return {Enrollment::CandidateUnavailable{}};
    const std::string name = platform::trimmed(displayName);
    const std::string normalizedName = SpeakerProfile::normalizedNameFor(name);
    if (normalizedName.empty()) return {Enrollment::RejectedEmptyName{}};
    if (observation.speechSeconds < policy_.minSpeechSecondsToEnroll) {
        return {Enrollment::RejectedTooShort{observation.speechSeconds}};
    }

    auto existing = profiles_->profileNamed(name);
    if (!existing) {
        const Date createdAt = now_();
        const Date updatedAt = now_();
        const SpeakerProfile profile(UUID(), name, observation.embedding.identity(), createdAt, updatedAt,
                                     std::nullopt, std::nullopt, std::nullopt);
        const auto first = exemplar(profile.id, observation, Origin::manualEnrollment, transcriptionId);
        try {
            const auto insertion =
                profiles_->insert(profile, first, policy_.maxReferencesPerProfile, Origin::confirmedSuggestion);
            // A rejected first sample: the store removed the profile again.
            if (insertion.kind == Kind::rejectedProfileFull) return {Enrollment::RejectedProfileFull{profile}};
            if (insertion.kind == Kind::rejectedAlreadySampled) return {Enrollment::AlreadySampled{profile}};
            candidates_->deleteCandidate(transcriptionId, observation.speakerId, fingerprint.rawValue);
            return {Enrollment::Created{profile}};
        } catch (const SpeakerProfileStoreError& error) {
            if (error.errorCase() != SpeakerProfileStoreError::Case::nameAlreadyTaken) throw;
        }
        // Another writer of the database took the name since the lookup.
        existing = profiles_->profileNamed(name);
        if (!existing) throw SpeakerProfileStoreError::nameAlreadyTaken(normalizedName);
    }
    return sample(*existing, observation, transcriptionId, fingerprint, allowMergeIntoExistingName);
}

SpeakerProfileEnrollment SpeakerVoiceprintService::sample(const SpeakerProfile& profile,
                                                          const SpeakerClusterObservation& observation,
                                                          const UUID& transcriptionId,
                                                          const TranscriptFingerprint& fingerprint,
                                                          bool allowMergeIntoExistingName) {
    using Enrollment = SpeakerProfileEnrollment;
    // A voice of another embedding model can never join the profile, merge
    // flag or not.
    if (profile.embeddingModelId != observation.embedding.identity().embeddingModelId) {
        return {Enrollment::NeedsDisambiguation{profile, 1.0}};
    }
    auto refs = references(profile.id);
    if (!allowMergeIntoExistingName && !refs.empty()) {
        const SpeakerProfileCandidate candidate{profile.id, profile.displayName, std::move(refs)};
        const auto best = SpeakerVoiceprintMatcher::bestReference(observation, candidate, policy_);
        if (!best) return {Enrollment::NeedsDisambiguation{profile, 1.0}};
        // Compared as measured, without the cross-aggregation penalty.
        if (best->distance > policy_.pollutionGuardDistance) {
            return {Enrollment::NeedsDisambiguation{profile, best->distance}};
        }
    }

    const auto insertion =
        profiles_->insertExemplar(exemplar(profile.id, observation, Origin::manualEnrollment, transcriptionId),
                                  policy_.maxReferencesPerProfile, Origin::confirmedSuggestion);
    if (insertion.kind == Kind::rejectedAlreadySampled) return {Enrollment::AlreadySampled{profile}};
    if (insertion.kind == Kind::rejectedProfileFull) return {Enrollment::RejectedProfileFull{profile}};
    candidates_->deleteCandidate(transcriptionId, observation.speakerId, fingerprint.rawValue);
    const Date updatedAt = now_();
    const auto updated = profiles_->updateProfile(profile.id, [&](SpeakerProfile& p) { p.updatedAt = updatedAt; });
    return {Enrollment::AddedExemplar{updated.value_or(profile)}};
}

// ---------------------------------------------------------------- decisions

SpeakerManualAssignment SpeakerVoiceprintService::validateAssignment(const UUID& profileId,
                                                                     const std::string& toSpeakerId,
                                                                     const UUID& transcriptionId,
                                                                     const TranscriptFingerprint& fingerprint) {
    using Assignment = SpeakerManualAssignment;
    const std::lock_guard lock(mutex_);
    requireEnabled();
    if (!canCarryVoice(toSpeakerId)) return {Assignment::UnsupportedSpeaker{}};
    const auto profile = profiles_->profile(profileId);
    if (!profile) return {Assignment::UnknownProfile{}};
    for (const auto& link : profiles_->links(transcriptionId, fingerprint.rawValue)) {
        if (link.profileId == profileId && link.status == Status::confirmed && link.speakerId != toSpeakerId) {
            return {Assignment::ProfileAlreadyUsed{link.speakerId}};
        }
    }
    return {Assignment::Assigned{*profile}};
}

void SpeakerVoiceprintService::confirm(const SpeakerVoiceprintSuggestion& suggestion, const UUID& transcriptionId,
                                       const TranscriptFingerprint& fingerprint) {
    const std::lock_guard lock(mutex_);
    requireEnabled();
    if (!canCarryVoice(suggestion.speakerId)) throw SpeakerVoiceprintServiceError::unsupportedSpeaker();
    const auto profile = profiles_->profile(suggestion.profileId);
    if (!profile) throw SpeakerVoiceprintServiceError::unknownProfile();
    const auto observation = retainedObservation(transcriptionId, suggestion.speakerId, fingerprint);

    const Date createdAt = now_();
    const Date updatedAt = now_();
    const SpeakerProfileLink link{transcriptionId, suggestion.speakerId, fingerprint.rawValue, suggestion.profileId,
                                  Status::confirmed, suggestion.distance, suggestion.runnerUpDistance, createdAt,
                                  updatedAt};
    // The store checks that no other speaker holds the profile and that the
    // speaker's own decision allows this one, in the write of the link.
    if (const auto holder = profiles_->claimProfile(link, false)) {
        throw SpeakerVoiceprintServiceError::profileAlreadyUsed(*holder);
    }

    // A proposal teaches the profile only a long voice of its own model, and
    // only once two samples were enrolled by hand.
    if (observation && observation->speechSeconds >= policy_.minSpeechSecondsToEnroll &&
        observation->embedding.identity().embeddingModelId == profile->embeddingModelId) {
        const auto samples = profiles_->exemplars(profile->id);
        const auto manual = std::count_if(samples.begin(), samples.end(), [](const SpeakerProfileExemplar& sample) {
            return sample.origin == Origin::manualEnrollment;
        });
        if (manual >= 2) {
            learn(profile->id, *observation, Origin::confirmedSuggestion, transcriptionId, suggestion.speakerId,
                  fingerprint);
        }
    }
    (void)markMatched(profile->id);
}

SpeakerManualAssignment SpeakerVoiceprintService::assign(const UUID& profileId, const std::string& toSpeakerId,
                                                         const UUID& transcriptionId,
                                                         const TranscriptFingerprint& fingerprint) {
    using Assignment = SpeakerManualAssignment;
    const std::lock_guard lock(mutex_);
    requireEnabled();
    if (!canCarryVoice(toSpeakerId)) return {Assignment::UnsupportedSpeaker{}};
    const auto profile = profiles_->profile(profileId);
    if (!profile) return {Assignment::UnknownProfile{}};

    // The profile the speaker was confirmed to before, if another.
    std::optional<UUID> previous;
    for (const auto& link : profiles_->links(transcriptionId, fingerprint.rawValue)) {
        if (link.speakerId == toSpeakerId && link.status == Status::confirmed && link.profileId != profileId) {
            previous = link.profileId;
            break;
        }
    }

    const Date createdAt = now_();
    const Date updatedAt = now_();
    const SpeakerProfileLink link{transcriptionId, toSpeakerId, fingerprint.rawValue,
                                  profileId,       Status::confirmed, SpeakerProfileLink::manualDecisionDistance,
                                  std::nullopt,    createdAt,         updatedAt};
    if (const auto holder = profiles_->claimProfile(link, true)) return {Assignment::ProfileAlreadyUsed{*holder}};

    // The sample the old profile took from this speaker of this transcription
    // moves along with the decision.
    std::optional<SpeakerProfileExemplar> moved;
    if (previous) {
        for (auto& sample : profiles_->exemplars(*previous)) {
            if (sample.sourceTranscriptionId == transcriptionId &&
                (!sample.sourceSpeakerId || *sample.sourceSpeakerId == toSpeakerId)) {
                moved = std::move(sample);
                break;
            }
        }
    }
    const auto observation = retainedObservation(transcriptionId, toSpeakerId, fingerprint);

    std::optional<SpeakerClusterObservation> source;
    if (moved) {
        if (auto embedding = moved->embedding()) {
            source = SpeakerClusterObservation{moved->sourceSpeakerId.value_or(toSpeakerId), std::move(*embedding),
                                               moved->speechSeconds, moved->captureDomain};
        }
    }
    if (!source) source = observation;
    if (source && source->speechSeconds >= policy_.minSpeechSecondsToEnroll &&
        source->embedding.identity().embeddingModelId == profile->embeddingModelId) {
        learn(profileId, *source, Origin::manualEnrollment, transcriptionId, toSpeakerId, fingerprint);
    }
    if (moved) (void)profiles_->deleteExemplar(moved->id);

    const auto updated = markMatched(profileId);
    return {Assignment::Assigned{updated.value_or(*profile)}};
}

std::map<UUID, std::string> SpeakerVoiceprintService::confirmedVoiceHolders(const UUID& transcriptionId,
                                                                            const TranscriptFingerprint& fingerprint) {
    const std::lock_guard lock(mutex_);
    if (!isEnabled_()) return {};
    std::map<UUID, std::string> holders;
    for (const auto& link : profiles_->links(transcriptionId, fingerprint.rawValue)) {
        if (link.status == Status::confirmed) holders.insert_or_assign(link.profileId, link.speakerId);
    }
    return holders;
}

void SpeakerVoiceprintService::dismiss(const SpeakerVoiceprintSuggestion& suggestion, const UUID& transcriptionId,
                                       const TranscriptFingerprint& fingerprint) {
    const std::lock_guard lock(mutex_);
    requireEnabled();
    const Date createdAt = now_();
    const Date updatedAt = now_();
    // The store refuses to overwrite another decision of the speaker.
    profiles_->save(SpeakerProfileLink{transcriptionId, suggestion.speakerId, fingerprint.rawValue,
                                       suggestion.profileId, Status::dismissed, suggestion.distance,
                                       suggestion.runnerUpDistance, createdAt, updatedAt});
}

void SpeakerVoiceprintService::learn(const UUID& profileId, const SpeakerClusterObservation& source, Origin origin,
                                     const UUID& transcriptionId, const std::string& speakerId,
                                     const TranscriptFingerprint& fingerprint) {
    const auto insertion = profiles_->insertExemplar(exemplar(profileId, source, origin, transcriptionId),
                                                     policy_.maxReferencesPerProfile, Origin::confirmedSuggestion);
    // A rejected sample (profile full, transcription already sampled) is no
    // failure: the decision stands without it and the candidate stays.
    if (stored(insertion)) candidates_->deleteCandidate(transcriptionId, speakerId, fingerprint.rawValue);
}

std::optional<SpeakerProfile> SpeakerVoiceprintService::markMatched(const UUID& profileId) {
    const Date matchedAt = now_();
    const Date updatedAt = now_();
    return profiles_->updateProfile(profileId, [&](SpeakerProfile& profile) {
        profile.lastMatchedAt = matchedAt;
        profile.updatedAt = updatedAt;
    });
}

// ---------------------------------------------------------------- voice management

std::vector<EnrolledVoice> SpeakerVoiceprintService::storedVoices() {
    const auto all = profiles_->profiles();
    if (all.empty()) return {};
    const auto samples = profiles_->exemplarsByProfile();
    std::vector<EnrolledVoice> voices;
    voices.reserve(all.size());
    for (const auto& profile : all) {
        const auto found = samples.find(profile.id);
        const std::vector<SpeakerProfileExemplar> none;
        const auto& own = found == samples.end() ? none : found->second;
        std::int64_t recognized = 0;
        try {
            recognized = profiles_->confirmedLinkCount(profile.id);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // The count is informative only; the list goes on without it.
            recognized = 0;
        }
        const bool otherAggregation = std::any_of(own.begin(), own.end(), [&](const SpeakerProfileExemplar& sample) {
            return sample.aggregationProfileId != identity_.aggregationProfileId;
        });
        voices.push_back({profile, std::int64_t(own.size()), policy_.maxReferencesPerProfile, recognized,
                          profile.embeddingModelId != identity_.embeddingModelId, profile.lastEvaluatedDistance,
                          otherAggregation ? policy_.tau - policy_.crossAggregationPenalty : policy_.tau});
    }
    return voices;
}

std::vector<EnrolledVoice> SpeakerVoiceprintService::recognitionVoices() {
    const std::lock_guard lock(mutex_);
    if (!isEnabled_()) return {};
    return storedVoices();
}

std::vector<EnrolledVoice> SpeakerVoiceprintService::enrolledVoices() {
    const std::lock_guard lock(mutex_);
    return storedVoices();
}

std::vector<SpeakerProfileExemplar> SpeakerVoiceprintService::samples(const UUID& profileId) {
    const std::lock_guard lock(mutex_);
    return profiles_->exemplars(profileId);
}

void SpeakerVoiceprintService::renameProfile(const UUID& id, const std::string& name) {
    const std::lock_guard lock(mutex_);
    const Date updatedAt = now_();
    // The store trims the name and guards emptiness and uniqueness; an
    // unknown id changes nothing.
    (void)profiles_->updateProfile(id, [&](SpeakerProfile& profile) {
        profile.displayName = name;
        profile.updatedAt = updatedAt;
    });
}

bool SpeakerVoiceprintService::deleteSample(const UUID& id, const UUID& profileId) {
    const std::lock_guard lock(mutex_);
    return profiles_->deleteExemplar(id, profileId, true);
}

void SpeakerVoiceprintService::forgetVoice(const UUID& profileId) {
    const std::lock_guard lock(mutex_);
    (void)profiles_->deleteProfile(profileId);
}

void SpeakerVoiceprintService::forgetAllVoices() {
    const std::lock_guard lock(mutex_);
    profiles_->deleteAllProfiles();
    candidates_->deleteAll();
    journal_->deleteAll();
}

}  // namespace tolvane
