#include "core/crash/CrashReportStore.hpp"
#include "base/UUID.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace fs = std::filesystem;
using tolvane::CrashReportStore;

namespace {

class CrashReportStoreTest : public ::testing::Test {
protected:
    tolvane::testing::TempState state;
    fs::path support = state.stateDir() / "support";
    fs::path root = support / "CrashReports";
    fs::path legacy = support / "crash_report.txt";
    CrashReportStore store{root, legacy};
    std::vector<int> heldLocks;

    void SetUp() override { fs::create_directories(root); }
    void TearDown() override {
        for (const int fd : heldLocks) {
            ::close(fd);
        }
    }

    // A slot folder of an earlier process, modified `seconds` after 1970.
    // A live owner keeps its owner lock locked (through its own descriptor).
    std::string makeSlot(std::int64_t seconds, bool ownerAlive = false, const std::string& report = {}) {
        const std::string name = tolvane::UUID().lowercasedString();
        const fs::path folder = root / name;
        fs::create_directory(folder);
        const int fd = ::open((folder / "owner.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (ownerAlive) {
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            heldLocks.push_back(fd);
        } else {
            ::close(fd);
        }
        if (!report.empty()) {
            std::ofstream(folder / "report.txt") << report;
        }
        setModified(folder, seconds);
        return name;
    }

    static void setModified(const fs::path& path, std::int64_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    std::set<std::string> slotNames() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root)) {
            if (tolvane::UUID::fromString(entry.path().filename().string()) && entry.is_directory()) {
                names.insert(entry.path().filename().string());
            }
        }
        return names;
    }

    static std::vector<std::string> leaseNames(const std::vector<CrashReportStore::LeasePtr>& leases) {
        std::vector<std::string> names;
        for (const auto& lease : leases) {
            names.push_back(lease->name());
        }
        return names;
    }
};

