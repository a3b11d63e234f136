#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/speakers/SpeakerEmbeddingCandidateRepository.hpp"
#include "core/speakers/SpeakerMatchJournal.hpp"
#include "core/speakers/SpeakerProfileRecords.hpp"
#include "core/speakers/SpeakerTranscriptionPersistence.hpp"
#include "core/store/DatabaseManager.hpp"

#include "base/Error.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const SpeakerModelIdentity recordModelIdentity{"sonarith-wespeaker-256", "0123456789abcdef"};

SpeakerEmbedding embedding(float first = 1.0f) {
    std::vector<float> values(256, 0.0f);
    values[0] = first;
    values[1] = 1.0f;
    return *SpeakerEmbedding::fromRawVector(values, recordModelIdentity);
}

Date at(std::int64_t seconds) { return Date::fromSecondsSince1970(double(seconds)); }

class VoiceprintRecordTests : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<DatabaseManager>(state.root() / "library.sqlite");
        queue = manager->dbQueue();
        addTranscription(DatabaseValue(blobID));
        addTranscription(DatabaseValue(asciiLower(textID.uuidString())));
        addTranscription(DatabaseValue(upperID.uuidString()));
    }

    static std::string asciiLower(std::string text) {
        for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    void addTranscription(const DatabaseValue& id) {
        queue->write([&](Database& db) {
            db.execute(
                "INSERT INTO transcriptions (id, createdAt, fileName, filePath, status, updatedAt) "
                "VALUES (?, '2026-01-01 00:00:00.000', 'f', '/f.wav', 'completed', '2026-01-01 00:00:00.000')",
                {id});
        });
    }

    void deleteTranscription(const UUID& id) {
        queue->write([&](Database& db) {
            db.execute("DELETE FROM transcriptions WHERE id = ?", {SpeakerTranscriptionPersistence::key(id, db)});
        });
    }

    std::int64_t count(std::string_view table) {
        return queue->read([&](Database& db) {
            return db.fetchOne("SELECT COUNT(*) AS n FROM " + std::string(table))->integer("n");
        });
    }

    SpeakerEmbeddingCandidate candidate(const UUID& transcription, std::string speaker, Date expires,
                                        Date created = at(1000)) {
        return {UUID(), transcription, std::move(speaker), "fp-1", embedding(), 20.0,
                SpeakerCaptureDomain::microphone, created, expires};
    }

    SpeakerProfile profile(std::string name) {
        return {UUID(), std::move(name), recordModelIdentity, at(100), at(200), std::nullopt, std::nullopt, std::nullopt};
    }

    template <class Record>
    void insert(const Record& record) {
        queue->write([&](Database& db) { insertRecord(db, record); });
    }

    tolvane::testing::TempState state;
    std::unique_ptr<DatabaseManager> manager;
    std::shared_ptr<DatabaseQueue> queue;
    UUID blobID;
    UUID textID;
    UUID upperID;
};

TEST_F(VoiceprintRecordTests, TheKeyIsTheStoredFormOfTheTranscriptionId) {
    queue->read([&](Database& db) {
        EXPECT_EQ(SpeakerTranscriptionPersistence::key(blobID, db), DatabaseValue(blobID));
        EXPECT_EQ(SpeakerTranscriptionPersistence::key(textID, db), DatabaseValue(asciiLower(textID.uuidString())));
        EXPECT_EQ(SpeakerTranscriptionPersistence::key(upperID, db), DatabaseValue(upperID.uuidString()));
        const UUID missing;
        EXPECT_EQ(SpeakerTranscriptionPersistence::key(missing, db), DatabaseValue(missing));
    });
    // A text id without hyphens is not the same id.
    const UUID plain;
    std::string bare = plain.uuidString();
    std::erase(bare, '-');
    addTranscription(DatabaseValue(bare));
    queue->read([&](Database& db) {
        EXPECT_EQ(SpeakerTranscriptionPersistence::key(plain, db), DatabaseValue(plain));
    });
}

