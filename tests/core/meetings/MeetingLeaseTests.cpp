#include "core/meetings/MeetingMediaMutationLease.hpp"
#include "core/meetings/MeetingSplitChildFolderClaim.hpp"
#include "core/meetings/MeetingSplitChildProcessingLease.hpp"
#include "core/meetings/MeetingSplitOperationLease.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/LockHolder.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using MediaError = MeetingMediaMutationLease::AcquisitionError;

template <typename E, typename F>
typename E::Case caseOf(F&& body) {
    try {
        body();
    } catch (const E& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no error";
    return {};
}

class MeetingLeaseTests : public ::testing::Test {
protected:
    testing::TempState state;
    fs::path root = state.root() / "recordings";
};

TEST_F(MeetingLeaseTests, MediaLeaseExcludesEverySpellingOfARootUntilReleased) {
    auto lease = MeetingMediaMutationLease::acquire({root / "a" / ".." , root});
    EXPECT_TRUE(fs::is_directory(root)) << "a missing root is created";
    struct stat status {};
    ASSERT_EQ(::stat((root / ".meeting-media-mutation.lock").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    fs::create_directory_symlink(root, state.root() / "link");
    try {
        (void)MeetingMediaMutationLease::acquire({state.root() / "link"});
        FAIL() << "acquired a held root";
    } catch (const MediaError& error) {
        EXPECT_EQ(error.errorCase(), MediaError::Case::busy);
        EXPECT_EQ(error.description(), "Meeting media at " + root.string() +
                                           " is being used by another operation. Let that operation finish or stop "
                                           "it before trying again.");
    }
    lease->release();
    lease->release();
    EXPECT_NO_THROW((void)MeetingMediaMutationLease::acquire({root}));
    EXPECT_NO_THROW(MeetingMediaMutationLease::acquire({})->release());
}

TEST_F(MeetingLeaseTests, MediaLeaseDropsEarlierLocksWhenALaterRootIsBusy) {
    const auto first = state.root() / "a-root";
    const auto second = state.root() / "b-root";
    auto holder = MeetingMediaMutationLease::acquire({second});
    EXPECT_EQ(caseOf<MediaError>([&] { (void)MeetingMediaMutationLease::acquire({second, first}); }),
              MediaError::Case::busy);
    EXPECT_NO_THROW((void)MeetingMediaMutationLease::acquire({first})) << "the first root was released";
}

TEST_F(MeetingLeaseTests, MediaLeaseRefusesUntrustworthyLockFiles) {
    fs::create_directories(root);
    fs::create_symlink(state.root() / "elsewhere", root / ".meeting-media-mutation.lock");
    try {
        (void)MeetingMediaMutationLease::acquire({root});
        ADD_FAILURE() << "locked through a symlink";
    } catch (const MediaError& error) {
        EXPECT_EQ(error.errorCase(), MediaError::Case::ioFailure);
        EXPECT_EQ(error.code(), ELOOP);
        EXPECT_EQ(error.description(), "Could not lock meeting media at " + root.string() + " (errno " +
                                           std::to_string(ELOOP) + ").");
    }
    EXPECT_FALSE(fs::exists(state.root() / "elsewhere")) << "the link's target is not created";

    const auto folderRoot = state.root() / "folder";
    fs::create_directories(folderRoot / ".meeting-media-mutation.lock");
    EXPECT_EQ(caseOf<MediaError>([&] { (void)MeetingMediaMutationLease::acquire({folderRoot}); }),
              MediaError::Case::unexpectedLockFileType);

    const auto fifoRoot = state.root() / "fifo";
    fs::create_directories(fifoRoot);
    ASSERT_EQ(::mkfifo((fifoRoot / ".meeting-media-mutation.lock").c_str(), 0600), 0);
    // O_RDWR opens a FIFO without blocking on Linux.
    EXPECT_EQ(caseOf<MediaError>([&] { (void)MeetingMediaMutationLease::acquire({fifoRoot}); }),
              MediaError::Case::unexpectedLockFileType);
}

TEST_F(MeetingLeaseTests, MediaLeaseHeldByAnotherProcess) {
    fs::create_directories(root);
    const auto lockFile = root / ".meeting-media-mutation.lock";
    platform::ChildProcess holder(testing::lockHolderProcess(lockFile));
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            try {
                (void)MeetingMediaMutationLease::acquire({root});
                return false;
            } catch (const MediaError& error) {
                return error.errorCase() == MediaError::Case::busy;
            }
        },
        std::chrono::seconds(10)));
    holder.terminate();
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            try {
                (void)MeetingMediaMutationLease::acquire({root});
                return true;
            } catch (const MediaError&) {
                return false;
            }
        },
        std::chrono::seconds(10)));
}

