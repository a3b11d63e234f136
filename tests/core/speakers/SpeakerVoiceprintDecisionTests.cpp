#include "tests/core/speakers/VoiceprintServiceFixture.hpp"

#include "core/database/DatabaseError.hpp"

namespace tolvane {
namespace {

using namespace voiceprint_testing;

class SpeakerVoiceprintDecisionTests : public VoiceprintServiceFixture {
protected:
    static SpeakerVoiceprintSuggestion proposal(const std::string& speaker, const SpeakerProfile& profile,
                                                double distance = 0.1, std::optional<double> runnerUp = 0.5) {
        return {speaker, profile.id, profile.displayName, distance, runnerUp};
    }

    std::optional<SpeakerProfileStoreError> storeFailure(const std::function<void()>& call) {
        try {
            call();
        } catch (const SpeakerProfileStoreError& error) {
            return error;
        }
        return std::nullopt;
    }

    std::vector<SpeakerProfileExemplar> samplesOf(const SpeakerProfile& profile) {
        return realProfiles->exemplars(profile.id);
    }
};

TEST_F(SpeakerVoiceprintDecisionTests, SwitchedOffDecisionsFailAndHoldersAreEmpty) {
    const auto pat = storeProfile("Pat");
    storeLink(t1, "A", pat, Status::confirmed);
    enabled = false;
    log.calls.clear();

    EXPECT_EQ(serviceFailure([&] { (void)service->validateAssignment(pat.id, "B", t1, fp); }), ServiceCase::disabled);
    EXPECT_EQ(serviceFailure([&] { (void)service->assign(pat.id, "B", t1, fp); }), ServiceCase::disabled);
    EXPECT_EQ(serviceFailure([&] { service->confirm(proposal("B", pat), t1, fp); }), ServiceCase::disabled);
    EXPECT_EQ(serviceFailure([&] { service->dismiss(proposal("B", pat), t1, fp); }), ServiceCase::disabled);
    EXPECT_TRUE(service->confirmedVoiceHolders(t1, fp).empty());
    EXPECT_EQ(storeCalls(), 0);
    EXPECT_EQ(count("speaker_profile_links"), 1);

    enabled = true;
    EXPECT_EQ(service->confirmedVoiceHolders(t1, fp), (std::map<UUID, std::string>{{pat.id, "A"}}));
}

TEST_F(SpeakerVoiceprintDecisionTests, SpeakersWithoutAVoiceAndUnknownProfiles) {
    const auto pat = storeProfile("Pat");
    const SpeakerProfile gone(UUID(), "Gone", model, at(1), at(1), std::nullopt, std::nullopt, std::nullopt);

    for (const std::string speaker : {"system", "microphone"}) {
        EXPECT_EQ(serviceFailure([&] { service->confirm(proposal(speaker, pat), t1, fp); }),
                  ServiceCase::unsupportedSpeaker);
        EXPECT_EQ(service->assign(pat.id, speaker, t1, fp), (Assignment{Assignment::UnsupportedSpeaker{}}));
        EXPECT_EQ(service->validateAssignment(pat.id, speaker, t1, fp), (Assignment{Assignment::UnsupportedSpeaker{}}));
    }
    // "system:2" is a speaker of the system track that can carry a voice.
    EXPECT_EQ(service->validateAssignment(pat.id, "system:2", t1, fp), (Assignment{Assignment::Assigned{pat}}));

    EXPECT_EQ(serviceFailure([&] { service->confirm(proposal("A", gone), t1, fp); }), ServiceCase::unknownProfile);
    EXPECT_EQ(service->assign(gone.id, "A", t1, fp), (Assignment{Assignment::UnknownProfile{}}));
    EXPECT_EQ(service->validateAssignment(gone.id, "A", t1, fp), (Assignment{Assignment::UnknownProfile{}}));
    EXPECT_EQ(count("speaker_profile_links"), 0);

    // Dismissal checks neither: the speaker's link is stored, and a missing
    // profile is the store's failure, not the service's.
    service->dismiss(proposal("system", pat), t1, fp);
    EXPECT_EQ(linkOf("system", t1)->status, Status::dismissed);
    try {
        service->dismiss(proposal("A", gone), t1, fp);
        ADD_FAILURE() << "a link to no profile was stored";
    } catch (const SpeakerVoiceprintServiceError&) {
        ADD_FAILURE() << "dismissal checked the profile";
    } catch (const DatabaseError&) {
    }
}

TEST_F(SpeakerVoiceprintDecisionTests, AHeldProfileCannotGoToAnotherSpeaker) {
    const auto pat = storeProfile("Pat");
    service->confirm(proposal("A", pat), t1, fp);
    const auto before = realProfiles->links(t1, fp.rawValue);

    try {
        service->confirm(proposal("B", pat), t1, fp);
        ADD_FAILURE() << "no error";
    } catch (const SpeakerVoiceprintServiceError& error) {
        EXPECT_EQ(error, SpeakerVoiceprintServiceError::profileAlreadyUsed("A"));
    }
    const Assignment heldByA{Assignment::ProfileAlreadyUsed{"A"}};
    EXPECT_EQ(service->validateAssignment(pat.id, "B", t1, fp), heldByA);
    EXPECT_EQ(service->assign(pat.id, "B", t1, fp), heldByA);
    EXPECT_EQ(realProfiles->links(t1, fp.rawValue), before);

    // The holder itself, and speakers of another version or transcription.
    EXPECT_TRUE(std::holds_alternative<Assignment::Assigned>(service->validateAssignment(pat.id, "A", t1, fp).value));
    EXPECT_TRUE(std::holds_alternative<Assignment::Assigned>(
        service->validateAssignment(pat.id, "B", t1, TranscriptFingerprint{"fp-2"}).value));
    service->confirm(proposal("B", pat), t2, fp);
    EXPECT_EQ(linkOf("B", t2)->status, Status::confirmed);
}

TEST_F(SpeakerVoiceprintDecisionTests, ConfirmationsAndDismissalsKeepTheUsersDecision) {
    const auto pat = storeProfile("Pat");
    const auto quin = storeProfile("Quin");

    // Dismissing twice is fine; confirming afterwards is refused.
    service->dismiss(proposal("A", pat), t1, fp);
    service->dismiss(proposal("A", pat), t1, fp);
    EXPECT_EQ(storeFailure([&] { service->confirm(proposal("A", pat), t1, fp); }),
              SpeakerProfileStoreError::terminalDecisionAlreadyRecorded(Status::dismissed));
    EXPECT_EQ(storeFailure([&] { service->dismiss(proposal("A", quin), t1, fp); }),
              SpeakerProfileStoreError::terminalDecisionAlreadyRecorded(Status::dismissed));
    EXPECT_EQ(linkOf("A", t1)->status, Status::dismissed);

    // Confirming again rewrites the distances and the update time only.
    service->confirm(proposal("B", quin, 0.2, 0.6), t1, fp);
    const auto first = *linkOf("B", t1);
    EXPECT_EQ(first.createdAt, at(1000));
    clock = at(2000);
    service->confirm(proposal("B", quin, 0.15, std::nullopt), t1, fp);
    const auto again = *linkOf("B", t1);
    EXPECT_EQ(again.status, Status::confirmed);
    EXPECT_EQ(again.distance, 0.15);
    EXPECT_FALSE(again.runnerUpDistance);
    EXPECT_EQ(again.createdAt, at(1000));
    EXPECT_EQ(again.updatedAt, at(2000));
    EXPECT_EQ(storeFailure([&] { service->dismiss(proposal("B", quin), t1, fp); }),
              SpeakerProfileStoreError::terminalDecisionAlreadyRecorded(Status::confirmed));

    // A manual assignment replaces either decision.
    clock = at(3000);
    EXPECT_TRUE(std::holds_alternative<Assignment::Assigned>(service->assign(pat.id, "A", t1, fp).value));
    const auto assignedA = *linkOf("A", t1);
    EXPECT_EQ(assignedA.status, Status::confirmed);
    EXPECT_EQ(assignedA.profileId, pat.id);
    EXPECT_EQ(assignedA.distance, SpeakerProfileLink::manualDecisionDistance);
    EXPECT_FALSE(assignedA.runnerUpDistance);
    EXPECT_EQ(assignedA.updatedAt, at(3000));

    const auto rae = storeProfile("Rae");
    const auto outcome = service->assign(rae.id, "B", t1, fp);
    const auto* assigned = std::get_if<Assignment::Assigned>(&outcome.value);
    ASSERT_TRUE(assigned);
    EXPECT_EQ(assigned->profile, *realProfiles->profile(rae.id));
    EXPECT_EQ(assigned->profile.lastMatchedAt, at(3000));
    const auto movedB = *linkOf("B", t1);
    EXPECT_EQ(movedB.profileId, rae.id);
    EXPECT_EQ(movedB.distance, -1.0);
    EXPECT_EQ(movedB.createdAt, at(1000));
    EXPECT_EQ(service->confirmedVoiceHolders(t1, fp), (std::map<UUID, std::string>{{pat.id, "A"}, {rae.id, "B"}}));

    // Holders of another transcription: a confirmation and an assignment.
    service->confirm(proposal("A", pat), t2, fp);
    EXPECT_TRUE(std::holds_alternative<Assignment::Assigned>(service->assign(quin.id, "B", t2, fp).value));
    EXPECT_EQ(service->confirmedVoiceHolders(t2, fp), (std::map<UUID, std::string>{{pat.id, "A"}, {quin.id, "B"}}));
    EXPECT_TRUE(service->confirmedVoiceHolders(t2, TranscriptFingerprint{"fp-2"}).empty());
}

TEST_F(SpeakerVoiceprintDecisionTests, AConfirmationTeachesTheProfileOnlyWithEnoughEvidence) {
    struct Case {
        std::string label;
        int manualSamples;
        double candidateSeconds;
        SpeakerModelIdentity candidateModel;
        bool expired;
        bool learns;
    };
    const std::vector<Case> cases = {
        {"one manual sample", 1, 20, model, false, false},
        {"two manual samples", 2, 20, model, false, true},
        {"the other aggregation", 2, 20, otherAggregation, false, true},
        {"expired candidate", 2, 20, model, true, false},
        {"short candidate", 2, 14.9, model, false, false},
        {"another model", 2, 20, otherModel, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        service->forgetAllVoices();
        clock = at(1000);
        const auto pat = storeProfile("Pat");
        for (int i = 0; i < c.manualSamples; ++i) storeSample(pat, voice(2 * i));
        storeSample(pat, voice(6), Origin::confirmedSuggestion);
        storeCandidate("A", c.candidateSeconds, voice(0, 0.1, c.candidateModel), t1, c.expired ? 900 : 1e9);

        clock = at(1500);
        service->confirm(proposal("A", pat), t1, fp);

        const auto link = *linkOf("A", t1);
        EXPECT_EQ(link.status, Status::confirmed);
        EXPECT_EQ(link.distance, 0.1);
        EXPECT_EQ(link.runnerUpDistance, 0.5);
        const auto matched = *realProfiles->profile(pat.id);
        EXPECT_EQ(matched.lastMatchedAt, at(1500));
        EXPECT_EQ(matched.updatedAt, at(1500));

        const auto samples = samplesOf(pat);
        ASSERT_EQ(samples.size(), std::size_t(c.manualSamples + 1 + (c.learns ? 1 : 0)));
        EXPECT_EQ(candidateOf("A", t1).has_value(), !c.learns && !c.expired);
        if (!c.learns) continue;
        const auto& learned = samples.back();
        EXPECT_EQ(learned.origin, Origin::confirmedSuggestion);
        EXPECT_EQ(learned.embedding(), voice(0, 0.1, c.candidateModel));
        EXPECT_EQ(learned.sourceTranscriptionId, t1);
        EXPECT_EQ(learned.sourceSpeakerId, "A");
        EXPECT_EQ(learned.speechSeconds, 20);
    }
}

TEST_F(SpeakerVoiceprintDecisionTests, ALearnedSampleReplacesTheOldestConfirmedOneOfAFullProfile) {
    const auto pat = storeProfile("Pat");
    const auto oldest = storeSample(pat, voice(8), Origin::confirmedSuggestion, std::nullopt, 150);
    for (int i = 0; i < 9; ++i) storeSample(pat, voice(0, 0.01 * i), Origin::manualEnrollment, std::nullopt, 200 + i);
    storeCandidate("A", 20, voice(0, 0.1), t1);

    service->confirm(proposal("A", pat), t1, fp);
    const auto samples = samplesOf(pat);
    ASSERT_EQ(samples.size(), 10u);
    EXPECT_TRUE(std::none_of(samples.begin(), samples.end(), [&](const auto& s) { return s.id == oldest.id; }));
    EXPECT_EQ(samples.back().sourceSpeakerId, "A");
    EXPECT_FALSE(candidateOf("A", t1));
}

TEST_F(SpeakerVoiceprintDecisionTests, ReassigningMovesTheSpeakersSample) {
    const auto pat = storeProfile("Pat");
    const auto quin = storeProfile("Quin");
    storeSample(quin, voice(2));
    const auto fromS = storeSample(quin, voice(0, 0.05), Origin::manualEnrollment, t1, 300, std::string("S"));
    storeLink(t1, "S", quin, Status::confirmed);
    storeCandidate("S", 20, voice(4), t1);

    clock = at(2000);
    const auto outcome = service->assign(pat.id, "S", t1, fp);
    ASSERT_TRUE(std::holds_alternative<Assignment::Assigned>(outcome.value));
    EXPECT_EQ(linkOf("S", t1)->profileId, pat.id);
    EXPECT_EQ(linkOf("S", t1)->distance, -1.0);

    const auto leftInQuin = samplesOf(quin);
    ASSERT_EQ(leftInQuin.size(), 1u);
    EXPECT_NE(leftInQuin[0].id, fromS.id);
    const auto inPat = samplesOf(pat);
    ASSERT_EQ(inPat.size(), 1u);
    EXPECT_EQ(inPat[0].origin, Origin::manualEnrollment);
    EXPECT_EQ(inPat[0].vector, fromS.vector);  // the moved voice, not the candidate's
    EXPECT_EQ(inPat[0].sourceTranscriptionId, t1);
    EXPECT_EQ(inPat[0].sourceSpeakerId, "S");
    EXPECT_EQ(inPat[0].createdAt, at(2000));
    EXPECT_FALSE(candidateOf("S", t1));
}

TEST_F(SpeakerVoiceprintDecisionTests, ReassigningWhenTheNewProfileAlreadySampledTheTranscription) {
    const auto pat = storeProfile("Pat");
    const auto quin = storeProfile("Quin");
    const auto patFromT1 = storeSample(pat, voice(6), Origin::manualEnrollment, t1, 250, std::string("Z"));
    // A sample without a source speaker counts as the speaker's own.
    storeSample(quin, voice(0, 0.05), Origin::manualEnrollment, t1, 300, std::nullopt);
    storeLink(t1, "S", quin, Status::confirmed);
    storeCandidate("S", 20, voice(4), t1);

    EXPECT_TRUE(std::holds_alternative<Assignment::Assigned>(service->assign(pat.id, "S", t1, fp).value));
    EXPECT_TRUE(samplesOf(quin).empty());
    const auto inPat = samplesOf(pat);
    ASSERT_EQ(inPat.size(), 1u);
    EXPECT_EQ(inPat[0].id, patFromT1.id);
    EXPECT_TRUE(candidateOf("S", t1));
}

TEST_F(SpeakerVoiceprintDecisionTests, AssigningLearnsFromTheCandidateOfTheSameModelOnly) {
    const auto pat = storeProfile("Pat");
    const auto other = storeProfile("Other", otherModel);
    storeCandidate("S", 20, voice(4), t1);
    storeCandidate("T", 20, voice(4), t1);

    // Another model: the link, no sample, the candidate kept.
    EXPECT_TRUE(std::holds_alternative<Assignment::Assigned>(service->assign(other.id, "T", t1, fp).value));
    EXPECT_EQ(linkOf("T", t1)->profileId, other.id);
    EXPECT_TRUE(samplesOf(other).empty());
    EXPECT_TRUE(candidateOf("T", t1));

    // No sample count is needed for a manual assignment.
    EXPECT_TRUE(std::holds_alternative<Assignment::Assigned>(service->assign(pat.id, "S", t1, fp).value));
    const auto inPat = samplesOf(pat);
    ASSERT_EQ(inPat.size(), 1u);
    EXPECT_EQ(inPat[0].embedding(), voice(4));
    EXPECT_EQ(inPat[0].origin, Origin::manualEnrollment);
    EXPECT_FALSE(candidateOf("S", t1));
}

TEST_F(SpeakerVoiceprintDecisionTests, ALaterFailingStepLeavesTheDecisionStored) {
    const auto pat = storeProfile("Pat");
    storeSample(pat, voice(0));
    storeSample(pat, voice(2));
    storeCandidate("A", 20, voice(0, 0.1), t1);

    // Each confirmation gets one step further before its failure.
    for (const std::string failing : {"insertExemplar", "deleteCandidate", "updateProfile"}) {
        SCOPED_TRACE(failing);
        log.failing = {failing};
        EXPECT_THROW(service->confirm(proposal("A", pat), t1, fp), InjectedFailure);
        EXPECT_EQ(linkOf("A", t1)->status, Status::confirmed);
        EXPECT_EQ(linkOf("A", t1)->profileId, pat.id);
    }
    log.failing.clear();
    EXPECT_FALSE(realProfiles->profile(pat.id)->lastMatchedAt);
    EXPECT_EQ(samplesOf(pat).size(), 3u);

    // A failing removal of the moved sample: the new link stays, and so does
    // the sample that was to move.
    const auto rae = storeProfile("Rae");
    log.failing = {"deleteExemplar"};
    EXPECT_THROW((void)service->assign(rae.id, "A", t1, fp), InjectedFailure);
    EXPECT_EQ(linkOf("A", t1)->profileId, rae.id);
    EXPECT_EQ(samplesOf(pat).size(), 3u);
    EXPECT_EQ(samplesOf(rae).size(), 1u);
}

}  // namespace
}  // namespace tolvane