TEST_F(VoiceprintRecordTests, RowsWrittenWithTheKeyJoinAndCascadeForEveryIdForm) {
    SpeakerEmbeddingCandidateRepository candidates(queue);
    SpeakerMatchJournalRepository journal(queue);
    const auto person = profile("Ann");
    insert(person);
    for (const UUID& id : {blobID, textID, upperID}) {
        candidates.upsert({candidate(id, "S1", at(999999))}, at(2000));
        journal.append({{UUID(), id, "S1", "fp-1", person.id, SpeakerMatchOutcome::suggested, 0.1, std::nullopt, 20,
                         at(2000)}},
                       SpeakerMatchJournalRepository::defaultRetention, at(2000));
        queue->write([&](Database& db) {
            SpeakerTranscriptionRecord<SpeakerProfileLink>{
                {id, "S1", "fp-1", person.id, SpeakerProfileLink::Status::suggested, 0.1, std::nullopt, at(1), at(2)},
                "transcriptionId",
                SpeakerTranscriptionPersistence::key(id, db)}
                .insert(db);
        });
        EXPECT_TRUE(candidates.candidate(id, "S1", "fp-1", at(2000))) << id.uuidString();
        for (const char* table : {"speaker_embedding_candidates", "speaker_match_journal", "speaker_profile_links"}) {
            const auto joined = queue->read([&](Database& db) {
                return db.fetchOne("SELECT COUNT(*) AS n FROM " + std::string(table) +
                                   " x JOIN transcriptions t ON x.transcriptionId = t.id WHERE x.transcriptionId = ?",
                                   {SpeakerTranscriptionPersistence::key(id, db)})
                    ->integer("n");
            });
            EXPECT_EQ(joined, 1) << table;
        }
        deleteTranscription(id);
        EXPECT_FALSE(candidates.candidate(id, "S1", "fp-1", at(2000)));
    }
    EXPECT_EQ(count("speaker_embedding_candidates"), 0);
    EXPECT_EQ(count("speaker_match_journal"), 0);
    EXPECT_EQ(count("speaker_profile_links"), 0);
}

TEST_F(VoiceprintRecordTests, CandidatesAreReplacedExpiredAndRolledBackTogether) {
    SpeakerEmbeddingCandidateRepository candidates(queue);
    const Date now = at(5000);
    candidates.upsert({candidate(blobID, "S1", at(4000)), candidate(blobID, "S2", at(9000))}, at(3000));
    EXPECT_EQ(count("speaker_embedding_candidates"), 2);
    candidates.upsert({}, now);  // an empty list still prunes
    EXPECT_EQ(count("speaker_embedding_candidates"), 1);

    // The same triple again: one row, the new one.
    const auto replacement = candidate(blobID, "S2", at(9500), at(4500));
    candidates.upsert({replacement}, now);
    EXPECT_EQ(count("speaker_embedding_candidates"), 1);
    EXPECT_EQ(candidates.candidate(blobID, "S2", "fp-1", now), replacement);

    // Expiring exactly now counts as expired, for upsert and lookup.
    candidates.upsert({candidate(blobID, "S3", now)}, now);
    EXPECT_FALSE(candidates.candidate(blobID, "S3", "fp-1", now));
    EXPECT_FALSE(candidates.candidate(blobID, "S2", "fp-1", at(9500)));
    EXPECT_EQ(count("speaker_embedding_candidates"), 0);

    // A failing insert (no such transcription) undoes the whole call.
    candidates.upsert({candidate(blobID, "S4", at(9000))}, now);
    EXPECT_THROW(candidates.upsert({candidate(textID, "S5", at(9000)), candidate(UUID(), "S6", at(9000))}, at(8999)),
                 Error);
    EXPECT_EQ(count("speaker_embedding_candidates"), 1);
    EXPECT_TRUE(candidates.candidate(blobID, "S4", "fp-1", now));

    candidates.deleteCandidate(blobID, "nobody", "fp-1");
    candidates.deleteCandidate(blobID, "S4", "fp-1");
    EXPECT_EQ(count("speaker_embedding_candidates"), 0);

    // The observation carries the stored values; a bad vector gives none.
    auto stored = candidate(blobID, "S7", at(9000));
    const auto observation = stored.observation();
    ASSERT_TRUE(observation);
    EXPECT_EQ(observation->speakerId, "S7");
    EXPECT_EQ(observation->embedding.identity(), recordModelIdentity);
    EXPECT_EQ(observation->captureDomain, SpeakerCaptureDomain::microphone);
    stored.vector.pop_back();
    EXPECT_FALSE(stored.observation());
}

