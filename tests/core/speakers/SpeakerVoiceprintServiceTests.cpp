#include "tests/core/speakers/VoiceprintServiceFixture.hpp"

#include <future>
#include <thread>

namespace tolvane {
namespace {

using namespace voiceprint_testing;
using Outcome = SpeakerMatchOutcome;

class SpeakerVoiceprintServiceTests : public VoiceprintServiceFixture {
protected:
    const SpeakerMatchJournalEntry* entryOf(const std::vector<SpeakerMatchJournalEntry>& entries,
                                            const std::string& speaker) {
        for (const auto& entry : entries) {
            if (entry.speakerId == speaker) return &entry;
        }
        ADD_FAILURE() << "no journal entry for " << speaker;
        return nullptr;
    }
};

// ---------------------------------------------------------------- availability

TEST_F(SpeakerVoiceprintServiceTests, SwitchedOffGatedOperationsTouchNothingAndManagementStillWorks) {
    const auto ann = storeProfile("Ann");
    const auto first = storeSample(ann, voice(0), Origin::manualEnrollment, t1);
    storeSample(ann, voice(0, 0.1), Origin::manualEnrollment, t2);
    storeCandidate("S1", 20, voice(0), t1);
    storeCandidate("S2", 20, voice(2), t1, /*expiresAt=*/1500);
    storeLink(t1, "S1", ann, Status::suggested);
    enabled = false;
    log.calls.clear();

    EXPECT_TRUE(service->evaluate(t1, fp, {cluster("S1", 20, voice(0))}).empty());
    EXPECT_TRUE(service->pendingSuggestions(t1, fp).empty());
    EXPECT_TRUE(service->recognitionVoices().empty());
    EXPECT_FALSE(service->enrollmentCandidate(t1, "S1", fp));
    EXPECT_EQ(storeCalls(), 0);
    EXPECT_TRUE(reads.empty());
    EXPECT_EQ(serviceFailure([&] { (void)service->enroll("Bo", cluster("S1", 20, voice(0)), t1, fp, false); }),
              ServiceCase::disabled);
    EXPECT_EQ(serviceFailure([&] { (void)service->enrollCandidate("Bo", "S1", t1, fp, false); }), ServiceCase::disabled);
    EXPECT_EQ(count("speaker_profiles"), 1);
    EXPECT_EQ(count("speaker_profile_links"), 1);
    EXPECT_EQ(count("speaker_embedding_candidates"), 2);

    // No gate on managing what is stored.
    clock = at(2000);
    service->pruneExpiredCandidates();
    EXPECT_FALSE(candidateOf("S2", t1));
    EXPECT_TRUE(candidateOf("S1", t1));
    ASSERT_EQ(service->enrolledVoices().size(), 1u);
    EXPECT_EQ(service->samples(ann.id).size(), 2u);
    service->renameProfile(ann.id, "Anna");
    EXPECT_EQ(realProfiles->profile(ann.id)->displayName, "Anna");
    EXPECT_TRUE(service->deleteSample(first.id, ann.id));
    service->forgetVoice(ann.id);
    EXPECT_EQ(count("speaker_profiles"), 0);
    service->forgetAllVoices();
    EXPECT_EQ(count("speaker_embedding_candidates"), 0);
}

TEST_F(SpeakerVoiceprintServiceTests, OneCallAtATime) {
    const auto pat = storeProfile("Pat");
    storeSample(pat, voice(0));
    // The evaluation stops at its first clock reading, before it has stored
    // anything, until the test lets it go on.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    onClockRead = [&] {
        if (!std::exchange(first, false)) return;
        entered.set_value();
        released.wait();
    };
    std::thread evaluating([&] { service->evaluate(t1, fp, {cluster("A", 20, voice(0, 0.05))}); });
    entered.get_future().wait();
    auto pending = std::async(std::launch::async, [&] { return service->pendingSuggestions(t1, fp); });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    evaluating.join();
    // It waited for the whole evaluation.
    EXPECT_EQ(pending.get().size(), 1u);
}

// ---------------------------------------------------------------- evaluation

TEST_F(SpeakerVoiceprintServiceTests, NoClustersClearOnlyTheSuggestionsOfThatVersion) {
    const auto ann = storeProfile("Ann");
    const auto bo = storeProfile("Bo");
    storeSample(ann, voice(0));
    storeLink(t1, "S1", ann, Status::suggested);
    storeLink(t1, "S2", bo, Status::confirmed);
    storeLink(t1, "S3", ann, Status::suggested, "fp-other");
    storeCandidate("S1", 20, voice(0), t1);
    realJournal->append({{UUID(), t1, "S1", fp.rawValue, ann.id, Outcome::suggested, 0.1, std::nullopt, 20, at(900)}},
                        1e9, at(900));

    EXPECT_TRUE(service->evaluate(t1, fp, {}).empty());
    EXPECT_FALSE(linkOf("S1", t1));
    EXPECT_EQ(linkOf("S2", t1)->status, Status::confirmed);
    EXPECT_EQ(realProfiles->links(t1, "fp-other").size(), 1u);
    EXPECT_EQ(count("speaker_embedding_candidates"), 1);
    EXPECT_EQ(count("speaker_match_journal"), 1);
    EXPECT_EQ(log.count("upsert") + log.count("append"), 0);
}

TEST_F(SpeakerVoiceprintServiceTests, LongClustersAreRetainedAndEveryClusterIsJournalled) {
    const auto ann = storeProfile("Ann");
    storeSample(ann, voice(0));

    const auto proposals = service->evaluate(
        t1, fp, {cluster("A", 15.0, voice(0, 0.1)), cluster("B", 14.999, voice(2)), cluster("C", 2.9, voice(0))});

    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(proposals[0].speakerId, "A");
    EXPECT_EQ(proposals[0].profileId, ann.id);
    EXPECT_EQ(proposals[0].displayName, "Ann");
    EXPECT_NEAR(proposals[0].distance, 0.1, 1e-5);

    EXPECT_EQ(count("speaker_embedding_candidates"), 1);
    const auto retained = candidateOf("A", t1);
    ASSERT_TRUE(retained);
    EXPECT_EQ(retained->transcriptFingerprint, "fp-1");
    EXPECT_EQ(retained->vector, voice(0, 0.1).data());
    EXPECT_EQ(retained->captureDomain, SpeakerCaptureDomain::system);
    EXPECT_EQ(retained->identity(), model);
    EXPECT_EQ(retained->createdAt, at(1000));
    EXPECT_EQ(retained->expiresAt, at(1000 + 604800));

    const auto entries = journal();
    ASSERT_EQ(entries.size(), 3u);
    const auto* gated = entryOf(entries, "C");
    EXPECT_EQ(gated->outcome, Outcome::belowSpeechGate);
    EXPECT_FALSE(gated->profileId);
    EXPECT_FALSE(gated->topDistance);
    EXPECT_EQ(gated->speechSeconds, 2.9);
    EXPECT_EQ(entryOf(entries, "A")->outcome, Outcome::suggested);
    EXPECT_EQ(entryOf(entries, "B")->outcome, Outcome::pastThreshold);
    EXPECT_EQ(entryOf(entries, "B")->profileId, ann.id);
    EXPECT_EQ(entryOf(entries, "B")->transcriptFingerprint, "fp-1");

    const auto link = linkOf("A", t1);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->status, Status::suggested);
    EXPECT_NEAR(link->distance, 0.1, 1e-5);
    EXPECT_EQ(link->runnerUpDistance, proposals[0].runnerUpDistance);
}

