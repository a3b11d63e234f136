#include "platform/fs/LockFile.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using platform::LockFile;
using platform::LockFileError;
using tolvane::testing::TempState;

namespace {

// Runs `body` in a forked child and returns its exit status.
template <typename Body>
int inLockChild(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another process that holds the lock at `path` until release() or destruction.
class ForeignHolder {
public:
    explicit ForeignHolder(const fs::path& path) {
        int ready[2];
        int release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            LockFile lock(path);
            lock.lock();
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release[0], &byte, 1);  // returns once the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        releaseFd_ = release[1];
    }
    ~ForeignHolder() { release(); }

    void release() {
        if (pid_ <= 0) return;
        ::close(releaseFd_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
};

mode_t lockFileMode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace

TEST(LockFile, ExcludesAnotherProcessUntilReleased) {
    TempState state;
    const fs::path path = state.root() / "job.lock";
    auto childTries = [&] { return inLockChild([&] { return LockFile(path).tryLock() ? 1 : 0; }); };
    {
        LockFile lock(path);
        EXPECT_EQ(lockFileMode(path), 0600u);
        lock.lock();
        EXPECT_EQ(childTries(), 0);
        LockFile second(path);  // a second description in this process is excluded too
        EXPECT_FALSE(second.tryLock());
        lock.unlock();
        EXPECT_EQ(childTries(), 1);
        EXPECT_TRUE(lock.tryLock());
        EXPECT_EQ(childTries(), 0);
    }
    EXPECT_TRUE(fs::exists(path));  // lock files are never deleted
    EXPECT_EQ(childTries(), 1);
}

TEST(LockFile, BoundedWaitGivesUpWhileAnotherProcessHoldsTheLock) {
    TempState state;
    const fs::path path = state.root() / "prefs.json.lock";
    ForeignHolder holder(path);
    LockFile lock(path);
    try {
        lock.lock(std::chrono::milliseconds(50));
        FAIL() << "locked a held lock file";
    } catch (const LockFileError& error) {
        EXPECT_EQ(error.errorCase(), LockFileError::Case::timedOut);
        EXPECT_EQ(error.caseName(), "timedOut");
        EXPECT_EQ(error.description(),
                  "Gave up waiting for the lock \"" + path.string() + "\" after 50 ms: another process holds it.");
    }
    EXPECT_FALSE(lock.isLocked());
    EXPECT_THROW(lock.lock(std::chrono::milliseconds(0)), LockFileError);

    holder.release();
    lock.lock(std::chrono::seconds(30));
    EXPECT_TRUE(lock.isLocked());
}

TEST(LockFile, RefusesSymlinksAndItemsThatAreNotRegularFiles) {
    TempState state;
    const fs::path root = state.root();
    std::ofstream(root / "victim") << "keep";
    fs::create_symlink(root / "victim", root / "link.lock");
    fs::create_symlink(root / "would-be-created", root / "dangling.lock");
    fs::create_directories(root / "folder.lock");
    ASSERT_EQ(::mkfifo((root / "fifo.lock").c_str(), 0600), 0);

    struct Case {
        const char* name;
        LockFileError::Case expected;
        const char* words;
    };
    for (const Case& c : std::vector<Case>{
             {"link.lock", LockFileError::Case::symbolicLink, "it is a symbolic link"},
             {"dangling.lock", LockFileError::Case::symbolicLink, "it is a symbolic link"},
             {"folder.lock", LockFileError::Case::notRegularFile, "it is not a regular file"},
             {"fifo.lock", LockFileError::Case::notRegularFile, "it is not a regular file"},
         }) {
        try {
            LockFile lock(root / c.name);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const LockFileError& error) {
            EXPECT_EQ(error.errorCase(), c.expected) << c.name;
            EXPECT_EQ(error.description(),
                      "Could not use lock file \"" + (root / c.name).string() + "\": " + c.words + " (errno " +
                          std::to_string(error.code()) + ").");
        }
    }
    // The same checks hold for a lock file named inside an open folder.
    const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    try {
        LockFile lock(folder, "link.lock", root / "link.lock");
        ADD_FAILURE() << "the link was accepted";
    } catch (const LockFileError& error) {
        EXPECT_EQ(error.errorCase(), LockFileError::Case::symbolicLink);
    }
    EXPECT_TRUE(LockFile(folder, "fine.lock", root / "fine.lock").tryLock());
    ::close(folder);

    EXPECT_FALSE(fs::exists(root / "would-be-created"));
    std::ifstream victim(root / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");

    try {
        LockFile lock(root / "no-such-folder" / "x.lock");
        ADD_FAILURE() << "opened a lock file in a missing folder";
    } catch (const LockFileError& error) {
        EXPECT_EQ(error.errorCase(), LockFileError::Case::openFailed);
        EXPECT_EQ(error.code(), ENOENT);
    }
}
