#include "core/transcription/TranscriptionDeletionCoordinator.hpp"

#include "core/foundation/AppNotifications.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/meetings/MeetingMediaMutationLease.hpp"
#include "core/meetings/MeetingSplitChildProcessingLease.hpp"
#include "core/sharing/ShareCredentialStore.hpp"
#include "core/sharing/SharePublicationRepository.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/TranscriptionAssetCleanup.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "tests/core/store/StoreTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using SourceType = Transcription::SourceType;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

class MemoryKeys final : public KeyValueStore {
public:
    std::optional<std::string> getString(std::string_view key) override {
        const auto it = items.find(std::string(key));
        return it == items.end() ? std::nullopt : std::optional(it->second);
    }
    void setString(std::string_view value, std::string_view key) override { items[std::string(key)] = value; }
    void remove(std::string_view key) override {
        if (failRemovals) throw GenericError("KeyStoreError", "failed", "The key store refused access.");
        items.erase(std::string(key));
    }
    std::map<std::string, std::string> items;
    bool failRemovals = false;
};

class CountingNotifier final : public DistributedNotifying {
public:
    void postNotification(std::string_view name, bool) override {
        if (name == AppNotifications::tolvaneShareStopQueued) ++count;
    }
    std::atomic<int> count = 0;
};

class TranscriptionDeletionCoordinatorTests : public ::testing::Test {
protected:
    void SetUp() override { previous = DistributedNotificationCenter::setBackend(notifier); }
    void TearDown() override { DistributedNotificationCenter::setBackend(previous); }

    testing::TempState state;
    std::shared_ptr<CountingNotifier> notifier = std::make_shared<CountingNotifier>();
    std::shared_ptr<DistributedNotifying> previous;
    fs::path recordings = AppPaths::meetingRecordingsDir();
    DatabaseManager manager{tolvane::testing::migratedLibraryAt(AppPaths::databasePath())};
    TranscriptionRepository repository{manager.dbQueue()};  // posts through the distributed centre
    SharePublicationRepository shares{manager.dbQueue()};
    std::shared_ptr<MemoryKeys> keys = std::make_shared<MemoryKeys>();
    ShareCredentialStore credentials{keys};

    Transcription saved(SourceType type, std::optional<fs::path> filePath) {
        Transcription t;
        t.fileName = "recording";
        t.sourceType = type;
        t.status = Transcription::TranscriptionStatus::completed;
        if (filePath) t.filePath = filePath->string();
        repository.save(t);
        return t;
    }

    SharePublication share(const UUID& transcriptionId) {
        SharePublication p;
        p.remoteShareId = "remote-" + p.id.uuidString();
        p.locator = "loc-" + p.id.uuidString();
        p.locatorCommitment = "commit-" + p.id.uuidString();
        p.ownerId = "owner";
        p.transcriptionId = transcriptionId;
        ShareOutboxOperation create;
        create.sharePublicationId = p.id;
        create.idempotencyKey = "k";
        create.requestBody = {'{', '}'};
        shares.createPublication(p, create);
        credentials.saveContentKey(ShareContentKey::generate(), p.remoteShareId);
        return p;
    }

    bool hasTerminalDelete(const UUID& shareId) {
        for (const auto& op : shares.fetchPendingOperations(shareId)) {
            if (op.kind == ShareOutboxOperation::Kind::deleteShare) return true;
        }
        return false;
    }
};

TEST_F(TranscriptionDeletionCoordinatorTests, SharedFileTranscriptionStopsSharesAndKeepsTheUsersFile) {
    const auto source = state.root() / "Documents" / "talk.wav";
    touch(source);
    const auto t = saved(SourceType::file, source);
    const auto first = share(t.id);
    const auto second = share(t.id);

    EXPECT_TRUE(TranscriptionDeletionCoordinator::remove(t, repository, credentials));
    EXPECT_FALSE(repository.fetch(t.id));
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(keys->items.empty()) << "both content keys removed";
    for (const auto& p : {first, second}) {
        EXPECT_TRUE(shares.fetch(p.id)->isDetached);
        EXPECT_TRUE(hasTerminalDelete(p.id));
    }
    EXPECT_EQ(notifier->count, 1);
    EXPECT_FALSE(fs::exists(recordings / ".meeting-media-mutation.lock")) << "no lease for a file transcription";
}