TEST_F(SpeakerVoiceprintServiceTests, WithoutMatchableProfilesCandidatesStayAndSuggestionsAreCleared) {
    // No profile at all, then one whose only sample does not decode.
    for (const bool unreadableProfile : {false, true}) {
        SCOPED_TRACE(unreadableProfile);
        if (unreadableProfile) {
            const auto ann = storeProfile("Ann");
            storeUnreadableSample(ann);
            storeLink(t1, "S1", ann, Status::suggested);
        }
        log.calls.clear();
        EXPECT_TRUE(service->evaluate(t1, fp, {cluster("S1", 20, voice(0)), cluster("S2", 5, voice(2))}).empty());
        EXPECT_TRUE(candidateOf("S1", t1));
        EXPECT_FALSE(candidateOf("S2", t1));
        EXPECT_TRUE(realProfiles->links(t1, fp.rawValue).empty());
        EXPECT_EQ(count("speaker_match_journal"), 0);
        EXPECT_EQ(log.count("exemplarsByProfile"), unreadableProfile ? 1 : 0);
        EXPECT_EQ(log.count("replaceSuggestions"), 1);
    }
}

TEST_F(SpeakerVoiceprintServiceTests, DecidedSpeakersAndHeldProfilesGetNoProposal) {
    // Four voices on separate axes; each cluster is close to one of them.
    const auto pat = storeProfile("Pat");
    const auto quin = storeProfile("Quin");
    const auto rae = storeProfile("Rae");
    const auto sam = storeProfile("Sam");
    storeSample(pat, voice(0));
    storeSample(quin, voice(2));
    storeSample(rae, voice(4));
    storeSample(sam, voice(6));
    storeLink(t1, "A", pat, Status::dismissed);
    storeLink(t1, "X", quin, Status::confirmed);
    storeLink(t1, "C", rae, Status::confirmed);

    const auto proposals = service->evaluate(t1, fp,
                                             {cluster("A", 10, voice(0, 0.05)), cluster("B", 10, voice(2, 0.05)),
                                              cluster("C", 10, voice(4, 0.05)), cluster("D", 10, voice(6, 0.05))});

    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(proposals[0].speakerId, "D");
    EXPECT_EQ(proposals[0].profileId, sam.id);
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 4u);
    for (const auto& entry : entries) EXPECT_EQ(entry.outcome, Outcome::suggested) << entry.speakerId;
    EXPECT_EQ(linkOf("A", t1)->status, Status::dismissed);
    EXPECT_FALSE(linkOf("B", t1));
    EXPECT_EQ(linkOf("C", t1)->status, Status::confirmed);
    EXPECT_EQ(linkOf("D", t1)->status, Status::suggested);
}

