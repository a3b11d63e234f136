#include "core/meetings/MeetingRecordingLockFileStore.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <unistd.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

MeetingRecordingLockFile sampleLock(pid_t pid) {
    MeetingRecordingLockFile lock;
    lock.sessionId = UUID();
    lock.startedAt = *Date::fromISO8601("2025-03-14T09:26:53Z");
    lock.pid = pid;
    lock.displayName = "Meeting";
    return lock;
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class FakeChecker final : public ProcessAliveChecking {
public:
    explicit FakeChecker(std::set<pid_t> alive) : alive_(std::move(alive)) {}
    bool isAlive(pid_t pid) const override { return alive_.contains(pid); }

private:
    std::set<pid_t> alive_;
};

TEST(MeetingRecordingLockFileTests, EncodesOnlyPresentKeysWithWholeSeconds) {
    auto lock = sampleLock(42);
    lock.startedAt = Date::fromMillisecondsSince1970(lock.startedAt.millisecondsSince1970() + 750);
    const auto object = nlohmann::json::parse(lock.encoded());
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"displayName", "pid", "schemaVersion", "sessionId", "startedAt",
                                              "state"}));
    EXPECT_EQ(object.at("startedAt"), "2025-03-14T09:26:53Z");
    EXPECT_EQ(MeetingRecordingLockFile::decode(lock.encoded())->startedAt, sampleLock(42).startedAt);
}

TEST(MeetingRecordingLockFileTests, DecodingRules) {
    const std::string base = R"("schemaVersion":2,"sessionId":"6F1B3A52-2C55-4C8B-8E54-2D0B4D7E1A11",)"
                             R"("startedAt":"2025-03-14T09:26:53Z","pid":7,"displayName":"M")";
    const auto decode = [&](const std::string& extra) { return MeetingRecordingLockFile::decode("{" + base + extra + "}"); };

    EXPECT_EQ(decode("")->state, MeetingRecordingLockState::recording);
    EXPECT_FALSE(decode("")->speechEngineWasCaptured);
    EXPECT_FALSE(decode(R"(,"state":"paused")"));
    EXPECT_FALSE(decode(R"(,"finalizationLeaseId":"nope")"));
    EXPECT_FALSE(decode(R"(,"speechEngine":{"engine":"unknown"})"));
    EXPECT_FALSE(MeetingRecordingLockFile::decode("not json"));
    EXPECT_FALSE(MeetingRecordingLockFile::decode(R"({"schemaVersion":2})"));

    const auto lenient = decode(R"(,"calendarEventSnapshot":[1],"meetingTypeId":"bad","notes":"  keep  ",)"
                                R"("titleOverride":"  Weekly sync \n","audioRetentionStartedAt":"2025-03-14T09:26:53.5Z")");
    ASSERT_TRUE(lenient);
    EXPECT_FALSE(lenient->calendarEventSnapshot);
    EXPECT_FALSE(lenient->meetingTypeId);
    EXPECT_FALSE(lenient->audioRetentionStartedAt);
    EXPECT_EQ(lenient->notes, "  keep  ");
    EXPECT_EQ(lenient->titleOverride, "Weekly sync");
    EXPECT_FALSE(decode(R"(,"titleOverride":"   ")")->titleOverride);

    // A schema-1 record never counts as having captured its engine, and drops it when written again.
    auto old = MeetingRecordingLockFile::decode(R"({"schemaVersion":1,"sessionId":"6F1B3A52-2C55-4C8B-8E54-2D0B4D7E1A11",)"
                                                R"("startedAt":"2025-03-14T09:26:53Z","pid":7,"displayName":"M",)"
                                                R"("speechEngine":{"engine":"whisper"}})");
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->speechEngineWasCaptured);
    const auto rewritten = nlohmann::json::parse(old->encoded());
    EXPECT_FALSE(rewritten.contains("speechEngine"));
    EXPECT_EQ(rewritten.at("schemaVersion"), 1);

    auto owned = decode("")->withFinalizationOwner(4242, UUID());
    EXPECT_EQ(owned.state, MeetingRecordingLockState::awaitingTranscription);
    EXPECT_EQ(owned.pid, 4242);
}

