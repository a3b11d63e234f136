#include "core/speakers/SpeakerProfileRepository.hpp"

#include "core/database/Database.hpp"
#include "core/database/DatabaseError.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/speakers/SpeakerTranscriptionPersistence.hpp"
#include "platform/text/Collator.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <set>

namespace tolvane {

// ---------------------------------------------------------------- errors

SpeakerProfileStoreError SpeakerProfileStoreError::incompatibleEmbeddingModel(std::string profile,
                                                                              std::string exemplar) {
    SpeakerProfileStoreError error(Case::incompatibleEmbeddingModel);
    error.first_ = std::move(profile);
    error.second_ = std::move(exemplar);
    return error;
}

SpeakerProfileStoreError SpeakerProfileStoreError::embeddingModelChangeWithExemplars(const UUID& profileId) {
    SpeakerProfileStoreError error(Case::embeddingModelChangeWithExemplars);
    error.profileId_ = profileId;
    return error;
}

SpeakerProfileStoreError SpeakerProfileStoreError::terminalDecisionAlreadyRecorded(SpeakerProfileLink::Status status) {
    SpeakerProfileStoreError error(Case::terminalDecisionAlreadyRecorded);
    error.status_ = status;
    return error;
}

SpeakerProfileStoreError SpeakerProfileStoreError::nameAlreadyTaken(std::string normalizedName) {
    SpeakerProfileStoreError error(Case::nameAlreadyTaken);
    error.first_ = std::move(normalizedName);
    return error;
}

SpeakerProfileStoreError SpeakerProfileStoreError::emptyDisplayName() {
    return SpeakerProfileStoreError(Case::emptyDisplayName);
}

SpeakerProfileStoreError SpeakerProfileStoreError::invalidSuggestionScope() {
    return SpeakerProfileStoreError(Case::invalidSuggestionScope);
}

std::string SpeakerProfileStoreError::caseName() const {
    switch (case_) {
        case Case::incompatibleEmbeddingModel: return "incompatibleEmbeddingModel";
        case Case::embeddingModelChangeWithExemplars: return "embeddingModelChangeWithExemplars";
        case Case::terminalDecisionAlreadyRecorded: return "terminalDecisionAlreadyRecorded";
        case Case::nameAlreadyTaken: return "nameAlreadyTaken";
        case Case::emptyDisplayName: return "emptyDisplayName";
        case Case::invalidSuggestionScope: return "invalidSuggestionScope";
    }
    return {};
}

std::string SpeakerProfileStoreError::description() const {
    std::string text = "SpeakerProfileStoreError." + caseName();
    switch (case_) {
        case Case::incompatibleEmbeddingModel: return text + "(profile: " + first_ + ", exemplar: " + second_ + ")";
        case Case::embeddingModelChangeWithExemplars: return text + "(" + profileId_->uuidString() + ")";
        case Case::terminalDecisionAlreadyRecorded: return text + "(" + std::string(rawValue(*status_)) + ")";
        case Case::nameAlreadyTaken: return text + "(" + first_ + ")";
        default: return text;
    }
}

bool SpeakerProfileStoreError::isEqual(const Error& other) const {
    const auto* same = dynamic_cast<const SpeakerProfileStoreError*>(&other);
    return same != nullptr && same->case_ == case_ && same->first_ == first_ && same->second_ == second_ &&
           same->profileId_ == profileId_ && same->status_ == status_;
}

// ---------------------------------------------------------------- steps

namespace {

using Origin = SpeakerProfileExemplar::Origin;
using Status = SpeakerProfileLink::Status;

SpeakerProfile normalizedProfile(SpeakerProfile profile) {
    profile.displayName = platform::trimmed(profile.displayName);
    profile.normalizedName = SpeakerProfile::normalizedNameFor(profile.displayName);
    if (profile.normalizedName.empty()) throw SpeakerProfileStoreError::emptyDisplayName();
    return profile;
}

std::optional<SpeakerProfile> storedProfile(Database& db, const UUID& id) {
    const auto row = db.fetchOne("SELECT * FROM speaker_profiles WHERE id = ?", {id});
    if (!row) return std::nullopt;
    return SpeakerProfile::fromRow(*row);
}

std::int64_t countOf(Database& db, std::string_view sql, const StatementArguments& arguments) {
    return db.fetchOne(sql, arguments)->integer("n");
}

void claimAndInsert(Database& db, const SpeakerProfile& profile) {
    if (countOf(db, "SELECT COUNT(*) AS n FROM speaker_profiles WHERE normalizedName = ?", {profile.normalizedName}) >
        0) {
        throw SpeakerProfileStoreError::nameAlreadyTaken(profile.normalizedName);
    }
    insertRecord(db, profile);
}

void updateProfileRow(Database& db, const SpeakerProfile& profile) {
    db.execute(
        "UPDATE speaker_profiles SET displayName = ?, normalizedName = ?, embeddingModelId = ?, "
        "aggregationProfileId = ?, createdAt = ?, updatedAt = ?, lastMatchedAt = ?, lastEvaluatedAt = ?, "
        "lastEvaluatedDistance = ? WHERE id = ?",
        {profile.displayName, profile.normalizedName, profile.embeddingModelId, profile.aggregationProfileId,
         profile.createdAt, profile.updatedAt, profile.lastMatchedAt, profile.lastEvaluatedAt,
         profile.lastEvaluatedDistance, profile.id});
    if (db.changesCount() == 0) {
        throw RecordNotFoundError(std::string(SpeakerProfile::databaseTableName), "id:" + profile.id.uuidString());
    }
}

std::int64_t exemplarCount(Database& db, const UUID& profileId) {
    return countOf(db, "SELECT COUNT(*) AS n FROM speaker_profile_exemplars WHERE profileId = ?", {profileId});
}

std::vector<SpeakerProfileExemplar> exemplarsOf(Database& db, const UUID& profileId) {
    std::vector<SpeakerProfileExemplar> found;
    db.forEach("SELECT * FROM speaker_profile_exemplars WHERE profileId = ? ORDER BY createdAt ASC", {profileId},
               [&](const Row& row) { found.push_back(SpeakerProfileExemplar::fromRow(row)); });
    return found;
}

void checkModel(Database& db, const SpeakerProfileExemplar& exemplar) {
    const auto profile = storedProfile(db, exemplar.profileId);
    if (profile && profile->embeddingModelId != exemplar.embeddingModelId) {
        throw SpeakerProfileStoreError::incompatibleEmbeddingModel(profile->embeddingModelId, exemplar.embeddingModelId);
    }
}

void insertExemplarRecord(Database& db, const SpeakerProfileExemplar& exemplar) {
    if (!exemplar.sourceTranscriptionId) {
        insertRecord(db, exemplar);
        return;
    }
    SpeakerTranscriptionRecord<SpeakerProfileExemplar>{
        exemplar, "sourceTranscriptionId", SpeakerTranscriptionPersistence::key(*exemplar.sourceTranscriptionId, db)}
        .insert(db);
}

SpeakerExemplarInsertion insertCappedExemplar(Database& db, const SpeakerProfileExemplar& exemplar,
                                              std::int64_t maxPerProfile, Origin evicting) {
    using Kind = SpeakerExemplarInsertion::Kind;
    checkModel(db, exemplar);
    const auto stored = exemplarsOf(db, exemplar.profileId);
    if (exemplar.sourceTranscriptionId &&
        std::any_of(stored.begin(), stored.end(), [&](const SpeakerProfileExemplar& sample) {
            return sample.sourceTranscriptionId == exemplar.sourceTranscriptionId;
        })) {
        return {Kind::rejectedAlreadySampled, std::nullopt};
    }
    if (maxPerProfile < 1) return {Kind::rejectedProfileFull, std::nullopt};
    const auto count = std::int64_t(stored.size());
    if (count > maxPerProfile) return {Kind::rejectedProfileFull, std::nullopt};
    std::optional<UUID> victim;
    if (count == maxPerProfile) {
        const auto found = std::find_if(stored.begin(), stored.end(),
                                        [&](const SpeakerProfileExemplar& sample) { return sample.origin == evicting; });
        if (found == stored.end()) return {Kind::rejectedProfileFull, std::nullopt};
        victim = found->id;
        db.execute("DELETE FROM speaker_profile_exemplars WHERE id = ?", {*victim});
    }
    insertExemplarRecord(db, exemplar);
    if (victim) return {Kind::insertedEvicting, victim};
    return {Kind::inserted, std::nullopt};
}

// ---------------------------------------------------------------- link steps

std::optional<SpeakerProfileLink> storedLink(Database& db, const DatabaseValue& key, const SpeakerProfileLink& link) {
    const auto row = db.fetchOne(
        "SELECT * FROM speaker_profile_links WHERE transcriptionId = ? AND speakerId = ? AND transcriptFingerprint = ?",
        {key, link.speakerId, link.transcriptFingerprint});
    if (!row) return std::nullopt;
    return SpeakerProfileLink::fromRow(*row);
}

// A stored decision accepts only the same decision on the same profile.
void decisionTest(const SpeakerProfileLink& stored, const SpeakerProfileLink& link) {
    if (stored.status != Status::suggested && (link.status != stored.status || link.profileId != stored.profileId)) {
        throw SpeakerProfileStoreError::terminalDecisionAlreadyRecorded(stored.status);
    }
}

// Updates the row of the link's key, or inserts it when there is none.
void upsertLink(Database& db, const DatabaseValue& key, const SpeakerProfileLink& link) {
    db.execute(
        "UPDATE speaker_profile_links SET profileId = ?, status = ?, distance = ?, runnerUpDistance = ?, "
        "createdAt = ?, updatedAt = ? WHERE transcriptionId = ? AND speakerId = ? AND transcriptFingerprint = ?",
        {link.profileId, rawValue(link.status), link.distance, link.runnerUpDistance, link.createdAt, link.updatedAt, key,
         link.speakerId, link.transcriptFingerprint});
    if (db.changesCount() > 0) return;
    SpeakerTranscriptionRecord<SpeakerProfileLink>{link, "transcriptionId", key}.insert(db);
}

void writeLink(Database& db, SpeakerProfileLink link, bool testDecision) {
    const DatabaseValue key = SpeakerTranscriptionPersistence::key(link.transcriptionId, db);
    if (const auto stored = storedLink(db, key, link)) {
        if (testDecision) decisionTest(*stored, link);
        link.createdAt = stored->createdAt;
    }
    upsertLink(db, key, link);
}

}  // namespace

// ---------------------------------------------------------------- profiles

std::vector<SpeakerProfile> SpeakerProfileRepository::profiles() {
    auto found = dbQueue_->read([](Database& db) {
        std::vector<SpeakerProfile> all;
        db.forEach("SELECT * FROM speaker_profiles", {}, [&](const Row& row) { all.push_back(SpeakerProfile::fromRow(row)); });
        return all;
    });
    const auto collator = platform::Collator::localizedCaseInsensitive();
    std::stable_sort(found.begin(), found.end(), [&](const SpeakerProfile& a, const SpeakerProfile& b) {
        return collator.less(a.displayName, b.displayName);
    });
    return found;
}

std::optional<SpeakerProfile> SpeakerProfileRepository::profile(const UUID& id) {
    return dbQueue_->read([&](Database& db) { return storedProfile(db, id); });
}

std::optional<SpeakerProfile> SpeakerProfileRepository::profileNamed(const std::string& name) {
    const std::string normalizedName = SpeakerProfile::normalizedNameFor(name);
    if (normalizedName.empty()) return std::nullopt;
    return dbQueue_->read([&](Database& db) -> std::optional<SpeakerProfile> {
        const auto row = db.fetchOne("SELECT * FROM speaker_profiles WHERE normalizedName = ?", {normalizedName});
        if (!row) return std::nullopt;
        return SpeakerProfile::fromRow(*row);
    });
}

void SpeakerProfileRepository::insert(const SpeakerProfile& profile) {
    const SpeakerProfile ready = normalizedProfile(profile);
    dbQueue_->write([&](Database& db) { claimAndInsert(db, ready); });
}

SpeakerExemplarInsertion SpeakerProfileRepository::insert(const SpeakerProfile& profile,
                                                          const SpeakerProfileExemplar& firstExemplar,
                                                          std::int64_t maxPerProfile, Origin evicting) {
    const SpeakerProfile ready = normalizedProfile(profile);
    return dbQueue_->write([&](Database& db) {
        claimAndInsert(db, ready);
        const auto outcome = insertCappedExemplar(db, firstExemplar, maxPerProfile, evicting);
        if (outcome.kind == SpeakerExemplarInsertion::Kind::rejectedProfileFull ||
            outcome.kind == SpeakerExemplarInsertion::Kind::rejectedAlreadySampled) {
            db.execute("DELETE FROM speaker_profiles WHERE id = ?", {ready.id});
        }
        return outcome;
    });
}

void SpeakerProfileRepository::save(const SpeakerProfile& profile) {
    const SpeakerProfile ready = normalizedProfile(profile);
    dbQueue_->write([&](Database& db) {
        const auto stored = storedProfile(db, ready.id);
        if (stored && stored->embeddingModelId != ready.embeddingModelId && exemplarCount(db, ready.id) > 0) {
            throw SpeakerProfileStoreError::embeddingModelChangeWithExemplars(ready.id);
        }
        updateProfileRow(db, ready);
    });
}

std::optional<SpeakerProfile> SpeakerProfileRepository::updateProfile(
    const UUID& id, const std::function<void(SpeakerProfile&)>& update) {
    return dbQueue_->write([&](Database& db) -> std::optional<SpeakerProfile> {
        auto stored = storedProfile(db, id);
        if (!stored) return std::nullopt;
        const std::string model = stored->embeddingModelId;
        update(*stored);
        SpeakerProfile ready = normalizedProfile(*stored);
        if (ready.embeddingModelId != model && exemplarCount(db, id) > 0) {
            throw SpeakerProfileStoreError::embeddingModelChangeWithExemplars(id);
        }
        if (countOf(db, "SELECT COUNT(*) AS n FROM speaker_profiles WHERE normalizedName = ? AND id != ?",
                    {ready.normalizedName, ready.id}) > 0) {
            throw SpeakerProfileStoreError::nameAlreadyTaken(ready.normalizedName);
        }
        updateProfileRow(db, ready);
        return ready;
    });
}

bool SpeakerProfileRepository::deleteProfile(const UUID& id) {
    return dbQueue_->write([&](Database& db) {
        db.execute("DELETE FROM speaker_profiles WHERE id = ?", {id});
        return db.changesCount() > 0;
    });
}

void SpeakerProfileRepository::deleteAllProfiles() {
    dbQueue_->write([](Database& db) {
        db.execute("DELETE FROM speaker_embedding_candidates");
        db.execute("DELETE FROM speaker_match_journal");
        db.execute("DELETE FROM speaker_profiles");
    });
}

// ---------------------------------------------------------------- samples

std::vector<SpeakerProfileExemplar> SpeakerProfileRepository::exemplars(const UUID& profileId) {
    return dbQueue_->read([&](Database& db) { return exemplarsOf(db, profileId); });
}

std::map<UUID, std::vector<SpeakerProfileExemplar>> SpeakerProfileRepository::exemplarsByProfile() {
    return dbQueue_->read([](Database& db) {
        std::map<UUID, std::vector<SpeakerProfileExemplar>> grouped;
        db.forEach("SELECT * FROM speaker_profile_exemplars ORDER BY createdAt ASC", {}, [&](const Row& row) {
            auto sample = SpeakerProfileExemplar::fromRow(row);
            grouped[sample.profileId].push_back(std::move(sample));
        });
        return grouped;
    });
}

void SpeakerProfileRepository::insert(const SpeakerProfileExemplar& exemplar) {
    dbQueue_->write([&](Database& db) {
        checkModel(db, exemplar);
        insertExemplarRecord(db, exemplar);
    });
}

SpeakerExemplarInsertion SpeakerProfileRepository::insertExemplar(const SpeakerProfileExemplar& exemplar,
                                                                  std::int64_t maxPerProfile, Origin evicting) {
    return dbQueue_->write([&](Database& db) { return insertCappedExemplar(db, exemplar, maxPerProfile, evicting); });
}

bool SpeakerProfileRepository::deleteExemplar(const UUID& id) {
    return dbQueue_->write([&](Database& db) {
        db.execute("DELETE FROM speaker_profile_exemplars WHERE id = ?", {id});
        return db.changesCount() > 0;
    });
}

bool SpeakerProfileRepository::deleteExemplar(const UUID& id, const UUID& profileId, bool keepingAtLeastOne) {
    return dbQueue_->write([&](Database& db) {
        const auto stored = exemplarsOf(db, profileId);
        if (std::none_of(stored.begin(), stored.end(), [&](const SpeakerProfileExemplar& sample) { return sample.id == id; })) {
            return false;
        }
        if (keepingAtLeastOne && stored.size() <= 1) return false;
        db.execute("DELETE FROM speaker_profile_exemplars WHERE id = ?", {id});
        return db.changesCount() > 0;
    });
}

// ---------------------------------------------------------------- links

std::vector<SpeakerProfileLink> SpeakerProfileRepository::links(const UUID& transcriptionId,
                                                                const std::string& fingerprint) {
    return dbQueue_->read([&](Database& db) {
        std::vector<SpeakerProfileLink> found;
        db.forEach("SELECT * FROM speaker_profile_links WHERE transcriptionId = ? AND transcriptFingerprint = ?",
                   {SpeakerTranscriptionPersistence::key(transcriptionId, db), fingerprint},
                   [&](const Row& row) { found.push_back(SpeakerProfileLink::fromRow(row)); });
        return found;
    });
}

void SpeakerProfileRepository::save(const SpeakerProfileLink& link) {
    dbQueue_->write([&](Database& db) { writeLink(db, link, true); });
}

void SpeakerProfileRepository::replaceUserDecision(const SpeakerProfileLink& link) {
    dbQueue_->write([&](Database& db) { writeLink(db, link, false); });
}

std::optional<std::string> SpeakerProfileRepository::claimProfile(const SpeakerProfileLink& link,
                                                                  bool replacingUserDecision) {
    return dbQueue_->write([&](Database& db) -> std::optional<std::string> {
        const DatabaseValue key = SpeakerTranscriptionPersistence::key(link.transcriptionId, db);
        const auto holder = db.fetchOne(
            "SELECT speakerId FROM speaker_profile_links WHERE transcriptionId = ? AND transcriptFingerprint = ? AND "
            "profileId = ? AND status = ? AND speakerId != ?",
            {key, link.transcriptFingerprint, link.profileId, rawValue(Status::confirmed), link.speakerId});
        if (holder) return holder->text("speakerId");
        writeLink(db, link, !replacingUserDecision);
        return std::nullopt;
    });
}

std::vector<SpeakerProfileLink> SpeakerProfileRepository::replaceSuggestions(const UUID& transcriptionId,
                                                                             const std::string& fingerprint,
                                                                             const std::vector<SpeakerProfileLink>& links) {
    for (const auto& link : links) {
        if (link.status != Status::suggested || link.transcriptionId != transcriptionId ||
            link.transcriptFingerprint != fingerprint) {
            throw SpeakerProfileStoreError::invalidSuggestionScope();
        }
    }
    return dbQueue_->write([&](Database& db) {
        const DatabaseValue key = SpeakerTranscriptionPersistence::key(transcriptionId, db);
        std::set<std::string> decidedSpeakers;
        std::set<UUID> confirmedProfiles;
        std::map<std::string, Date> firstSeen;
        db.forEach("SELECT * FROM speaker_profile_links WHERE transcriptionId = ? AND transcriptFingerprint = ?",
                   {key, fingerprint}, [&](const Row& row) {
                       const auto stored = SpeakerProfileLink::fromRow(row);
                       if (stored.status != Status::suggested) decidedSpeakers.insert(stored.speakerId);
                       if (stored.status == Status::confirmed) confirmedProfiles.insert(stored.profileId);
                       firstSeen.emplace(stored.speakerId, stored.createdAt);
                   });
        db.execute(
            "DELETE FROM speaker_profile_links WHERE transcriptionId = ? AND transcriptFingerprint = ? AND status = ?",
            {key, fingerprint, rawValue(Status::suggested)});
        std::vector<SpeakerProfileLink> written;
        for (SpeakerProfileLink link : links) {
            if (decidedSpeakers.contains(link.speakerId) || confirmedProfiles.contains(link.profileId)) continue;
            if (const auto seen = firstSeen.find(link.speakerId); seen != firstSeen.end()) link.createdAt = seen->second;
            SpeakerTranscriptionRecord<SpeakerProfileLink>{link, "transcriptionId", key}.insert(db);
            written.push_back(std::move(link));
        }
        return written;
    });
}

std::int64_t SpeakerProfileRepository::confirmedLinkCount(const UUID& profileId) {
    return dbQueue_->read([&](Database& db) -> std::int64_t {
        const auto row = db.fetchOne(
            "SELECT COUNT(DISTINCT transcriptionId) FROM speaker_profile_links\nWHERE profileId = ? AND status = ?",
            {profileId, rawValue(Status::confirmed)});
        if (!row) return 0;
        return (*row)[0].asInt64().value_or(0);
    });
}

}  // namespace tolvane
