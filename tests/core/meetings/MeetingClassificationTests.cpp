// Meeting types and labels: their rows and JSON, uniqueness and listing
// order, and the repositories' trimming, archiving and guarded deletes.
// Dates have no sub-millisecond part (`Date` keeps milliseconds), so a
// fraction of a millisecond cannot be written in the first place.

#include "core/meetings/MeetingClassification.hpp"
#include "core/meetings/MeetingClassificationRepositories.hpp"
#include "core/meetings/MeetingClassificationRepositoryError.hpp"

#include "core/database/Database.hpp"
#include "core/database/DatabaseError.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/Row.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/Transcription.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const Date classificationCreated = *Date::fromISO8601("2025-03-01T09:00:00Z");

MeetingType classificationType(std::string name, std::int64_t sortOrder = 0) {
    return MeetingType{.id = UUID(),
                       .name = std::move(name),
                       .colorToken = std::nullopt,
                       .iconName = std::nullopt,
                       .sortOrder = sortOrder,
                       .isArchived = false,
                       .createdAt = classificationCreated,
                       .updatedAt = classificationCreated};
}

MeetingLabel classificationLabel(std::string name, std::int64_t sortOrder = 0) {
    return MeetingLabel{.id = UUID(),
                        .name = std::move(name),
                        .colorToken = std::nullopt,
                        .sortOrder = sortOrder,
                        .isArchived = false,
                        .createdAt = classificationCreated,
                        .updatedAt = classificationCreated};
}

template <class Record>
std::vector<std::string> classificationNames(const std::vector<Record>& records) {
    std::vector<std::string> names;
    for (const auto& record : records) names.push_back(record.name);
    return names;
}

class MeetingClassificationTests : public ::testing::Test {
protected:
    [[nodiscard]] std::int64_t count(std::string_view table) {
        return *queue->read([&](Database& db) {
            return db.fetchInt64("SELECT COUNT(*) FROM " + Database::quotedIdentifier(table));
        });
    }

    UUID insertMeeting(const std::optional<UUID>& meetingTypeId = std::nullopt) {
        Transcription t;
        t.id = UUID();
        t.fileName = "meeting.m4a";
        t.sourceType = Transcription::SourceType::meeting;
        t.meetingTypeId = meetingTypeId;
        queue->write([&](Database& db) { t.insert(db); });
        return t.id;
    }

    DatabaseManager manager = DatabaseManager::inMemory();
    std::shared_ptr<DatabaseQueue> queue = manager.dbQueue();
    Date now = classificationCreated + 1h;
    MeetingTypeRepository types{queue, [this] { return now; }};
    MeetingLabelRepository labels{queue, [this] { return now; }};
};

TEST_F(MeetingClassificationTests, AbsentTokensAreNullColumnsAndLeftOutOfJSON) {
    const auto type = classificationType("Standup");
    types.save(type);
    const auto row = queue->read([&](Database& db) { return db.fetchOne("SELECT * FROM meeting_types"); });
    EXPECT_TRUE(row->value("colorToken").isNull());
    EXPECT_TRUE(row->value("iconName").isNull());
    EXPECT_EQ(row->value("id").storage(), DatabaseValue::Storage::blob);
    EXPECT_EQ(types.fetch(type.id), type);

    const JSONEncoder encoder({.sortedKeys = true, .dateForm = JSONDateForm::iso8601});
    const auto json = type.toJSON(encoder);
    EXPECT_FALSE(json.contains("colorToken"));
    EXPECT_FALSE(json.contains("iconName"));
    EXPECT_EQ(json["id"], type.id.uuidString());
    EXPECT_EQ(MeetingType::fromJSON(json, JSONDateForm::iso8601), type);
    auto withNull = json;
    withNull["colorToken"] = nullptr;
    EXPECT_EQ(MeetingType::fromJSON(withNull, JSONDateForm::iso8601), type);
    withNull.erase("sortOrder");
    EXPECT_THROW((void)MeetingType::fromJSON(withNull, JSONDateForm::iso8601), MeetingClassificationDecodingError);

    // Updating a stored token to absent writes NULL.
    auto coloured = classificationLabel("Client");
    coloured.colorToken = "coral";
    labels.save(coloured);
    coloured.colorToken.reset();
    labels.save(coloured);
    EXPECT_TRUE(queue->read([&](Database& db) {
        return db.fetchOne("SELECT colorToken FROM meeting_labels")->value("colorToken").isNull();
    }));
    EXPECT_EQ(MeetingLabel::fromJSON(coloured.toJSON(encoder), JSONDateForm::iso8601), coloured);
    const TranscriptionMeetingLabel assignment{UUID(), coloured.id};
    EXPECT_EQ(TranscriptionMeetingLabel::fromJSON(assignment.toJSON()), assignment);
}

