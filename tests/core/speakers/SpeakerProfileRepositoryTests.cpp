#include "core/database/Database.hpp"
#include "core/database/DatabaseError.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/speakers/SpeakerEmbeddingCandidateRepository.hpp"
#include "core/speakers/SpeakerMatchJournal.hpp"
#include "core/speakers/SpeakerProfileRepository.hpp"
#include "core/store/DatabaseManager.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Kind = SpeakerExemplarInsertion::Kind;
using Origin = SpeakerProfileExemplar::Origin;
using Status = SpeakerProfileLink::Status;
using StoreCase = SpeakerProfileStoreError::Case;

const SpeakerModelIdentity profileModelIdentity{"wespeaker", "aggregation-a"};

Date profileTime(std::int64_t seconds) { return Date::fromSecondsSince1970(double(seconds)); }

SpeakerEmbedding profileVoice(SpeakerModelIdentity id = profileModelIdentity) {
    return *SpeakerEmbedding::fromRawVector(std::vector<float>(256, 1.0f), std::move(id));
}

template <class F>
StoreCase storeFailure(F&& call) {
    try {
        call();
    } catch (const SpeakerProfileStoreError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no store error";
    return StoreCase::invalidSuggestionScope;
}

class SpeakerProfileRepositoryTests : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<DatabaseManager>(state.root() / "library.sqlite");
        queue = manager->dbQueue();
        store = std::make_unique<SpeakerProfileRepository>(queue);
        for (const UUID& id : {t1, t2}) {
            queue->write([&](Database& db) {
                db.execute(
                    "INSERT INTO transcriptions (id, createdAt, fileName, filePath, status, updatedAt) "
                    "VALUES (?, '2026-01-01 00:00:00.000', 'f', '/f.wav', 'completed', '2026-01-01 00:00:00.000')",
                    {id});
            });
        }
    }

    SpeakerProfile profile(std::string name, SpeakerModelIdentity id = profileModelIdentity) {
        return {UUID(), std::move(name), id, profileTime(100), profileTime(100), std::nullopt, std::nullopt, std::nullopt};
    }

    SpeakerProfileExemplar sample(const SpeakerProfile& owner, std::int64_t created, Origin origin,
                                  std::optional<UUID> source = std::nullopt, SpeakerModelIdentity id = profileModelIdentity) {
        return {UUID(), owner.id, profileVoice(std::move(id)), 10.0, SpeakerCaptureDomain::file, origin, source, "S1", profileTime(created)};
    }

    SpeakerProfileLink link(const UUID& transcription, std::string speaker, const SpeakerProfile& owner, Status status,
                            std::int64_t created, std::string fingerprint = "fp-1", double distance = 0.1) {
        return {transcription, std::move(speaker), std::move(fingerprint), owner.id, status, distance,
                std::nullopt,  profileTime(created),         profileTime(created)};
    }

    std::int64_t count(std::string_view table) {
        return queue->read([&](Database& db) {
            return db.fetchOne("SELECT COUNT(*) AS n FROM " + std::string(table))->integer("n");
        });
    }

    tolvane::testing::TempState state;
    std::unique_ptr<DatabaseManager> manager;
    std::shared_ptr<DatabaseQueue> queue;
    std::unique_ptr<SpeakerProfileRepository> store;
    UUID t1;
    UUID t2;
};

