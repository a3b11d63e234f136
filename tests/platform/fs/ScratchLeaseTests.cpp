// Scratch leases: a lease held by a live process is left alone, one left by a
// dead process is cleaned up with what it owns, and a run's scratch folder
// is its own while it lasts.

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/ScratchLease.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using platform::ScratchLease;
using platform::ScratchRun;
using tolvane::testing::TempState;

TEST(ScratchLease, OnlyALeaseWhoseHolderIsGoneIsCleanedUp) {
    TempState state;
    const fs::path folder = state.root() / "scratch";
    fs::create_directories(folder);

    // A live holder (here, in this process) keeps its lease and its files.
    std::optional<ScratchLease> live;
    live.emplace(folder, "run-live");
    fs::create_directories(live->ownedPath());
    std::ofstream(live->ownedPath() / "converted.wav") << "audio";
    EXPECT_THROW(ScratchLease(folder, "run-live"), platform::LockFileError);

    // A holder that died: a child process takes a lease and is killed.
    const pid_t child = ::fork();
    if (child == 0) {
        ScratchLease lease(folder, "run-dead");
        fs::create_directories(lease.ownedPath());
        std::ofstream(lease.ownedPath() / "stream.raw") << "samples";
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(folder / "run-dead" / "stream.raw"));

    std::ofstream(folder / "other.lease");  // another kind of lease: not swept by prefix
    int cleanUps = 0;
    EXPECT_FALSE(ScratchLease::claimIfAbandoned(folder, "run-live", [&] { ++cleanUps; }));
    EXPECT_FALSE(ScratchLease::claimIfAbandoned(folder, "run-never", [&] { ++cleanUps; }));
    EXPECT_EQ(cleanUps, 0);
    EXPECT_FALSE(fs::exists(folder / "run-never.lease")) << "looking makes no lease file";
    EXPECT_EQ(ScratchLease::sweepAbandoned(folder, "run-"), std::vector<std::string>{"run-dead"});
    EXPECT_FALSE(fs::exists(folder / "run-dead"));
    EXPECT_FALSE(fs::exists(folder / "run-dead.lease"));
    EXPECT_TRUE(fs::exists(folder / "run-live" / "converted.wav"));
    EXPECT_TRUE(fs::exists(folder / "other.lease"));

    // Ending a lease removes what it owns and its file.
    live.reset();
    EXPECT_FALSE(fs::exists(folder / "run-live"));
    EXPECT_FALSE(fs::exists(folder / "run-live.lease"));
}

TEST(ScratchRun, TheRunsScratchFolderIsItsOwnAndGoesWithIt) {
    TempState state;
    const fs::path shared = platform::sharedScratchFolder();
    fs::create_directories(shared / "run-gone");
    std::ofstream(shared / "run-gone.lease");
    std::ofstream(shared / "run-gone" / "x.wav") << "left by a killed run";
    fs::path folder;
    {
        const ScratchRun run;
        folder = run.folder();
        EXPECT_EQ(folder.parent_path(), shared);
        EXPECT_EQ(platform::scratchFolder(), folder);
        EXPECT_EQ(platform::scratchRunFolder(), folder);
        EXPECT_EQ(platform::sharedScratchFolder(), shared);
        EXPECT_FALSE(fs::exists(shared / "run-gone")) << "swept when the run started";
        std::ofstream(platform::scratchFolder() / "y.wav") << "the run's own";
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(platform::scratchFolder(), shared);
    EXPECT_TRUE(fs::is_empty(shared));
}

}  // namespace