TEST_F(SpeakerVoiceprintServiceTests, TheResultHoldsOnlyProposalsTheStoreKept) {
    const auto pat = storeProfile("Pat");
    const auto sam = storeProfile("Sam");
    storeSample(pat, voice(0));
    storeSample(sam, voice(6));
    storeLink(t1, "A", pat, Status::confirmed);
    // The service reads the links before another writer's confirmation of A.
    profiles->staleLinks = std::vector<SpeakerProfileLink>{};

    const auto proposals =
        service->evaluate(t1, fp, {cluster("A", 10, voice(0, 0.05)), cluster("D", 10, voice(6, 0.05))});

    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(proposals[0].speakerId, "D");
    EXPECT_EQ(entryOf(journal(), "A")->outcome, Outcome::suggested);
    EXPECT_EQ(linkOf("A", t1)->status, Status::confirmed);
}

TEST_F(SpeakerVoiceprintServiceTests, ProfilesRememberTheirClosestScoreOfAnEvaluation) {
    struct Case {
        double first;
        double second;
        // Whether the profile's kept time is the one read for the first
        // decision (before the middle decision's profile was scored).
        bool firstTimeKept;
    };
    for (const auto& c : {Case{0.2, 0.3, true}, Case{0.3, 0.2, false}, Case{0.2, 0.2, true}}) {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second));
        service->forgetAllVoices();
        tick = std::chrono::milliseconds(1000);
        // Pat is scored by A and B; Quin by M, which comes between them.
        const auto pat = storeProfile("Pat");
        const auto quin = storeProfile("Quin");
        storeSample(pat, voice(0, c.first));
        storeSample(pat, voice(2, c.second));
        storeSample(quin, voice(4, 0.1));

        service->evaluate(t1, fp, {cluster("A", 10, voice(0)), cluster("M", 10, voice(4)), cluster("B", 10, voice(2))});

        const auto scoredPat = *realProfiles->profile(pat.id);
        const auto scoredQuin = *realProfiles->profile(quin.id);
        EXPECT_NEAR(*scoredPat.lastEvaluatedDistance, 0.2, 1e-5);
        EXPECT_NEAR(*scoredQuin.lastEvaluatedDistance, 0.1, 1e-5);
        ASSERT_TRUE(scoredPat.lastEvaluatedAt && scoredQuin.lastEvaluatedAt);
        EXPECT_EQ(*scoredPat.lastEvaluatedAt < *scoredQuin.lastEvaluatedAt, c.firstTimeKept);
        EXPECT_FALSE(scoredPat.lastMatchedAt);
    }
}

