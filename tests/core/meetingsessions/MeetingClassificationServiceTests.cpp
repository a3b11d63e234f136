// The classification service on a real database with a fake artifact
// refresher: checks and their order, what each change writes, the refresh
// after the commit and its failure.

#include "core/meetingsessions/MeetingClassificationService.hpp"

#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/meetings/MeetingClassificationRepositories.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/Transcription.hpp"
#include "core/transcription/TranscriptionMeetingLabelRepository.hpp"
#include "platform/log/LogSinks.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const Date serviceCreated = *Date::fromISO8601("2025-03-01T09:00:00Z");

class CountingRefresher final : public MeetingClassificationArtifactRefreshing {
public:
    void refreshArtifact(const Transcription& transcription, const MeetingClassification& classification) override {
        std::lock_guard lock(mutex);
        ++calls;
        lastTranscription = transcription;
        lastClassification = classification;
        if (fails) throw GenericError("MeetingArtifactError", "missingSessionFolder",
                                      "Meeting artifact folder could not be resolved from the meeting audio path.");
    }

    std::mutex mutex;
    int calls = 0;
    bool fails = false;
    std::optional<Transcription> lastTranscription;
    std::optional<MeetingClassification> lastClassification;
};

class MeetingClassificationServiceTests : public ::testing::Test {
protected:
    MeetingClassificationServiceTests() {
        for (auto* type : {&standup, &review, &oldType}) types.save(*type);
        for (auto* label : {&client, &internal, &oldLabel}) labels.save(*label);
        types.setArchived(oldType.id, true);
        labels.setArchived(oldLabel.id, true);
    }

    static MeetingType makeType(std::string name) {
        return MeetingType{UUID(), std::move(name), std::nullopt, std::nullopt, 0, false, serviceCreated, serviceCreated};
    }
    static MeetingLabel makeLabel(std::string name) {
        return MeetingLabel{UUID(), std::move(name), std::nullopt, 0, false, serviceCreated, serviceCreated};
    }

    Transcription insertTranscription(Transcription::SourceType sourceType = Transcription::SourceType::meeting,
                                      std::optional<UUID> typeId = std::nullopt, const std::set<UUID>& labelIds = {}) {
        Transcription t;
        t.id = UUID();
        t.fileName = "meeting.m4a";
        t.sourceType = sourceType;
        t.meetingTypeId = typeId;
        t.createdAt = serviceCreated;
        t.updatedAt = serviceCreated;
        queue->write([&](Database& db) {
            t.insert(db);
            TranscriptionMeetingLabelRepository::replaceLabels(db, t.id, labelIds);
        });
        return t;
    }

    [[nodiscard]] Transcription stored(const UUID& id) {
        return queue->read([&](Database& db) {
            return Transcription::fromRow(*db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {id}));
        });
    }
    [[nodiscard]] std::set<UUID> assigned(const UUID& id) {
        return TranscriptionMeetingLabelRepository(queue).labelIDs(id);
    }

    void expectFailure(const std::function<void()>& body, const MeetingClassificationServiceError& expected) {
        try {
            body();
            ADD_FAILURE() << "no failure, expected " << expected.description();
        } catch (const MeetingClassificationServiceError& error) {
            EXPECT_EQ(error, expected) << error.description();
        }
    }

    DatabaseManager manager = DatabaseManager::inMemory();
    std::shared_ptr<DatabaseQueue> queue = manager.dbQueue();
    Date now = serviceCreated + 1h;
    MeetingTypeRepository types{queue};
    MeetingLabelRepository labels{queue};
    MeetingType standup = makeType("Standup");
    MeetingType review = makeType("Review");
    MeetingType oldType = makeType("Old");
    MeetingLabel client = makeLabel("client");
    MeetingLabel internal = makeLabel("Internal");
    MeetingLabel oldLabel = makeLabel("Old");
    std::shared_ptr<CountingRefresher> refresher = std::make_shared<CountingRefresher>();
    MeetingClassificationService service{queue, refresher, [this] { return now; }};
};

TEST_F(MeetingClassificationServiceTests, TypeChangesCheckOnlyANewType) {
    const auto meeting = insertTranscription(Transcription::SourceType::meeting, oldType.id);
    service.setMeetingType(oldType.id, meeting.id);
    EXPECT_EQ(stored(meeting.id).updatedAt, now);
    EXPECT_EQ(refresher->calls, 1);
    ASSERT_TRUE(refresher->lastClassification);
    EXPECT_EQ(refresher->lastClassification->meetingType->id, oldType.id);
    EXPECT_TRUE(refresher->lastClassification->meetingType->isArchived);

    const auto other = makeType("Other");
    types.save(other);
    types.setArchived(other.id, true);
    now += 1min;
    try {
        service.setMeetingType(other.id, meeting.id);
        ADD_FAILURE() << "an archived type was set";
    } catch (const MeetingClassificationServiceError& error) {
        EXPECT_EQ(error.description(), "The selected meeting type does not exist or is archived.");
        EXPECT_EQ(error, MeetingClassificationServiceError::meetingTypeUnavailable(other.id));
    }
    EXPECT_EQ(stored(meeting.id).meetingTypeId, oldType.id);
    EXPECT_EQ(stored(meeting.id).updatedAt, serviceCreated + 1h);
    EXPECT_EQ(refresher->calls, 1);

    service.setMeetingType(std::nullopt, meeting.id);
    EXPECT_FALSE(stored(meeting.id).meetingTypeId);
    service.setMeetingType(standup.id, meeting.id);
    EXPECT_EQ(stored(meeting.id).meetingTypeId, standup.id);
    EXPECT_EQ(refresher->calls, 3);
}