TEST_F(SpeakerProfileRepositoryTests, NamesAreTrimmedUniqueAndFoundByTheirNormalForm) {
    EXPECT_EQ(storeFailure([&] { store->insert(profile(" \n ")); }), StoreCase::emptyDisplayName);
    EXPECT_EQ(count("speaker_profiles"), 0);

    const auto ann = profile(" Ann ");
    store->insert(ann);
    EXPECT_EQ(store->profile(ann.id)->displayName, "Ann");
    try {
        store->insert(profile("ANN"));
        ADD_FAILURE() << "no error";
    } catch (const SpeakerProfileStoreError& error) {
        EXPECT_EQ(error, SpeakerProfileStoreError::nameAlreadyTaken("ann"));
    }
    EXPECT_EQ(store->profileNamed(" ann")->id, ann.id);
    EXPECT_EQ(store->profileNamed("ＡＮＮ")->id, ann.id);
    EXPECT_FALSE(store->profileNamed("Ánn"));
    EXPECT_FALSE(store->profileNamed("  "));

    const auto bo = profile("bo");
    store->insert(bo);
    store->insert(profile("Cy"));
    std::vector<std::string> names;
    for (const auto& stored : store->profiles()) names.push_back(stored.displayName);
    EXPECT_EQ(names, (std::vector<std::string>{"Ann", "bo", "Cy"}));

    // Renaming: to its own name in other case succeeds, to another's fails.
    EXPECT_FALSE(store->updateProfile(UUID(), [](SpeakerProfile& p) { p.displayName = "X"; }));
    EXPECT_EQ(store->updateProfile(ann.id, [](SpeakerProfile& p) { p.displayName = "ANN "; })->displayName, "ANN");
    EXPECT_EQ(storeFailure([&] { (void)store->updateProfile(ann.id, [](SpeakerProfile& p) { p.displayName = "BO"; }); }),
              StoreCase::nameAlreadyTaken);
    EXPECT_EQ(storeFailure([&] { (void)store->updateProfile(ann.id, [](SpeakerProfile& p) { p.displayName = ""; }); }),
              StoreCase::emptyDisplayName);

    // Saving an unknown id is the database layer's not-found error.
    EXPECT_THROW(store->save(profile("Dee")), RecordNotFoundError);
    auto clash = *store->profile(bo.id);
    clash.displayName = "ann";
    EXPECT_THROW(store->save(clash), DatabaseError);
}

TEST_F(SpeakerProfileRepositoryTests, ModelsOfProfilesAndSamples) {
    const auto ann = profile("Ann");
    store->insert(ann);
    EXPECT_EQ(storeFailure([&] { store->insert(sample(ann, 1, Origin::manualEnrollment, std::nullopt, {"other", "x"})); }),
              StoreCase::incompatibleEmbeddingModel);
    store->insert(sample(ann, 1, Origin::manualEnrollment, std::nullopt, {profileModelIdentity.embeddingModelId, "aggregation-b"}));
    EXPECT_EQ(store->exemplars(ann.id).size(), 1u);

    auto changed = *store->profile(ann.id);
    changed.embeddingModelId = "next";
    EXPECT_EQ(storeFailure([&] { store->save(changed); }), StoreCase::embeddingModelChangeWithExemplars);
    EXPECT_EQ(storeFailure([&] {
                  (void)store->updateProfile(ann.id, [](SpeakerProfile& p) { p.embeddingModelId = "next"; });
              }),
              StoreCase::embeddingModelChangeWithExemplars);
    EXPECT_TRUE(store->deleteExemplar(store->exemplars(ann.id)[0].id));
    store->save(changed);
    EXPECT_EQ(store->profile(ann.id)->embeddingModelId, "next");
}