TEST_F(SpeakerVoiceprintServiceTests, EvaluatingAgainReplacesTheCandidateAndTheSuggestions) {
    const auto pat = storeProfile("Pat");
    storeSample(pat, voice(0));
    service->evaluate(t1, fp, {cluster("A", 20, voice(0, 0.05))});
    const auto before = *candidateOf("A", t1);
    const auto firstLink = *linkOf("A", t1);

    clock = at(5000);
    service->evaluate(t1, fp, {cluster("A", 20, voice(0, 0.05))});
    EXPECT_EQ(count("speaker_embedding_candidates"), 1);
    const auto after = *candidateOf("A", t1);
    EXPECT_NE(after.id, before.id);
    EXPECT_EQ(after.expiresAt, at(5000 + 604800));
    EXPECT_EQ(count("speaker_profile_links"), 1);
    EXPECT_EQ(linkOf("A", t1)->createdAt, firstLink.createdAt);
    EXPECT_EQ(linkOf("A", t1)->updatedAt, at(5000));
    EXPECT_EQ(count("speaker_match_journal"), 2);

    // Another version of the transcript leaves this one's rows alone.
    service->evaluate(t1, TranscriptFingerprint{"fp-2"}, {});
    EXPECT_EQ(count("speaker_profile_links"), 1);
}

TEST_F(SpeakerVoiceprintServiceTests, PendingSuggestionsShowCurrentNamesAndSkipVanishedProfiles) {
    const auto pat = storeProfile("Pat");
    const auto sam = storeProfile("Sam");
    const auto rae = storeProfile("Rae");
    storeSample(pat, voice(0));
    storeSample(sam, voice(6));
    storeLink(t1, "C", rae, Status::confirmed);
    service->evaluate(t1, fp, {cluster("A", 10, voice(0, 0.05)), cluster("D", 10, voice(6, 0.05))});

    service->renameProfile(pat.id, "Patricia");
    profiles->hiddenProfiles.insert(sam.id);
    const auto pending = service->pendingSuggestions(t1, fp);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].speakerId, "A");
    EXPECT_EQ(pending[0].profileId, pat.id);
    EXPECT_EQ(pending[0].displayName, "Patricia");
    EXPECT_NEAR(pending[0].distance, 0.05, 1e-5);
    EXPECT_EQ(pending[0].runnerUpDistance, linkOf("A", t1)->runnerUpDistance);
    EXPECT_TRUE(service->pendingSuggestions(t1, TranscriptFingerprint{"fp-2"}).empty());
}

TEST_F(SpeakerVoiceprintServiceTests, EarlierStepsSurviveAFailingLaterStep) {
    const auto pat = storeProfile("Pat");
    storeSample(pat, voice(0));

    log.failing = {"links"};
    EXPECT_THROW(service->evaluate(t1, fp, {cluster("A", 20, voice(0, 0.05))}), InjectedFailure);
    EXPECT_TRUE(candidateOf("A", t1));
    EXPECT_EQ(count("speaker_profile_links"), 0);

    log.failing = {"append"};
    EXPECT_THROW(service->evaluate(t1, fp, {cluster("A", 20, voice(0, 0.05))}), InjectedFailure);
    EXPECT_TRUE(realProfiles->profile(pat.id)->lastEvaluatedDistance);
    EXPECT_EQ(linkOf("A", t1)->status, Status::suggested);
    EXPECT_EQ(count("speaker_match_journal"), 0);

    log.failing.clear();
    EXPECT_EQ(service->evaluate(t1, fp, {cluster("A", 20, voice(0, 0.05))}).size(), 1u);
    EXPECT_EQ(count("speaker_profile_links"), 1);
    EXPECT_EQ(count("speaker_match_journal"), 1);
}