TEST(MeetingRecordingLockFileTests, CalendarSnapshotTravelsWithISODates) {
    auto lock = sampleLock(7);
    CalendarEvent event;
    event.id = "E1";
    event.title = "Weekly";
    event.startTime = *Date::fromISO8601("2025-03-14T09:30:00Z");
    event.endTime = *Date::fromISO8601("2025-03-14T10:00:00Z");
    lock.calendarEventSnapshot = MeetingCalendarSnapshot::from(event, MeetingCalendarSnapshot::Confidence::confirmed,
                                                               *Date::fromISO8601("2025-03-14T09:26:53Z"));
    const std::string text = lock.encoded();
    const auto stored = nlohmann::json::parse(text)["calendarEventSnapshot"];
    EXPECT_EQ(stored["scheduledStartAt"], "2025-03-14T09:30:00Z");
    EXPECT_EQ(stored["attendees"], nlohmann::json::array());
    EXPECT_EQ(MeetingRecordingLockFile::decode(text), lock);

    // A snapshot that does not decode is dropped; the lock still reads.
    auto damaged = nlohmann::json::parse(text);
    damaged["calendarEventSnapshot"].erase("attendees");
    const auto read = MeetingRecordingLockFile::decode(damaged.dump());
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->calendarEventSnapshot);
}

TEST(MeetingRecordingLockFileTests, HeaderOfAnUnreadableFile) {
    using Header = MeetingRecordingLockFileHeader;
    EXPECT_EQ(Header::parse(R"({"schemaVersion":3.9,"pid":"123"})"), (Header{3, std::nullopt}));
    EXPECT_EQ(Header::parse(R"({"schemaVersion":3,"pid":true})"), (Header{3, 1}));
    EXPECT_EQ(Header::parse(R"({"pid":99999999999})"), (Header{std::nullopt, std::nullopt}));
    EXPECT_FALSE(Header::parse("[1,2]"));
}

class MeetingRecordingLockFileStoreTests : public ::testing::Test {
protected:
    testing::TempState state;
    fs::path root = state.root() / "meetings";
    fs::path folder = root / "session";
    pid_t self = ::getpid();
    std::shared_ptr<FakeChecker> checker = std::make_shared<FakeChecker>(std::set<pid_t>{::getpid(), 500});
    MeetingRecordingLockFileStore store{checker, ::getpid()};
};

TEST_F(MeetingRecordingLockFileStoreTests, ReadAnswersNoneForAbsentUnreadableAndNewerLocks) {
    EXPECT_FALSE(store.read(folder));
    writeText(folder / "recording.lock", "not json");
    EXPECT_FALSE(store.read(folder));
    auto newer = sampleLock(1);
    newer.schemaVersion = 3;
    store.write(newer, folder);
    EXPECT_FALSE(store.read(folder));

    store.write(sampleLock(1), folder);
    EXPECT_EQ(store.read(folder)->folderURL, folder);

    if (::geteuid() != 0) {
        fs::permissions(folder / "recording.lock", fs::perms::none);
        EXPECT_THROW((void)store.read(folder), platform::FileError);
        fs::permissions(folder / "recording.lock", fs::perms::owner_read | fs::perms::owner_write);
    }
    store.remove(folder);
    store.remove(folder);
    EXPECT_FALSE(fs::exists(folder / "recording.lock"));
}

TEST_F(MeetingRecordingLockFileStoreTests, LiveOwnership) {
    struct Case {
        std::string name;
        std::string fileText;
        bool expected;
    };
    const auto encoded = [](pid_t pid) { return sampleLock(pid).encoded(); };
    const std::vector<Case> cases = {
        {"own pid", encoded(self), true},
        {"other live pid", encoded(500), true},
        {"dead pid", encoded(501), false},
        {"pid 0", encoded(0), false},
        {"newer schema, live pid", R"({"schemaVersion":3,"pid":500})", true},
        {"schema 2 header, live pid", R"({"schemaVersion":2,"pid":500})", false},
    };
    for (const auto& c : cases) {
        writeText(folder / "recording.lock", c.fileText);
        EXPECT_EQ(store.hasLiveOwner(folder), c.expected) << c.name;
    }
    store.remove(folder);
    EXPECT_FALSE(store.hasLiveOwner(folder));
    EXPECT_TRUE(LiveProcessChecker().isAlive(self));
    EXPECT_FALSE(LiveProcessChecker().isAlive(0));
}