TEST_F(VoiceprintRecordTests, ProfilesSamplesAndLinksRoundTrip) {
    EXPECT_EQ(SpeakerProfile::normalizedNameFor(" Ann\n"), SpeakerProfile::normalizedNameFor("ANN"));
    EXPECT_EQ(SpeakerProfile::normalizedNameFor("ＡＮＮ"), SpeakerProfile::normalizedNameFor("ann"));
    EXPECT_NE(SpeakerProfile::normalizedNameFor("Ánn"), SpeakerProfile::normalizedNameFor("Ann"));
    EXPECT_EQ(SpeakerProfile::normalizedNameFor(" \n\t "), "");
    EXPECT_NE(SpeakerProfile::normalizedNameFor("Ann  Lee"), SpeakerProfile::normalizedNameFor("Ann Lee"));

    auto person = profile("  Ann Lee ");
    EXPECT_EQ(person.displayName, "  Ann Lee ");
    EXPECT_EQ(person.normalizedName, "ann lee");
    insert(person);
    auto evaluated = profile("Bo");
    evaluated.lastMatchedAt = at(300);
    evaluated.lastEvaluatedAt = at(400);
    evaluated.lastEvaluatedDistance = 0.125;
    insert(evaluated);
    const auto profiles = queue->read([](Database& db) {
        std::vector<SpeakerProfile> found;
        db.forEach("SELECT * FROM speaker_profiles ORDER BY createdAt, displayName", {},
                   [&](const Row& row) { found.push_back(SpeakerProfile::fromRow(row)); });
        return found;
    });
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0], person);
    EXPECT_EQ(profiles[1], evaluated);
    auto differing = evaluated;
    differing.lastEvaluatedDistance = 0.5;
    EXPECT_NE(differing, evaluated);

    // Samples: one from a transcription, one with a NaN, one of norm 0.99.
    const SpeakerProfileExemplar sample(UUID(), person.id, embedding(), 12.5, SpeakerCaptureDomain::file,
                                        SpeakerProfileExemplar::Origin::manualEnrollment, textID, "S2", at(500));
    queue->write([&](Database& db) {
        SpeakerTranscriptionRecord<SpeakerProfileExemplar>{sample, "sourceTranscriptionId",
                                                           SpeakerTranscriptionPersistence::key(textID, db)}
            .insert(db);
    });
    auto nan = sample;
    nan.id = UUID();
    nan.sourceTranscriptionId.reset();
    const float bad = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(nan.vector.data() + 8, &bad, 4);
    insert(nan);
    auto shrunk = nan;
    shrunk.id = UUID();
    std::vector<float> values(256, 0.0f);
    values[0] = 0.99f;
    std::memcpy(shrunk.vector.data(), values.data(), 1024);
    insert(shrunk);
    const auto samples = queue->read([](Database& db) {
        std::vector<SpeakerProfileExemplar> found;
        db.forEach("SELECT * FROM speaker_profile_exemplars", {},
                   [&](const Row& row) { found.push_back(SpeakerProfileExemplar::fromRow(row)); });
        return found;
    });
    ASSERT_EQ(samples.size(), 3u);
    for (const auto& read : samples) {
        if (read.id == sample.id) {
            EXPECT_EQ(read, sample);
            EXPECT_EQ(read.embedding(), embedding());
        } else {
            EXPECT_FALSE(read.embedding());
        }
    }
    deleteTranscription(textID);
    const auto kept = queue->read([&](Database& db) {
        return SpeakerProfileExemplar::fromRow(*db.fetchOne("SELECT * FROM speaker_profile_exemplars WHERE id = ?", {sample.id}));
    });
    EXPECT_FALSE(kept.sourceTranscriptionId);
    EXPECT_EQ(kept.sourceSpeakerId, "S2");
    EXPECT_EQ(fromRaw<SpeakerProfileExemplar::Origin>("confirmedSuggestion"),
              SpeakerProfileExemplar::Origin::confirmedSuggestion);
    EXPECT_FALSE(fromRaw<SpeakerProfileExemplar::Origin>("ConfirmedSuggestion"));

    // Links: manual distance, absent runner-up, two fingerprints for one speaker.
    const SpeakerProfileLink manual{blobID, "S1", "fp-1", person.id, SpeakerProfileLink::Status::confirmed,
                                    SpeakerProfileLink::manualDecisionDistance, std::nullopt, at(600), at(700)};
    auto other = manual;
    other.transcriptFingerprint = "fp-2";
    other.status = SpeakerProfileLink::Status::dismissed;
    other.distance = 0.2;
    other.runnerUpDistance = 0.35;
    insert(manual);
    insert(other);
    const auto links = queue->read([](Database& db) {
        std::vector<SpeakerProfileLink> found;
        db.forEach("SELECT * FROM speaker_profile_links ORDER BY transcriptFingerprint", {},
                   [&](const Row& row) { found.push_back(SpeakerProfileLink::fromRow(row)); });
        return found;
    });
    EXPECT_EQ(links, (std::vector<SpeakerProfileLink>{manual, other}));
    EXPECT_EQ(links[0].distance, -1.0);
    EXPECT_EQ(fromRaw<SpeakerProfileLink::Status>("dismissed"), SpeakerProfileLink::Status::dismissed);
    EXPECT_FALSE(fromRaw<SpeakerProfileLink::Status>("DISMISSED"));

    // Deleting the profile deletes its samples and links.
    queue->write([&](Database& db) { db.execute("DELETE FROM speaker_profiles WHERE id = ?", {person.id}); });
    EXPECT_EQ(count("speaker_profile_exemplars"), 0);
    EXPECT_EQ(count("speaker_profile_links"), 0);
}