// ---------------------------------------------------------------- enrolment

TEST_F(SpeakerVoiceprintServiceTests, EnrolmentChecks) {
    storeCandidate("system", 20, voice(0), t1);
    storeCandidate("S1", 20, voice(0), t1, /*expiresAt=*/900);
    {
        SpeakerEmbeddingCandidate unreadable(UUID(), t1, "S2", fp.rawValue, voice(0), 20, SpeakerCaptureDomain::system,
                                             at(100), at(1e9));
        unreadable.vector.assign(SpeakerEmbedding::byteCount, 0);
        realCandidates->upsert({unreadable}, at(100));
    }

    struct Case {
        std::string label;
        std::function<Enrollment()> call;
        Enrollment expected;
    };
    const std::vector<Case> cases = {
        {"blank name", [&] { return service->enroll(" \n\t \r\n", cluster("S5", 20, voice(0)), t1, fp, false); },
         {Enrollment::RejectedEmptyName{}}},
        {"14.9 s", [&] { return service->enroll("Ann", cluster("S5", 14.9, voice(0)), t1, fp, false); },
         {Enrollment::RejectedTooShort{14.9}}},
        {"system enroll", [&] { return service->enroll("Ann", cluster("system", 20, voice(0)), t1, fp, false); },
         {Enrollment::CandidateUnavailable{}}},
        {"system candidate", [&] { return service->enrollCandidate("Ann", "system", t1, fp, false); },
         {Enrollment::CandidateUnavailable{}}},
        {"expired candidate", [&] { return service->enrollCandidate("Ann", "S1", t1, fp, false); },
         {Enrollment::CandidateUnavailable{}}},
        {"unreadable candidate", [&] { return service->enrollCandidate("Ann", "S2", t1, fp, false); },
         {Enrollment::CandidateUnavailable{}}},
        {"no candidate", [&] { return service->enrollCandidate("Ann", "S3", t1, fp, false); },
         {Enrollment::CandidateUnavailable{}}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.label;
    EXPECT_EQ(count("speaker_profiles"), 0);
    EXPECT_FALSE(service->enrollmentCandidate(t1, "system", fp));
    EXPECT_FALSE(service->enrollmentCandidate(t1, "S1", fp));
    EXPECT_FALSE(service->enrollmentCandidate(t1, "S2", fp));
    EXPECT_TRUE(candidateOf("system", t1));

    // Exactly the minimum enrols.
    const auto created = service->enroll("Ann", cluster("S5", 15.0, voice(0)), t1, fp, false);
    EXPECT_TRUE(std::holds_alternative<Enrollment::Created>(created.value));
}

TEST_F(SpeakerVoiceprintServiceTests, EnrollingANewNameCreatesTheProfileFromTheCandidate) {
    storeCandidate("S1", 20, voice(0), t1);
    const auto observation = service->enrollmentCandidate(t1, "S1", fp);
    ASSERT_TRUE(observation);
    EXPECT_EQ(*observation, cluster("S1", 20, voice(0)));

    const auto outcome = service->enrollCandidate("  Ann Lee \n", "S1", t1, fp, false);
    const auto* created = std::get_if<Enrollment::Created>(&outcome.value);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->profile, *realProfiles->profile(created->profile.id));
    EXPECT_EQ(created->profile.displayName, "Ann Lee");
    EXPECT_EQ(created->profile.identity(), model);
    EXPECT_EQ(created->profile.createdAt, at(1000));
    EXPECT_FALSE(created->profile.lastMatchedAt);
    EXPECT_FALSE(candidateOf("S1", t1));
    const auto samples = service->samples(created->profile.id);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].origin, Origin::manualEnrollment);
    EXPECT_EQ(samples[0].sourceTranscriptionId, t1);
    EXPECT_EQ(samples[0].sourceSpeakerId, "S1");
    EXPECT_EQ(samples[0].embedding(), voice(0));
    EXPECT_EQ(samples[0].speechSeconds, 20);
}