TEST_F(TranscriptionDeletionCoordinatorTests, PodcastAudioIsRemovedBeforeTheRow) {
    const auto audio = fs::path(AppPaths::appSupportDir()) / "youtube-downloads" / "episode.mp3";
    touch(audio);
    const auto t = saved(SourceType::podcast, audio);
    bool rowPresentDuringRemoval = false;
    EXPECT_TRUE(TranscriptionDeletionCoordinator::remove(t, repository, credentials, [&](const Transcription& row) {
        rowPresentDuringRemoval = repository.fetch(row.id).has_value();
        TranscriptionAssetCleanup::removeOwnedAssetsUnlocked(row);
    }));
    EXPECT_TRUE(rowPresentDuringRemoval);
    EXPECT_FALSE(fs::exists(audio));
    EXPECT_EQ(notifier->count, 0) << "no share was stopped";
}

TEST_F(TranscriptionDeletionCoordinatorTests, LockedMeetingFolderStopsTheDeletionAfterTheShares) {
    const auto folder = recordings / "session";
    touch(folder / "meeting-playback.m4a");
    touch(folder / "meeting-recording-metadata.json");
    touch(folder / "recording.lock");
    const auto t = saved(SourceType::meeting, folder / "meeting-playback.m4a");
    const auto p = share(t.id);
    EXPECT_THROW(TranscriptionDeletionCoordinator::remove(t, repository, credentials), TranscriptionAssetCleanupError);
    EXPECT_TRUE(repository.fetch(t.id));
    EXPECT_TRUE(fs::exists(folder / "meeting-playback.m4a"));
    EXPECT_TRUE(shares.fetch(p.id)->isDetached);
    EXPECT_TRUE(keys->items.empty());
    // Both leases were released: the recordings folder can be taken again.
    EXPECT_NO_THROW((void)MeetingMediaMutationLease::acquire({recordings}));
}

TEST_F(TranscriptionDeletionCoordinatorTests, HeldLeasesFailTheDeletionBeforeAnythingChanges) {
    const auto folder = recordings / "child";
    touch(folder / "meeting-playback.m4a");
    touch(folder / "meeting-recording-metadata.json");
    auto t = saved(SourceType::meeting, folder / "meeting-playback.m4a");
    t.splitProvenance = NestedRecordJSON{R"({"operationId":"x"})"};
    repository.save(t);
    const auto p = share(t.id);

    {
        auto childLease = MeetingSplitChildProcessingLease::acquire(t.id, recordings);
        EXPECT_THROW(TranscriptionDeletionCoordinator::remove(t, repository, credentials),
                     MeetingSplitChildProcessingLease::AcquisitionError);
    }
    {
        auto mediaLease = MeetingMediaMutationLease::acquire({recordings});
        EXPECT_THROW(TranscriptionDeletionCoordinator::remove(t, repository, credentials),
                     MeetingMediaMutationLease::AcquisitionError);
    }
    EXPECT_FALSE(shares.fetch(p.id)->isDetached);
    EXPECT_EQ(keys->items.size(), 1u);
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_TRUE(repository.fetch(t.id));

    EXPECT_TRUE(TranscriptionDeletionCoordinator::remove(t, repository, credentials));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(TranscriptionDeletionCoordinatorTests, FailuresOfLaterStepsKeepTheRow) {
    const auto t = saved(SourceType::file, std::nullopt);
    share(t.id);
    keys->failRemovals = true;
    EXPECT_THROW(TranscriptionDeletionCoordinator::remove(t, repository, credentials), GenericError);
    EXPECT_TRUE(repository.fetch(t.id));
    keys->failRemovals = false;

    bool defaultRan = false;
    EXPECT_THROW(TranscriptionDeletionCoordinator::remove(t, repository, credentials,
                                                          [&](const Transcription&) {
                                                              defaultRan = true;
                                                              throw GenericError("E", "e", "step failed");
                                                          }),
                 GenericError);
    EXPECT_TRUE(defaultRan);
    EXPECT_TRUE(repository.fetch(t.id));

    repository.remove(t.id);
    EXPECT_FALSE(TranscriptionDeletionCoordinator::remove(t, repository, credentials))
        << "a row deleted elsewhere is no error";
}

}  // namespace
}  // namespace tolvane