TEST_F(MeetingClassificationServiceTests, ReplaceLabelsChecksOnlyAddedLabels) {
    const auto meeting = insertTranscription(Transcription::SourceType::meeting, std::nullopt, {client.id, oldLabel.id});
    service.replaceLabels({oldLabel.id, internal.id}, meeting.id);
    EXPECT_EQ(assigned(meeting.id), (std::set<UUID>{oldLabel.id, internal.id}));
    EXPECT_EQ(refresher->calls, 1);

    const UUID missing;
    for (const auto& unavailable : {missing, client.id}) {
        if (unavailable == client.id) labels.setArchived(client.id, true);
        expectFailure([&] { service.replaceLabels({oldLabel.id, unavailable}, meeting.id); },
                      MeetingClassificationServiceError::meetingLabelsUnavailable({unavailable}));
        EXPECT_EQ(assigned(meeting.id), (std::set<UUID>{oldLabel.id, internal.id}));
    }
    service.replaceLabels({}, meeting.id);
    EXPECT_TRUE(assigned(meeting.id).empty());
    EXPECT_EQ(stored(meeting.id).updatedAt, serviceCreated);
    EXPECT_EQ(refresher->calls, 2);
}

TEST_F(MeetingClassificationServiceTests, UpdateIsAllOrNothingAndChecksTheTypeFirst) {
    const auto meeting = insertTranscription();
    const UUID missingLabel;
    expectFailure([&] { service.update(standup.id, {client.id, missingLabel}, meeting.id); },
                  MeetingClassificationServiceError::meetingLabelsUnavailable({missingLabel}));
    EXPECT_FALSE(stored(meeting.id).meetingTypeId);
    EXPECT_TRUE(assigned(meeting.id).empty());
    const UUID missingType;
    expectFailure([&] { service.update(missingType, {missingLabel}, meeting.id); },
                  MeetingClassificationServiceError::meetingTypeUnavailable(missingType));

    service.update(review.id, {client.id, internal.id}, meeting.id);
    EXPECT_EQ(stored(meeting.id).meetingTypeId, review.id);
    EXPECT_EQ(stored(meeting.id).updatedAt, now);
    EXPECT_EQ(assigned(meeting.id), (std::set<UUID>{client.id, internal.id}));
    EXPECT_EQ(refresher->calls, 1);
    EXPECT_EQ(refresher->lastTranscription->meetingTypeId, review.id);

    const UUID unknown;
    const auto notFound = MeetingClassificationServiceError::transcriptionNotFound(unknown);
    expectFailure([&] { (void)service.classification(unknown); }, notFound);
    expectFailure([&] { service.setMeetingType(standup.id, unknown); }, notFound);
    expectFailure([&] { service.replaceLabels({client.id}, unknown); }, notFound);
    expectFailure([&] { service.update(missingType, {missingLabel}, unknown); }, notFound);
    EXPECT_EQ(notFound.description(), "The transcription could not be found.");
    EXPECT_EQ(refresher->calls, 1);
}

TEST_F(MeetingClassificationServiceTests, RefreshOnlyForMeetingsAndItsFailureIsLoggedOnce) {
    const auto file = insertTranscription(Transcription::SourceType::file);
    service.update(standup.id, {client.id}, file.id);
    EXPECT_EQ(stored(file.id).meetingTypeId, standup.id);
    EXPECT_EQ(refresher->calls, 0);

    MeetingClassificationService withoutRefresher(queue);
    const auto meeting = insertTranscription();
    platform::ScopedLogCapture capture;
    withoutRefresher.setMeetingType(standup.id, meeting.id);
    EXPECT_TRUE(capture.records().empty());

    refresher->fails = true;
    service.replaceLabels({internal.id}, meeting.id);
    EXPECT_EQ(assigned(meeting.id), std::set<UUID>{internal.id});
    EXPECT_EQ(refresher->calls, 1);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, platform::LogLevel::error);
    EXPECT_EQ(records[0].subsystem, "com.tolvane.core");
    EXPECT_EQ(records[0].category, "MeetingClassification");
    EXPECT_EQ(records[0].message,
              "Classification committed but artifact refresh failed for " + meeting.id.uuidString() + ": <private>");
}

TEST_F(MeetingClassificationServiceTests, ClassificationListsArchivedEntriesInOrder) {
    auto first = makeLabel("zeta");
    first.sortOrder = -1;
    labels.save(first);
    const auto meeting = insertTranscription(Transcription::SourceType::meeting, oldType.id,
                                             {client.id, internal.id, oldLabel.id, first.id});
    const auto classification = service.classification(meeting.id);
    ASSERT_TRUE(classification.meetingType);
    EXPECT_EQ(classification.meetingType->id, oldType.id);
    std::vector<std::string> names;
    for (const auto& label : classification.labels) names.push_back(label.name);
    EXPECT_EQ(names, (std::vector<std::string>{"zeta", "client", "Internal", "Old"}));

    // A type id that names no row any more gives no type.
    const auto orphan = insertTranscription();
    const UUID gone;
    queue->inDatabase([&](Database& db) {
        db.execute("PRAGMA foreign_keys = OFF");
        db.execute("UPDATE transcriptions SET meetingTypeId = ? WHERE id = ?", {gone, orphan.id});
        db.execute("PRAGMA foreign_keys = ON");
    });
    const auto orphaned = service.classification(orphan.id);
    EXPECT_FALSE(orphaned.meetingType);
    EXPECT_TRUE(orphaned.labels.empty());
}

}  // namespace
}  // namespace tolvane