TEST_F(SpeakerVoiceprintServiceTests, EnrollingAnExistingNameGuardsAgainstAnotherVoice) {
    const auto ann = std::get<Enrollment::Created>(service->enroll("Ann", cluster("S1", 20, voice(0)), t1, fp, false).value)
                         .profile;
    const auto sampleCount = [&] { return service->samples(ann.id).size(); };

    // Too far without the merge flag: nothing stored, the candidate stays.
    const UUID t3 = newTranscription();
    storeCandidate("S1", 20, voice(0, 0.46), t3);
    const auto far = service->enrollCandidate("ann", "S1", t3, fp, false);
    const auto* ambiguous = std::get_if<Enrollment::NeedsDisambiguation>(&far.value);
    ASSERT_TRUE(ambiguous);
    EXPECT_EQ(ambiguous->existing, ann);
    EXPECT_NEAR(ambiguous->distance, 0.46, 1e-5);
    EXPECT_EQ(sampleCount(), 1u);
    EXPECT_TRUE(candidateOf("S1", t3));

    // Close enough, under the same name in other case, spacing and width.
    clock = at(3000);
    const auto close = service->enroll("  ANN ", cluster("S2", 20, voice(0, 0.30)), t2, fp, false);
    const auto* added = std::get_if<Enrollment::AddedExemplar>(&close.value);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->profile.id, ann.id);
    EXPECT_EQ(added->profile.updatedAt, at(3000));
    EXPECT_EQ(sampleCount(), 2u);

    // The merge flag lets the far voice in; its candidate is taken.
    EXPECT_TRUE(std::holds_alternative<Enrollment::AddedExemplar>(
        service->enrollCandidate("Ａｎｎ", "S1", t3, fp, true).value));
    EXPECT_EQ(sampleCount(), 3u);
    EXPECT_FALSE(candidateOf("S1", t3));

    // A transcription that already gave a sample: nothing stored, candidate kept.
    storeCandidate("S7", 20, voice(0), t2);
    EXPECT_EQ(service->enrollCandidate("Ann", "S7", t2, fp, true), (Enrollment{Enrollment::AlreadySampled{
                                                                        *realProfiles->profile(ann.id)}}));
    EXPECT_EQ(sampleCount(), 3u);
    EXPECT_TRUE(candidateOf("S7", t2));

    // A voice of another embedding model never joins, merge flag or not.
    const auto t4 = newTranscription();
    const auto current = *realProfiles->profile(ann.id);
    for (const bool merge : {false, true}) {
        EXPECT_EQ(service->enroll("Ann", cluster("S1", 20, voice(0, 0.0, otherModel)), t4, fp, merge),
                  (Enrollment{Enrollment::NeedsDisambiguation{current, 1.0}}));
    }
    EXPECT_EQ(sampleCount(), 3u);
}

TEST_F(SpeakerVoiceprintServiceTests, AFullProfileGivesUpOnlyAConfirmedProposalSample) {
    for (const bool oneConfirmed : {false, true}) {
        SCOPED_TRACE(oneConfirmed);
        service->forgetAllVoices();
        const auto ann = storeProfile("Ann");
        for (int i = 0; i < 10; ++i) {
            const bool confirmed = oneConfirmed && i == 3;
            storeSample(ann, voice(0, 0.01 * i), confirmed ? Origin::confirmedSuggestion : Origin::manualEnrollment,
                        newTranscription(), 200 + i);
        }
        const auto outcome = service->enroll("Ann", cluster("S1", 20, voice(0)), t1, fp, true);
        const auto samples = service->samples(ann.id);
        EXPECT_EQ(samples.size(), 10u);
        if (!oneConfirmed) {
            EXPECT_EQ(outcome, (Enrollment{Enrollment::RejectedProfileFull{ann}}));
            continue;
        }
        EXPECT_TRUE(std::holds_alternative<Enrollment::AddedExemplar>(outcome.value));
        EXPECT_TRUE(std::none_of(samples.begin(), samples.end(),
                                 [](const auto& s) { return s.origin == Origin::confirmedSuggestion; }));
        EXPECT_EQ(samples.back().sourceTranscriptionId, t1);
    }
}