TEST_F(MeetingRecordingLockFileStoreTests, ClaimAndRelease) {
    EXPECT_THROW((void)store.claimFinalizationOwnership(root / "missing"), MeetingFinalizationOwnershipError);
    fs::create_directories(folder);
    EXPECT_THROW((void)store.claimFinalizationOwnership(folder), MeetingFinalizationOwnershipError);
    EXPECT_TRUE(fs::exists(folder / ".finalization-ownership.lock"));

    const auto recorded = sampleLock(501);  // a dead recorder
    store.write(recorded, folder);
    const auto lease = store.claimFinalizationOwnership(folder);
    const auto claimed = store.read(folder).value();
    EXPECT_EQ(claimed.pid, self);
    EXPECT_EQ(claimed.finalizationLeaseId, lease.id);
    EXPECT_EQ(claimed.state, MeetingRecordingLockState::awaitingTranscription);
    EXPECT_EQ(lease.previousLock, recorded.withFolderURL(folder));
    try {
        (void)store.claimFinalizationOwnership(folder);
        FAIL();
    } catch (const MeetingFinalizationOwnershipError& error) {
        EXPECT_EQ(error.errorCase(), MeetingFinalizationOwnershipError::Case::ownedByLiveProcess);
        EXPECT_EQ(error.pid(), self);
    }
    store.releaseFinalizationOwnership(lease);
    EXPECT_EQ(store.read(folder)->pid, 501);
}

TEST_F(MeetingRecordingLockFileStoreTests, FailedReleaseRelinquishesTheLeaseInThisProcess) {
    const auto moved = root / "moved";
    store.write(sampleLock(501), folder);
    const auto lease = store.claimFinalizationOwnership(folder);
    fs::rename(folder, moved);  // the mutex file can no longer be opened at the lease's folder
    EXPECT_THROW(store.releaseFinalizationOwnership(lease), platform::FileError);
    EXPECT_FALSE(fs::exists(folder)) << "release does not re-create the folder";
    fs::rename(moved, folder);

    EXPECT_FALSE(store.hasLiveOwner(folder));
    EXPECT_EQ(store.discoverOrphans(root).size(), 1u);
    const auto second = store.claimFinalizationOwnership(folder);
    EXPECT_EQ(second.previousLock.pid, 501) << "the record from before the first claim survives";
    store.releaseFinalizationOwnership(second);
    EXPECT_EQ(store.read(folder)->pid, 501);
}

TEST_F(MeetingRecordingLockFileStoreTests, UnreadableLockIsClaimedThroughAPlaceholder) {
    writeText(folder / "recording.lock", "garbage");
    const auto lease = store.claimFinalizationOwnership(folder);
    const auto written = store.read(folder).value();
    EXPECT_EQ(written.displayName, "session");
    EXPECT_TRUE(written.speechEngineWasCaptured);
    EXPECT_EQ(written.speechEngine.engine, SpeechEnginePreference::parakeet);
    EXPECT_EQ(lease.previousLock.pid, 0);

    writeText(folder / "recording.lock", R"({"schemaVersion":3,"pid":500})");
    EXPECT_THROW((void)store.claimFinalizationOwnership(folder), MeetingFinalizationOwnershipError);
}

TEST_F(MeetingRecordingLockFileStoreTests, ReconcileAndRestore) {
    int calls = 0;
    EXPECT_TRUE(store.reconcileIfUnowned(root / "missing", [&] { return ++calls > 0; }));
    store.write(sampleLock(500), folder);
    EXPECT_FALSE(store.reconcileIfUnowned(folder, [&] { return ++calls > 0; }));
    EXPECT_EQ(calls, 1);

    const MeetingFinalizationOwnershipLease lease{UUID(), folder, sampleLock(501)};
    MeetingRecordingLockFileStore::restoreMissingLockAfterFailedDiscard(lease, store);
    EXPECT_EQ(store.read(folder)->pid, 500) << "an existing lock is left alone";
    store.remove(folder);
    MeetingRecordingLockFileStore::restoreMissingLockAfterFailedDiscard(lease, store);
    EXPECT_EQ(store.read(folder)->pid, 501);
}

TEST_F(MeetingRecordingLockFileStoreTests, DiscoveryListsReadableLocksInStartOrder) {
    EXPECT_TRUE(store.discoverAnySessions(root).empty());
    auto early = sampleLock(501);
    early.startedAt = *Date::fromISO8601("2025-01-01T00:00:00Z");
    store.write(early, root / "z-early");
    store.write(sampleLock(500), root / "b-live");
    store.write(sampleLock(501), root / "a-dead");
    store.write(sampleLock(501), root / ".hidden");
    writeText(root / "c-unreadable" / "recording.lock", "x");
    writeText(root / "plain-file", "x");

    std::vector<std::string> names;
    for (const auto& lock : store.discoverAnySessions(root)) names.push_back(lock.folderURL->filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"z-early", "a-dead", "b-live"}));
    EXPECT_EQ(store.discoverActiveSessions(root).size(), 1u);
    EXPECT_EQ(store.discoverOrphans(root).size(), 2u);
}

}  // namespace
}  // namespace tolvane