TEST_F(VoiceprintRecordTests, TheJournalKeepsNinetyDaysOldestFirst) {
    SpeakerMatchJournalRepository journal(queue);
    const double retention = SpeakerMatchJournalRepository::defaultRetention;
    const Date noon = *Date::fromDatabaseString("2026-06-30 12:00:00.000");
    const Date exactly = noon - std::chrono::milliseconds(7776000000LL);
    const auto entry = [&](Date created, std::string speaker, const UUID& transcription) {
        return SpeakerMatchJournalEntry{UUID(),   transcription, std::move(speaker), "fp-1",
                                        std::nullopt, SpeakerMatchOutcome::belowSpeechGate, std::nullopt,
                                        std::nullopt, 1.5, created};
    };
    const auto late = entry(noon - 1h, "late", upperID);
    const auto edge = entry(exactly, "edge", blobID);
    journal.append({late, edge, entry(exactly - 1ms, "old", blobID)}, retention, noon);
    EXPECT_EQ(journal.entries(retention, noon), (std::vector<SpeakerMatchJournalEntry>{edge, late}));

    // The second entry names a missing transcription: nothing of the call stays.
    EXPECT_THROW(journal.append({entry(noon, "first", blobID), entry(noon, "second", UUID())}, retention,
                                noon + 24h),
                 Error);
    EXPECT_EQ(journal.entries(retention, noon).size(), 2u);

    journal.append({}, retention, noon + 1ms);  // an empty list still prunes
    EXPECT_EQ(count("speaker_match_journal"), 1);
    journal.deleteAll();
    EXPECT_EQ(count("speaker_match_journal"), 0);
}

}  // namespace
}  // namespace tolvane