std::string readStoredText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(CrashReportStoreTest, ReserveCreatesAnOwnedSlotThatItsOwnClaimPassSkips) {
    const auto lease = store.reserve();
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->reportURL(), root / lease->name() / "report.txt");
    EXPECT_EQ(tolvane::UUID::fromString(lease->name())->lowercasedString(), lease->name());
    struct stat info {};
    ASSERT_EQ(::stat((root / lease->name()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    ASSERT_EQ(::stat((root / ".queue.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    std::ofstream(lease->reportURL()) << "crash_type: signal\n";
    EXPECT_TRUE(store.claimPendingReports().empty()) << "the owner's lock is held";
    EXPECT_EQ(slotNames(), std::set<std::string>{lease->name()});
}

TEST_F(CrashReportStoreTest, ClaimPassRemovesEmptyOrphansAndKeepsReportsOldestFirst) {
    const auto live = makeSlot(100, /*ownerAlive=*/true, "live");
    const auto empty = makeSlot(200);
    const auto newer = makeSlot(400, false, "newer");
    const auto older = makeSlot(300, false, "older");
    // Same second: name order.
    const auto tieA = makeSlot(500, false, "a");
    const auto tieB = makeSlot(500, false, "b");
    const auto [first, second] = std::minmax(tieA, tieB);

    auto leases = store.claimPendingReports();
    EXPECT_EQ(leaseNames(leases), (std::vector<std::string>{older, newer, first, second}));
    EXPECT_EQ(slotNames(), (std::set<std::string>{live, older, newer, tieA, tieB}));

    // Claimed slots are owned until released: a second pass gets nothing.
    EXPECT_TRUE(store.claimPendingReports().empty());
    ASSERT_TRUE(store.discard(*leases[0]));
    EXPECT_FALSE(fs::exists(root / older));
    leases.clear();
    EXPECT_EQ(store.claimPendingReports().size(), 3U);
}

TEST_F(CrashReportStoreTest, EvictionMakesRoomForANewSlot) {
    struct Case {
        const char* label;
        int slots;
        int aliveFromIndex;  // slots at and after this index have live owners
        bool expectLease;
        int expectedRemovedOldest;
    };
    const Case cases[] = {
        {"sixteen live owners", 16, 0, false, 0},
        {"only the oldest orphaned", 16, 1, true, 1},
        {"twenty orphaned", 20, 20, true, 5},
        {"fifteen orphaned", 15, 15, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root);
        fs::create_directories(root);
        for (const int fd : heldLocks) {
            ::close(fd);
        }
        heldLocks.clear();
        std::vector<std::string> names;
        for (int i = 0; i < c.slots; ++i) {
            names.push_back(makeSlot(1000 + i, i >= c.aliveFromIndex));
        }
        const auto lease = store.reserve();
        EXPECT_EQ(static_cast<bool>(lease), c.expectLease);
        std::set<std::string> expected(names.begin() + c.expectedRemovedOldest, names.end());
        if (lease) {
            expected.insert(lease->name());
        }
        EXPECT_EQ(slotNames(), expected);
    }
}

TEST_F(CrashReportStoreTest, ForeignNamesAreNeverSlotsAndAFullRootIsUnreadable) {
    std::ofstream(root / "notes.txt") << "x";
    fs::create_directory(root / "not-a-uuid");
    const auto target = makeSlot(10, false, "report");
    fs::create_directory_symlink(root / target, root / tolvane::UUID().lowercasedString());
    auto leases = store.claimPendingReports();
    EXPECT_EQ(leaseNames(leases), std::vector<std::string>{target});
    leases.clear();

    // 65 names of any kind: nothing is reserved, claimed or adopted.
    for (int i = 0; std::distance(fs::directory_iterator(root), fs::directory_iterator()) < 65; ++i) {
        std::ofstream(root / ("filler-" + std::to_string(i))) << "";
    }
    std::ofstream(legacy) << "crash_type: signal\n";
    EXPECT_FALSE(store.reserve());
    EXPECT_TRUE(store.claimPendingReports().empty());
    EXPECT_TRUE(fs::exists(legacy));
}

TEST_F(CrashReportStoreTest, SlotsWithUnexpectedContentAreNeverRemoved) {
    const auto crowded = makeSlot(10, false, "report");
    std::ofstream(root / crowded / "extra") << "x";
    const auto linked = makeSlot(20);
    std::ofstream(support / "elsewhere.txt") << "crash_type: signal\n";
    fs::create_symlink(support / "elsewhere.txt", root / linked / "report.txt");
    setModified(root / crowded, 10);
    setModified(root / linked, 20);

    auto leases = store.claimPendingReports();
    ASSERT_EQ(leaseNames(leases), (std::vector<std::string>{crowded, linked}));
    EXPECT_FALSE(store.discard(*leases[0]));
    EXPECT_FALSE(store.discard(*leases[1]));
    EXPECT_FALSE(CrashReportStore::readReport(leases[1]->reportURL()));
    EXPECT_TRUE(fs::exists(root / crowded / "extra"));
    EXPECT_TRUE(fs::exists(support / "elsewhere.txt"));
    EXPECT_EQ(slotNames(), (std::set<std::string>{crowded, linked}));
}

TEST_F(CrashReportStoreTest, LegacyReportIsAdoptedAsTheLastLease) {
    makeSlot(10, false, "slot report");
    std::ofstream(legacy) << "legacy report";
    const auto leases = store.claimPendingReports();
    ASSERT_EQ(leases.size(), 2U);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(readStoredText(leases.back()->reportURL()), "legacy report");
}

TEST_F(CrashReportStoreTest, LegacySymlinkIsLeftAlone) {
    std::ofstream(support / "target.txt") << "crash_type: signal\n";
    fs::create_symlink(support / "target.txt", legacy);
    makeSlot(10, false, "report");
    EXPECT_EQ(store.claimPendingReports().size(), 1U);
    EXPECT_TRUE(fs::is_symlink(legacy));
}

TEST_F(CrashReportStoreTest, MissingParentFolderFailsEverythingAndCreatesNothing) {
    const fs::path missing = state.root() / "absent" / "CrashReports";
    const CrashReportStore orphan(missing, state.root() / "absent" / "crash_report.txt");
    EXPECT_FALSE(orphan.reserve());
    EXPECT_TRUE(orphan.claimPendingReports().empty());
    EXPECT_FALSE(fs::exists(state.root() / "absent"));
}

TEST_F(CrashReportStoreTest, BusyQueueLockFailsAtOnce) {
    makeSlot(10, false, "report");
    auto claimed = store.claimPendingReports();
    ASSERT_EQ(claimed.size(), 1U);

    // Another open file description holds the queue lock, as another process would.
    const int fd = ::open((root / ".queue.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(store.reserve());
    EXPECT_TRUE(store.claimPendingReports().empty());
    EXPECT_FALSE(store.discard(*claimed[0]));
    ::close(fd);
    EXPECT_TRUE(store.discard(*claimed[0]));
}

TEST_F(CrashReportStoreTest, ReadReportAcceptsOneTo32768Bytes) {
    struct Case {
        std::size_t size;
        bool readable;
    };
    for (const auto& c : {Case{0, false}, Case{1, true}, Case{32768, true}, Case{32769, false}}) {
        const fs::path file = support / ("report-" + std::to_string(c.size));
        std::ofstream(file) << std::string(c.size, 'x');
        const auto data = CrashReportStore::readReport(file);
        EXPECT_EQ(static_cast<bool>(data), c.readable) << c.size;
        if (data) {
            EXPECT_EQ(data->size(), c.size);
        }
    }
    EXPECT_FALSE(CrashReportStore::readReport(support / "missing"));
    EXPECT_FALSE(CrashReportStore::readReport(support));
}