TEST_F(SpeakerProfileRepositoryTests, TheCapEvictsOnlyTheOldestEvictableSample) {
    const auto ann = profile("Ann");
    store->insert(ann);
    for (int i = 0; i < 9; ++i) {
        const Origin origin = (i == 3 || i == 6) ? Origin::confirmedSuggestion : Origin::manualEnrollment;
        EXPECT_EQ(store->insertExemplar(sample(ann, 10 + i, origin), 10, Origin::confirmedSuggestion).kind,
                  Kind::inserted);
    }
    EXPECT_EQ(store->insertExemplar(sample(ann, 30, Origin::manualEnrollment), 10, Origin::confirmedSuggestion).kind,
              Kind::inserted);
    const auto oldestEvictable = store->exemplars(ann.id)[3].id;
    EXPECT_EQ(store->insertExemplar(sample(ann, 40, Origin::manualEnrollment), 10, Origin::confirmedSuggestion),
              (SpeakerExemplarInsertion{Kind::insertedEvicting, oldestEvictable}));
    // Full with none of the evictable origin left but one: evict it, then full.
    (void)store->insertExemplar(sample(ann, 41, Origin::manualEnrollment), 10, Origin::confirmedSuggestion);
    const auto before = store->exemplars(ann.id);
    EXPECT_EQ(store->insertExemplar(sample(ann, 42, Origin::manualEnrollment), 10, Origin::confirmedSuggestion).kind,
              Kind::rejectedProfileFull);
    EXPECT_EQ(store->exemplars(ann.id), before);

    // Already over the cap: rejected, nothing evicted.
    store->insert(sample(ann, 50, Origin::confirmedSuggestion));
    EXPECT_EQ(store->exemplars(ann.id).size(), 11u);
    EXPECT_EQ(store->insertExemplar(sample(ann, 51, Origin::manualEnrollment), 10, Origin::confirmedSuggestion).kind,
              Kind::rejectedProfileFull);
    EXPECT_EQ(store->exemplars(ann.id).size(), 11u);

    // One sample per transcription, tested before the cap.
    const auto bo = profile("Bo");
    store->insert(bo);
    EXPECT_EQ(store->insertExemplar(sample(bo, 1, Origin::manualEnrollment, t1), 1, Origin::confirmedSuggestion).kind,
              Kind::inserted);
    EXPECT_EQ(store->insertExemplar(sample(bo, 2, Origin::manualEnrollment, t1), 1, Origin::confirmedSuggestion).kind,
              Kind::rejectedAlreadySampled);

    // A cap of 0 rejects, and the first-sample insert leaves no profile.
    const auto cy = profile("Cy");
    EXPECT_EQ(store->insert(cy, sample(cy, 1, Origin::manualEnrollment), 0, Origin::confirmedSuggestion).kind,
              Kind::rejectedProfileFull);
    EXPECT_FALSE(store->profile(cy.id));
    const auto dee = profile("Dee");
    EXPECT_EQ(store->insert(dee, sample(dee, 1, Origin::manualEnrollment, t2), 10, Origin::confirmedSuggestion).kind,
              Kind::inserted);
    EXPECT_EQ(store->exemplars(dee.id)[0].sourceTranscriptionId, t2);

    // Keeping at least one; an id of another profile.
    const auto last = store->exemplars(dee.id)[0].id;
    EXPECT_FALSE(store->deleteExemplar(last, dee.id, true));
    EXPECT_FALSE(store->deleteExemplar(last, bo.id, false));
    EXPECT_TRUE(store->deleteExemplar(last, dee.id, false));
    EXPECT_FALSE(store->exemplarsByProfile().contains(dee.id));
    EXPECT_EQ(store->exemplarsByProfile().at(ann.id).size(), 11u);
}

TEST_F(SpeakerProfileRepositoryTests, DecisionsAreNeverOverwrittenBySuggestions) {
    const auto p = profile("P");
    const auto q = profile("Q");
    store->insert(p);
    store->insert(q);

    store->save(link(t1, "A", q, Status::suggested, 10));
    store->save(link(t1, "A", p, Status::confirmed, 20));
    auto stored = store->links(t1, "fp-1");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, Status::confirmed);
    EXPECT_EQ(stored[0].createdAt, profileTime(10));

    store->save(link(t1, "B", p, Status::dismissed, 30));
    try {
        store->save(link(t1, "B", p, Status::suggested, 31));
        ADD_FAILURE() << "no error";
    } catch (const SpeakerProfileStoreError& error) {
        EXPECT_EQ(error, SpeakerProfileStoreError::terminalDecisionAlreadyRecorded(Status::dismissed));
    }
    store->save(link(t1, "B", p, Status::dismissed, 32, "fp-1", 0.4));
    store->replaceUserDecision(link(t1, "A", p, Status::dismissed, 40));
    for (const auto& row : store->links(t1, "fp-1")) {
        if (row.speakerId == "B") {
            EXPECT_EQ(row.distance, 0.4);
        }
        if (row.speakerId == "A") {
            EXPECT_EQ(row.status, Status::dismissed);
            EXPECT_EQ(row.createdAt, profileTime(10));
        }
    }

    // Claims: another speaker holding the profile confirmed answers its id.
    store->save(link(t1, "C", q, Status::confirmed, 50));
    EXPECT_EQ(store->claimProfile(link(t1, "D", q, Status::confirmed, 51), false), "C");
    EXPECT_EQ(store->links(t1, "fp-1").size(), 3u);
    EXPECT_EQ(store->claimProfile(link(t1, "D", q, Status::confirmed, 52, "fp-2"), false), std::nullopt);
    // A claim over the speaker's own dismissal of another profile.
    const auto r = profile("R");
    store->insert(r);
    EXPECT_EQ(storeFailure([&] { (void)store->claimProfile(link(t1, "B", r, Status::confirmed, 53), false); }),
              StoreCase::terminalDecisionAlreadyRecorded);
    EXPECT_EQ(store->claimProfile(link(t1, "B", r, Status::confirmed, 54), true), std::nullopt);
    for (const auto& row : store->links(t1, "fp-1")) {
        if (row.speakerId == "B") {
            EXPECT_EQ(row.profileId, r.id);
            EXPECT_EQ(row.status, Status::confirmed);
        }
    }
}