TEST_F(MeetingLeaseTests, SplitChildLeaseContendsThroughSymlinkedRoots) {
    fs::create_directories(root);
    fs::create_directory_symlink(root, state.root() / "link");
    const UUID child;
    auto lease = MeetingSplitChildProcessingLease::acquire(child, state.root() / "link");
    EXPECT_TRUE(fs::exists(root / ".meeting-split-child-processing-locks" / (child.lowercasedString() + ".lock")));
    try {
        (void)MeetingSplitChildProcessingLease::acquire(child, root);
        FAIL() << "acquired a held child";
    } catch (const MeetingSplitChildProcessingLease::AcquisitionError& error) {
        EXPECT_EQ(error.description(),
                  "This split recording is still being processed. Try deleting it again after processing finishes.");
    }
    EXPECT_NO_THROW((void)MeetingSplitChildProcessingLease::acquire(UUID(), root)) << "other children are free";
    lease.reset();
    EXPECT_NO_THROW((void)MeetingSplitChildProcessingLease::acquire(child, root));
}

TEST_F(MeetingLeaseTests, SplitOperationLeaseByKey) {
    using OperationError = MeetingSplitOperationLease::AcquisitionError;
    EXPECT_FALSE(MeetingSplitOperationLease::isActivelyOwned("Key", root));
    EXPECT_TRUE(fs::exists(MeetingSplitOperationLease::lockFileURL("Key", root)));
    EXPECT_NE(MeetingSplitOperationLease::lockFileURL("Key", root), MeetingSplitOperationLease::lockFileURL("key", root));
    EXPECT_EQ(MeetingSplitOperationLease::lockFileURL("Key", root).filename().string().size(), 64u + 5u);

    auto lease = MeetingSplitOperationLease::acquire("Key", root);
    EXPECT_TRUE(MeetingSplitOperationLease::isActivelyOwned("Key", root));
    try {
        (void)MeetingSplitOperationLease::acquire("Key", root);
        FAIL();
    } catch (const OperationError& error) {
        EXPECT_EQ(error.description(),
                  "Split operation 'Key' is already being processed by another caller. Try again in a moment.");
    }
    lease->release();
    lease->release();
    EXPECT_FALSE(MeetingSplitOperationLease::isActivelyOwned("Key", root));
}

TEST_F(MeetingLeaseTests, ClaimingAChildFolder) {
    namespace Claim = MeetingSplitChildFolderClaim;
    fs::create_directories(root);
    const UUID operation, child;
    const auto folder = root / child.uuidString();
    EXPECT_EQ(Claim::claim(operation, child, folder), folder);
    EXPECT_EQ(Claim::ownMarker(folder), (MeetingSplitChildFolderMarker{operation, child}));
    std::ofstream(folder / "meeting-playback.m4a") << "audio";

    // Retrying the same claim replaces its own leftover.
    EXPECT_EQ(Claim::claim(operation, child, folder), folder);
    EXPECT_FALSE(fs::exists(folder / "meeting-playback.m4a"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << "no scratch left";

    // Anything the claim cannot prove to be its own is refused untouched.
    const auto otherChild = root / "other-child";
    Claim::claim(operation, UUID(), otherChild);
    const auto emptyFolder = root / "empty";
    fs::create_directory(emptyFolder);
    const auto plainFile = root / "file";
    std::ofstream(plainFile) << "x";
    const auto link = root / "link";
    fs::create_directory_symlink(folder, link);
    const auto badMarker = root / "bad-marker";
    fs::create_directory(badMarker);
    std::ofstream(badMarker / ".meeting-split-child-marker.json") << "{not json";
    for (const auto& target : {otherChild, emptyFolder, plainFile, link, badMarker}) {
        try {
            Claim::claim(operation, child, target);
            ADD_FAILURE() << target;
        } catch (const MeetingSplitChildFolderClaimError& error) {
            EXPECT_EQ(error.description(), "Unexpected existing content at " + target.string() +
                                               "; refusing to touch it.");
        }
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(plainFile));
    EXPECT_FALSE(Claim::ownMarker(badMarker));
    EXPECT_FALSE(Claim::ownMarker(link));

    EXPECT_EQ(caseOf<MeetingSplitChildFolderClaimError>([&] { Claim::claim(operation, child, root / "no" / "x"); }),
              MeetingSplitChildFolderClaimError::Case::unexpectedExistingContent);
}

}  // namespace
}  // namespace tolvane