TEST_F(MeetingClassificationTests, RowsReadTextIdsAndFailOnDamagedColumns) {
    const auto label = classificationLabel("Client");
    queue->write([&](Database& db) {
        db.execute("INSERT INTO meeting_labels (id, name, sortOrder, isArchived, createdAt, updatedAt) VALUES (?, ?, 0, 0, ?, ?)",
                   {label.id.uuidString(), label.name, label.createdAt, label.updatedAt});
    });
    EXPECT_EQ(labels.fetchAll(), std::vector<MeetingLabel>{label});
    queue->write([&](Database& db) { db.execute("UPDATE meeting_labels SET createdAt = 'yesterday'"); });
    EXPECT_THROW((void)labels.fetchAll(), RowDecodingError);

    // Same labels in another order: unequal classifications.
    const auto a = classificationLabel("a");
    const auto b = classificationLabel("b");
    EXPECT_NE((MeetingClassification{std::nullopt, {a, b}}), (MeetingClassification{std::nullopt, {b, a}}));
}

TEST_F(MeetingClassificationTests, NamesAreUniqueIgnoringASCIICaseOnly) {
    types.save(classificationType("Standup"));
    EXPECT_THROW(types.save(classificationType("standup")), DatabaseError);
    EXPECT_EQ(classificationNames(types.fetchAll(true)), std::vector<std::string>{"Standup"});
    labels.save(classificationLabel("Ärger"));
    labels.save(classificationLabel("ärger"));
    labels.save(classificationLabel("Standup"));
    EXPECT_EQ(count("meeting_labels"), 3);
}

TEST_F(MeetingClassificationTests, ListingOrderAndArchivedEntries) {
    labels.save(classificationLabel("banana"));
    labels.save(classificationLabel("Apple"));
    labels.save(classificationLabel("zed", -1));
    EXPECT_EQ(classificationNames(labels.fetchAll()), (std::vector<std::string>{"zed", "Apple", "banana"}));

    const auto gamma = classificationType("gamma");
    types.save(gamma);
    types.save(classificationType("Beta"));
    types.save(classificationType("alpha"));
    types.setArchived(gamma.id, true);
    EXPECT_EQ(classificationNames(types.fetchAll()), (std::vector<std::string>{"alpha", "Beta"}));
    EXPECT_EQ(classificationNames(types.fetchAll(false)), (std::vector<std::string>{"alpha", "Beta"}));
    EXPECT_EQ(classificationNames(types.fetchAll(true)), (std::vector<std::string>{"alpha", "Beta", "gamma"}));
    const auto archived = types.fetch(gamma.id);
    ASSERT_TRUE(archived);
    EXPECT_TRUE(archived->isArchived);
    EXPECT_EQ(archived->updatedAt, now);

    now += 1min;
    types.setArchived(gamma.id, false);
    EXPECT_FALSE(types.fetch(gamma.id)->isArchived);
    EXPECT_EQ(types.fetch(gamma.id)->updatedAt, now);
    const auto before = types.fetchAll(true);
    types.setArchived(UUID(), true);
    EXPECT_EQ(types.fetchAll(true), before);
}