TEST_F(SpeakerProfileRepositoryTests, SuggestionsAreReplacedAroundDecisions) {
    const auto p = profile("P"), q = profile("Q"), r = profile("R"), s = profile("S");
    for (const auto& each : {p, q, r, s}) store->insert(each);
    store->save(link(t1, "A", p, Status::suggested, 10));
    store->save(link(t1, "B", q, Status::confirmed, 11));
    store->save(link(t1, "C", r, Status::dismissed, 12));
    store->save(link(t1, "Z", s, Status::suggested, 13, "fp-2"));

    EXPECT_EQ(storeFailure([&] { (void)store->replaceSuggestions(t1, "fp-1", {link(t1, "A", p, Status::confirmed, 1)}); }),
              StoreCase::invalidSuggestionScope);
    EXPECT_EQ(storeFailure([&] { (void)store->replaceSuggestions(t1, "fp-1", {link(t1, "A", p, Status::suggested, 1, "fp-2")}); }),
              StoreCase::invalidSuggestionScope);
    EXPECT_EQ(store->links(t1, "fp-1").size(), 3u);

    const auto written = store->replaceSuggestions(
        t1, "fp-1",
        {link(t1, "A", p, Status::suggested, 100), link(t1, "B", p, Status::suggested, 100),
         link(t1, "C", s, Status::suggested, 100), link(t1, "D", q, Status::suggested, 100),
         link(t1, "E", r, Status::suggested, 100)});
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].speakerId, "A");
    EXPECT_EQ(written[0].createdAt, profileTime(10));
    EXPECT_EQ(written[1].speakerId, "E");
    EXPECT_EQ(written[1].createdAt, profileTime(100));
    EXPECT_EQ(store->links(t1, "fp-1").size(), 4u);
    EXPECT_EQ(store->links(t1, "fp-2").size(), 1u);

    // Two links for one speaker roll the whole replacement back.
    EXPECT_THROW((void)store->replaceSuggestions(
                     t1, "fp-1", {link(t1, "F", s, Status::suggested, 1), link(t1, "F", p, Status::suggested, 1)}),
                 DatabaseError);
    EXPECT_EQ(store->links(t1, "fp-1").size(), 4u);

    EXPECT_TRUE(store->replaceSuggestions(t1, "fp-1", {}).empty());
    EXPECT_EQ(store->links(t1, "fp-1").size(), 2u);  // the decisions stay

    // Confirmed transcriptions are counted once across versions.
    store->save(link(t1, "B", q, Status::confirmed, 60, "fp-2"));
    store->save(link(t2, "A", q, Status::confirmed, 61));
    store->save(link(t2, "X", q, Status::suggested, 62));
    EXPECT_EQ(store->confirmedLinkCount(q.id), 2);
    EXPECT_EQ(store->confirmedLinkCount(r.id), 0);
}

TEST_F(SpeakerProfileRepositoryTests, DeletingAllProfilesEmptiesTheVoiceprintTables) {
    const auto ann = profile("Ann");
    store->insert(ann);
    store->insert(sample(ann, 1, Origin::manualEnrollment));
    store->save(link(t1, "A", ann, Status::confirmed, 1));
    SpeakerEmbeddingCandidateRepository(queue).upsert(
        {{UUID(), t1, "A", "fp-1", profileVoice(), 20, SpeakerCaptureDomain::file, profileTime(1), profileTime(999999)}}, profileTime(2));
    SpeakerMatchJournalRepository(queue).append(
        {{UUID(), t1, "A", "fp-1", std::nullopt, SpeakerMatchOutcome::belowSpeechGate, std::nullopt, std::nullopt, 1,
          profileTime(2)}},
        SpeakerMatchJournalRepository::defaultRetention, profileTime(2));
    EXPECT_FALSE(store->deleteProfile(UUID()));
    store->deleteAllProfiles();
    for (const char* table : {"speaker_profiles", "speaker_profile_exemplars", "speaker_profile_links",
                              "speaker_embedding_candidates", "speaker_match_journal"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
}

}  // namespace
}  // namespace tolvane