TEST_F(SpeakerVoiceprintServiceTests, ANameTakenByAnotherWriterAfterTheLookup) {
    const auto ann = storeProfile("Ann");
    storeSample(ann, voice(0));

    // Found on the second look: the sample joins the existing profile.
    profiles->missedNameLookups = 1;
    EXPECT_TRUE(std::holds_alternative<Enrollment::AddedExemplar>(
        service->enroll("Ann", cluster("S1", 20, voice(0, 0.1)), t1, fp, false).value));
    EXPECT_EQ(count("speaker_profiles"), 1);

    // Gone again on the second look: the store's error, with the normal form.
    profiles->missedNameLookups = 2;
    try {
        (void)service->enroll(" ANN ", cluster("S1", 20, voice(0, 0.1)), t2, fp, false);
        ADD_FAILURE() << "no error";
    } catch (const SpeakerProfileStoreError& error) {
        EXPECT_EQ(error, SpeakerProfileStoreError::nameAlreadyTaken("ann"));
    }
    EXPECT_EQ(service->samples(ann.id).size(), 2u);
}

TEST_F(SpeakerVoiceprintServiceTests, AStoredSampleStaysWhenTheCandidateDeletionFails) {
    const auto ann = storeProfile("Ann");
    storeSample(ann, voice(0));
    storeCandidate("S1", 20, voice(0, 0.1), t1);

    log.failing = {"deleteCandidate"};
    EXPECT_THROW((void)service->enrollCandidate("Ann", "S1", t1, fp, false), InjectedFailure);
    EXPECT_EQ(service->samples(ann.id).size(), 2u);
    log.failing.clear();
    EXPECT_TRUE(std::holds_alternative<Enrollment::AlreadySampled>(
        service->enrollCandidate("Ann", "S1", t1, fp, false).value));
}

// ---------------------------------------------------------------- voice list and management

TEST_F(SpeakerVoiceprintServiceTests, TheVoiceList) {
    const auto ann = storeProfile("Ann");
    const auto bo = storeProfile("bo");
    const auto cy = storeProfile("Cy", otherModel);
    const auto dee = storeProfile("Dee");
    storeSample(ann, voice(0));
    storeSample(ann, voice(2));
    storeSample(bo, voice(0));
    storeSample(bo, voice(2, 0.0, otherAggregation));
    storeSample(cy, voice(0, 0.0, otherModel));
    storeUnreadableSample(dee);
    // Two versions of t1 count once, t2 once more.
    storeLink(t1, "S1", ann, Status::confirmed, "fp-1");
    storeLink(t1, "S1", ann, Status::confirmed, "fp-2");
    storeLink(t2, "S4", ann, Status::confirmed);
    storeLink(t2, "S5", bo, Status::suggested);
    (void)realProfiles->updateProfile(bo.id, [](SpeakerProfile& p) { p.lastEvaluatedDistance = 0.3; });

    const auto voices = service->recognitionVoices();
    ASSERT_EQ(voices.size(), 4u);
    EXPECT_EQ(voices, service->enrolledVoices());
    EXPECT_EQ(voices[0].profile, *realProfiles->profile(ann.id));
    EXPECT_EQ(voices[0].id(), ann.id);
    EXPECT_EQ(voices[0].sampleCount, 2);
    EXPECT_EQ(voices[0].maxSamples, 10);
    EXPECT_EQ(voices[0].recognizedCount, 2);
    EXPECT_FALSE(voices[0].usesRetiredModel);
    EXPECT_EQ(voices[0].acceptanceThreshold, 0.25);
    EXPECT_FALSE(voices[0].scoredButNeverMatched());

    EXPECT_EQ(voices[1].profile.id, bo.id);
    EXPECT_EQ(voices[1].recognizedCount, 0);
    EXPECT_DOUBLE_EQ(voices[1].acceptanceThreshold, 0.2);
    EXPECT_EQ(voices[1].lastEvaluatedDistance, 0.3);
    EXPECT_TRUE(voices[1].scoredButNeverMatched());

    EXPECT_TRUE(voices[2].usesRetiredModel);
    EXPECT_EQ(voices[3].sampleCount, 1);

    // A failing count is 0 and the list goes on.
    log.failing = {"confirmedLinkCount"};
    const auto uncounted = service->enrolledVoices();
    ASSERT_EQ(uncounted.size(), 4u);
    EXPECT_EQ(uncounted[0].recognizedCount, 0);
}