TEST_F(MeetingClassificationTests, SaveTrimsAndKeepsTheGivenTimes) {
    auto type = classificationType(" Standup\n");
    type.colorToken = "   ";
    type.iconName = "  person.2 ";
    types.save(type);
    auto stored = *types.fetch(type.id);
    EXPECT_EQ(stored.name, "Standup");
    EXPECT_FALSE(stored.colorToken);
    EXPECT_EQ(stored.iconName, "person.2");

    auto renamed = stored;
    renamed.name = "Daily";
    renamed.updatedAt = classificationCreated + 2h;
    types.save(renamed);
    EXPECT_EQ(types.fetch(type.id), renamed);
    EXPECT_EQ(types.fetch(type.id)->createdAt, classificationCreated);

    for (const char* blank : {"", "  \n\t "}) {
        try {
            types.save(classificationType(blank));
            ADD_FAILURE() << "a blank name was saved";
        } catch (const MeetingClassificationRepositoryError& error) {
            EXPECT_EQ(error.description(), "Meeting classification names cannot be empty.");
        }
        EXPECT_THROW(labels.save(classificationLabel(blank)), MeetingClassificationRepositoryError);
    }
    EXPECT_EQ(count("meeting_types"), 1);
    EXPECT_EQ(count("meeting_labels"), 0);
}

TEST_F(MeetingClassificationTests, DeletesOnlyWhatNothingUses) {
    const auto usedByMeeting = classificationType("Used");
    const auto usedByPolicy = classificationType("Policy");
    const auto unused = classificationType("Free");
    for (const auto& type : {usedByMeeting, usedByPolicy, unused}) types.save(type);
    const UUID meeting = insertMeeting(usedByMeeting.id);
    const auto promptId = queue->read([&](Database& db) { return db.fetchOne("SELECT id FROM prompts LIMIT 1")->value("id"); });
    queue->write([&](Database& db) {
        db.execute("INSERT INTO prompt_meeting_policies (id, promptId, scopeKind, meetingTypeId, isAvailable, isAutoRun, "
                   "createdAt, updatedAt) VALUES (?, ?, 'type', ?, 1, 0, ?, ?)",
                   {UUID(), promptId, usedByPolicy.id, Date(), Date()});
    });
    EXPECT_FALSE(types.remove(usedByMeeting.id));
    EXPECT_FALSE(types.remove(usedByPolicy.id));
    EXPECT_TRUE(types.remove(unused.id));
    EXPECT_FALSE(types.remove(unused.id));
    EXPECT_EQ(classificationNames(types.fetchAll(true)), (std::vector<std::string>{"Policy", "Used"}));

    const auto assigned = classificationLabel("Assigned");
    const auto policyOnly = classificationLabel("PolicyOnly");
    labels.save(assigned);
    labels.save(policyOnly);
    queue->write([&](Database& db) {
        TranscriptionMeetingLabel{meeting, assigned.id}.insert(db);
        db.execute("INSERT INTO prompt_label_policies (id, promptId, scopeKind, labelId, isAvailable, createdAt, updatedAt) "
                   "VALUES (?, ?, 'label', ?, 1, ?, ?)",
                   {UUID(), promptId, policyOnly.id, Date(), Date()});
    });
    EXPECT_FALSE(labels.remove(assigned.id));
    EXPECT_TRUE(labels.remove(policyOnly.id));
    EXPECT_EQ(queue->read([&](Database& db) {
        return db.fetchInt64("SELECT COUNT(*) FROM prompt_label_policies WHERE labelId = ?", {policyOnly.id});
    }),
              0);
    EXPECT_EQ(classificationNames(labels.fetchAll()), std::vector<std::string>{"Assigned"});
}

}  // namespace
}  // namespace tolvane