TEST_F(SpeakerVoiceprintServiceTests, ManagingVoices) {
    const auto ann = storeProfile("Ann");
    const auto bo = storeProfile("Bo");
    const auto only = storeSample(ann, voice(0), Origin::manualEnrollment, t1, 300);
    EXPECT_FALSE(service->deleteSample(only.id, ann.id));
    EXPECT_FALSE(service->deleteSample(only.id, bo.id));
    const auto older = storeSample(ann, voice(2), Origin::manualEnrollment, t2, 200);
    const auto samples = service->samples(ann.id);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].id, older.id);
    EXPECT_TRUE(service->deleteSample(only.id, ann.id));
    EXPECT_TRUE(service->samples(UUID()).empty());

    const auto storeError = [&](const std::string& name) -> std::optional<SpeakerProfileStoreError> {
        try {
            service->renameProfile(ann.id, name);
        } catch (const SpeakerProfileStoreError& error) {
            return error;
        }
        return std::nullopt;
    };
    EXPECT_EQ(storeError(" bo"), SpeakerProfileStoreError::nameAlreadyTaken("bo"));
    EXPECT_EQ(storeError(" \n "), SpeakerProfileStoreError::emptyDisplayName());
    clock = at(4000);
    EXPECT_FALSE(storeError(" Anna "));
    EXPECT_EQ(realProfiles->profile(ann.id)->displayName, "Anna");
    EXPECT_EQ(realProfiles->profile(ann.id)->updatedAt, at(4000));
    service->renameProfile(UUID(), "Cy");
    EXPECT_EQ(count("speaker_profiles"), 2);

    storeLink(t1, "S1", ann, Status::confirmed);
    service->forgetVoice(ann.id);
    service->forgetVoice(ann.id);
    EXPECT_FALSE(realProfiles->profile(ann.id));
    EXPECT_EQ(count("speaker_profile_exemplars"), 0);
    EXPECT_EQ(count("speaker_profile_links"), 0);
}

TEST_F(SpeakerVoiceprintServiceTests, ForgettingAllVoicesEmptiesEveryVoiceprintTable) {
    const auto pat = storeProfile("Pat");
    storeSample(pat, voice(0));
    storeLink(t2, "S9", pat, Status::confirmed);
    service->evaluate(t1, fp, {cluster("A", 20, voice(0, 0.05)), cluster("B", 20, voice(4))});
    ASSERT_GT(count("speaker_embedding_candidates"), 0);
    ASSERT_GT(count("speaker_match_journal"), 0);

    service->forgetAllVoices();
    for (const auto* table : {"speaker_profiles", "speaker_profile_exemplars", "speaker_profile_links",
                              "speaker_embedding_candidates", "speaker_match_journal"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    EXPECT_EQ(log.count("deleteAllProfiles"), 1);
    EXPECT_EQ(log.count("deleteAllCandidates"), 1);
    EXPECT_EQ(log.count("deleteAllEntries"), 1);
}

}  // namespace
}  // namespace tolvane
