#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using tolvane::testing::TempState;

namespace {

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) { return platform::readFile(path); }

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a forked child and returns its exit status.
template <typename Body>
int inChild(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ReplaceItem, ReplacesContentWithExactModeAndLeavesNoTemporaryFile) {
    TempState state;
    const fs::path file = state.root() / "doc.json";
    writeText(file, "old");
    const mode_t previous = ::umask(022);
    platform::replaceItem(file, std::string_view("new content"), {.mode = 0600});
    const std::vector<std::uint8_t> bytes{0, 1, 2, 255};
    platform::replaceItem(state.root() / "bytes.bin", bytes, {.mode = 0664});
    ::umask(previous);

    EXPECT_EQ(readText(file), "new content");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(readText(state.root() / "bytes.bin"), std::string("\0\1\2\xff", 4));
    EXPECT_EQ(modeOf(state.root() / "bytes.bin"), 0664u);
    EXPECT_EQ(namesIn(state.root()), (std::vector<std::string>{"bytes.bin", "cache", "config", "data", "doc.json",
                                                               "home", "state", "statehome", "tmp"}));
}

TEST(ReplaceItem, FailureLeavesNoTemporaryFileAndReportsThePath) {
    TempState state;
    const fs::path folder = state.root() / "box";
    fs::create_directories(folder / "target");  // a folder cannot be replaced by a file's content
    try {
        platform::replaceItem(folder / "target", std::string_view("data"));
        FAIL() << "expected a FileError";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.code(), EISDIR);
        EXPECT_EQ(error.caseName(), "EISDIR");
        EXPECT_NE(error.description().find((folder / "target").string()), std::string::npos);
    }
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"target"});

    EXPECT_THROW(platform::replaceItem(state.root() / "missing" / "f", std::string_view("x")), platform::FileError);
}

TEST(ReplaceItem, AFailedWriteLeavesTheTargetAsItWas) {
    TempState state;
    const fs::path folder = state.root() / "box";
    fs::create_directories(folder);
    writeText(folder / "doc", "precious");
    // A file size limit makes the write itself fail (EFBIG) half way.
    const int status = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            platform::replaceItem(folder / "doc", std::string(64 * 1024, 'x'));
            return 1;
        } catch (const platform::FileError& error) {
            return error.code() == EFBIG ? 0 : 2;
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readText(folder / "doc"), "precious");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"doc"});

    {
        platform::ReplacementFile unfinished(folder / "doc");
        unfinished.write(std::string_view("half"));
        EXPECT_TRUE(fs::exists(unfinished.temporaryPath()));
    }
    EXPECT_EQ(readText(folder / "doc"), "precious");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"doc"});
}

TEST(ReplaceItem, StreamedFileReplacesOnlyOnCommit) {
    TempState state;
    const fs::path target = state.root() / "model.bin";
    writeText(target, "old");
    platform::ReplacementFile file(target, {.mode = 0600});
    file.write(std::string_view("new "));
    file.write(std::vector<std::uint8_t>{'d', 'a', 't', 'a'});
    EXPECT_EQ(readText(target), "old");
    EXPECT_EQ(file.temporaryPath().parent_path(), state.root());
    file.commit();
    EXPECT_EQ(readText(target), "new data");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_FALSE(fs::exists(file.temporaryPath()));
}

TEST(ReplaceItem, MovesAnItemOverWhateverIsAtTheTarget) {
    TempState state;
    const fs::path root = state.root() / "r";
    fs::create_directories(root);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> makeTarget;
        bool replacementIsFolder;
    };
    const std::vector<Case> cases{
        {"nothing", [](const fs::path&) {}, false},
        {"file over file", [](const fs::path& t) { writeText(t, "old"); }, false},
        {"file over folder", [](const fs::path& t) { fs::create_directories(t / "deep"); writeText(t / "deep" / "f", "x"); }, false},
        {"folder over folder", [](const fs::path& t) { fs::create_directories(t); writeText(t / "old", "x"); }, true},
        {"folder over file", [](const fs::path& t) { writeText(t, "old"); }, true},
        {"file over link", [&](const fs::path& t) { writeText(root / "kept", "kept"); fs::create_symlink(root / "kept", t); }, false},
    };
    for (const auto& c : cases) {
        const fs::path target = root / "target";
        const fs::path incoming = root / "incoming";
        c.makeTarget(target);
        if (c.replacementIsFolder) {
            fs::create_directories(incoming);
            writeText(incoming / "new", "new");
        } else {
            writeText(incoming, "new");
        }
        platform::replaceItem(target, incoming);
        EXPECT_EQ(readText(c.replacementIsFolder ? target / "new" : target), "new") << c.name;
        if (c.replacementIsFolder) {
            EXPECT_EQ(namesIn(target), std::vector<std::string>{"new"}) << c.name;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(incoming))) << c.name << ": the old item is not left behind";
        fs::remove_all(target);
    }
    EXPECT_EQ(readText(root / "kept"), "kept") << "a replaced link's target is not touched";
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"kept"});

    writeText(root / "target", "old");
    EXPECT_THROW(platform::replaceItem(root / "target", root / "no-such-item"), platform::FileError);
    EXPECT_EQ(readText(root / "target"), "old");
}

TEST(ReplaceItem, CopiesFromAnotherFileSystemBeforeRemovingTheSource) {
    TempState state;
    struct stat a {}, b {};
    if (::stat("/dev/shm", &b) != 0 || ::stat(state.root().c_str(), &a) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const fs::path download = fs::path("/dev/shm") / ("tolvane-replace-" + std::to_string(::getpid()));
    writeText(download, "payload");
    ::chmod(download.c_str(), 0640);
    const fs::path target = state.root() / "box" / "model.bin";
    fs::create_directories(target.parent_path());
    writeText(target, "old");
    platform::replaceItem(target, download);
    EXPECT_EQ(readText(target), "payload");
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_FALSE(fs::exists(download));
    EXPECT_EQ(namesIn(target.parent_path()), std::vector<std::string>{"model.bin"}) << "no staging folder left";
}

TEST(ReadFile, RefusesWhatIsNotABoundedRegularFile) {
    TempState state;
    const fs::path root = state.root();
    writeText(root / "small", "12345");
    EXPECT_EQ(platform::readFile(root / "small", 5), "12345");
    fs::create_symlink(root / "small", root / "link");
    EXPECT_EQ(platform::readFile(root / "link"), "12345");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

    struct Case {
        fs::path path;
        std::uint64_t limit;
        int code;
        const char* words;
    };
    for (const Case& c : std::vector<Case>{{root / "small", 4, EFBIG, "larger than 4 bytes"},
                                           {root / "fifo", platform::defaultReadLimit, EINVAL, "not a regular file"},
                                           {root / "home", platform::defaultReadLimit, EISDIR, "directory"},
                                           {root / "missing", platform::defaultReadLimit, ENOENT, "No such file"}}) {
        try {
            (void)platform::readFile(c.path, c.limit);
            ADD_FAILURE() << c.path << " was read";
        } catch (const platform::FileError& error) {
            EXPECT_EQ(error.code(), c.code) << c.path;
            EXPECT_NE(error.description().find(c.words), std::string::npos) << error.description();
            EXPECT_NE(error.description().find(c.path.string()), std::string::npos) << error.description();
        }
    }
}

TEST(MoveWithoutOverwrite, TakesTheNextFreeNameAndKeepsExistingItems) {
    TempState state;
    const fs::path root = state.root();
    writeText(root / "a.txt", "first");
    writeText(root / "a 2.txt", "second");
    writeText(root / "incoming", "third");
    EXPECT_EQ(platform::moveItemWithoutOverwrite(root / "incoming", root / "a.txt"), root / "a 3.txt");
    EXPECT_EQ(readText(root / "a.txt"), "first");
    EXPECT_EQ(readText(root / "a 2.txt"), "second");
    EXPECT_EQ(readText(root / "a 3.txt"), "third");
    EXPECT_FALSE(fs::exists(root / "incoming"));

    fs::create_directories(root / "dir");
    fs::create_directories(root / "other" / "inner");
    EXPECT_EQ(platform::moveItemWithoutOverwrite(root / "other", root / "dir"), root / "dir 2");
    EXPECT_TRUE(fs::is_directory(root / "dir 2" / "inner"));

    writeText(root / "free", "x");
    EXPECT_EQ(platform::moveItemWithoutOverwrite(root / "free", root / "moved"), root / "moved");

    EXPECT_THROW(platform::moveItemWithoutOverwrite(root / "nothing-here", root / "x"), platform::FileError);
}

TEST(MoveWithoutOverwrite, NumberedNames) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/f/name.ext", "/f/name 2.ext"},
        {"/f/archive.tar.gz", "/f/archive.tar 2.gz"},
        {"/f/folder", "/f/folder 2"},
        {"/f/.hidden", "/f/.hidden 2"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(platform::numberedAlternative(input, 2), fs::path(expected)) << input;
        EXPECT_EQ(platform::numberedAlternative(input, 1), fs::path(input)) << input;
    }
    EXPECT_EQ(platform::numberedAlternative("/f/folder/", 3), fs::path("/f/folder 3"));
}

TEST(MoveWithoutOverwrite, CopiesAcrossFileSystemsKeepingLinksAsLinks) {
    TempState state;
    struct stat a {}, b {};
    if (::stat("/dev/shm", &b) != 0 || ::stat(state.root().c_str(), &a) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const fs::path source = tolvane::testing::makeTempDirectory("tolvane-move-");
    const fs::path other = fs::path("/dev/shm") / ("tolvane-move-" + std::to_string(::getpid()));
    fs::create_directories(other / "item");
    writeText(other / "item" / "file.txt", "payload");
    fs::create_symlink(source, other / "item" / "link");

    fs::create_directories(state.root() / "item");  // taken
    const fs::path moved = platform::moveItemWithoutOverwrite(other / "item", state.root() / "item");
    EXPECT_EQ(moved, state.root() / "item 2");
    EXPECT_EQ(readText(moved / "file.txt"), "payload");
    EXPECT_TRUE(fs::is_symlink(moved / "link"));
    EXPECT_EQ(fs::read_symlink(moved / "link"), source);
    EXPECT_FALSE(fs::exists(other / "item"));
    EXPECT_TRUE(fs::exists(source));  // the link's target was neither copied into nor removed
    EXPECT_EQ(namesIn(state.root()).size(), 9u);  // no staging folder left behind
    fs::remove_all(other);
    fs::remove_all(source);
}

TEST(Paths, StandardizedPath) {
    const fs::path cwd = fs::current_path();
    const std::vector<std::pair<fs::path, fs::path>> cases{
        {"/a/b/", "/a/b"},       {"/a/./b/../c", "/a/c"}, {"/", "/"},    {"/..", "/"},
        {"//a//b", "/a/b"},      {"rel/x/", cwd / "rel/x"}, {"/a/b/..", "/a"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(platform::standardizedPath(input), expected) << input;
}

TEST(Paths, IsWithinRoot) {
    struct Case {
        const char* candidate;
        const char* root;
        bool within;
    };
    for (const Case& c : std::vector<Case>{{"/a/b/c", "/a/b", true},
                                           {"/a/b", "/a/b/", true},
                                           {"/a/bc", "/a/b", false},
                                           {"/a/b/../c", "/a/b", false},
                                           {"/a/b/x/../y", "/a/b", true},
                                           {"/a", "/a/b", false},
                                           {"/anything", "/", true}}) {
        EXPECT_EQ(platform::isWithinRoot(c.candidate, c.root), c.within) << c.candidate << " in " << c.root;
    }
}

TEST(Paths, IsSafeRelativePath) {
    for (const char* safe : {"a", "a/b.txt", "dir/sub/file", "..a", "a..", ".hidden/x"}) {
        EXPECT_TRUE(platform::isSafeRelativePath(safe)) << safe;
    }
    for (std::string_view unsafe : {"", "/etc/passwd", "../x", "a/../b", "a/..", "./a", "a/./b", "a//b", "a/",
                                    "a\\b", "..\\x"}) {
        EXPECT_FALSE(platform::isSafeRelativePath(unsafe)) << unsafe;
    }
    EXPECT_FALSE(platform::isSafeRelativePath(std::string_view("a\0b", 3)));
}

TEST(ScratchFolder, CreatedPrivateUnderTmpdirAndRetightened) {
    TempState state;
    const fs::path folder = platform::scratchFolder();
    EXPECT_EQ(folder, state.tmp() / ("tolvane-" + std::to_string(::getuid())));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(modeOf(folder), 0700u);

    ::chmod(folder.c_str(), 0777);
    EXPECT_EQ(platform::scratchFolder(), folder);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(ScratchFolder, RuntimeFolderIsUsedOnlyWhenPrivate) {
    TempState state;
    const fs::path runtime = state.root() / "run";
    fs::create_directories(runtime);
    const fs::path usual = state.tmp() / ("tolvane-" + std::to_string(::getuid()));
    const auto location = [&](std::optional<std::string> runtimeDirectory) {
        return platform::scratchFolderLocation(
            {.runtimeDirectory = std::move(runtimeDirectory), .temporaryDirectory = state.tmp().string()}, ::getuid());
    };

    ::chmod(runtime.c_str(), 0700);
    EXPECT_EQ(location(runtime.string()), runtime / "tolvane");
    EXPECT_EQ(location(runtime.string() + "/"), runtime / "tolvane");
    ::chmod(runtime.c_str(), 0755);
    EXPECT_EQ(location(runtime.string()), usual) << "readable by others";
    fs::create_directory_symlink(runtime, state.root() / "run-link");
    ::chmod(runtime.c_str(), 0700);
    EXPECT_EQ(location((state.root() / "run-link").string()), usual) << "a link";
    EXPECT_EQ(location((state.root() / "missing").string()), usual);
    EXPECT_EQ(location("run"), usual) << "relative";
    EXPECT_EQ(location(""), usual);

    const fs::path made = platform::scratchFolder(
        {.runtimeDirectory = runtime.string(), .temporaryDirectory = state.tmp().string()}, ::getuid());
    EXPECT_EQ(made, runtime / "tolvane");
    EXPECT_EQ(modeOf(made), 0700u);
}

namespace {

struct RecordedWarning {
    std::string event;
    fs::path path;
    fs::path replacement;
};
std::vector<RecordedWarning> recordedWarnings;

void recordWarning(std::string_view event, const fs::path& path, const fs::path& replacement) {
    recordedWarnings.push_back({std::string(event), path, replacement});
}

}  // namespace

// Someone else holding the usual name never locks the user out: a private
// folder beside it is made once for the process, and the blocker is left alone.
TEST(ScratchFolder, FallsBackBesideANameSomeoneElseHolds) {
    TempState state;
    platform::setFileSystemWarningHandler(recordWarning);
    recordedWarnings.clear();
    const fs::path attacker = state.root() / "attacker";
    fs::create_directories(attacker);
    ::chmod(attacker.c_str(), 0755);

    struct Blocker {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    std::vector<Blocker> blockers = {
        {"a link", [&](const fs::path& at) { fs::create_directory_symlink(attacker, at); }},
        {"a file", [](const fs::path& at) { writeText(at, "not a folder"); }},
    };
    if (::geteuid() == 0) {
        blockers.push_back({"another user's folder", [](const fs::path& at) {
                                fs::create_directories(at);
                                ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
                            }});
    }
    for (const auto& blocker : blockers) {
        SCOPED_TRACE(blocker.name);
        const fs::path base = state.root() / ("tmp-" + std::to_string(&blocker - blockers.data()));
        fs::create_directories(base);
        const fs::path usual = base / ("tolvane-" + std::to_string(::getuid()));
        blocker.make(usual);
        recordedWarnings.clear();

        const platform::ScratchFolderEnvironment environment{.temporaryDirectory = base.string()};
        const fs::path folder = platform::scratchFolder(environment, ::getuid());
        EXPECT_EQ(folder.parent_path(), base);
        EXPECT_TRUE(folder.filename().string().starts_with(usual.filename().string() + "-")) << folder;
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(platform::scratchFolder(environment, ::getuid()), folder) << "made once per process";
        ASSERT_EQ(recordedWarnings.size(), 1u);
        EXPECT_EQ(recordedWarnings[0].event, "scratch_folder_taken_using_fallback");
        EXPECT_EQ(recordedWarnings[0].path, usual);
        EXPECT_EQ(recordedWarnings[0].replacement, folder);
    }
    EXPECT_EQ(modeOf(attacker), 0755u);
    EXPECT_EQ(namesIn(attacker), std::vector<std::string>{}) << "the link's target was not touched";
    platform::setFileSystemWarningHandler(nullptr);
}

TEST(ScratchFolder, RelativeTmpdirIsIgnoredWithAWarning) {
    platform::setFileSystemWarningHandler(recordWarning);
    recordedWarnings.clear();
    const fs::path folder =
        platform::scratchFolderLocation({.temporaryDirectory = std::string("relative/tmp")}, ::getuid());
    EXPECT_EQ(folder.parent_path().parent_path(), "/") << folder;
    ASSERT_FALSE(recordedWarnings.empty());
    EXPECT_EQ(recordedWarnings[0].event, "scratch_folder_relative_tmpdir_ignored");
    EXPECT_EQ(recordedWarnings[0].path, "relative/tmp");
    platform::setFileSystemWarningHandler(nullptr);
}

TEST(PrivateDirectory, RefusedWhenOwnedByAnotherUser) {
    TempState state;
    const uid_t otherUser = ::getuid() + 1;
    const fs::path folder = state.root() / "private";
    fs::create_directories(folder);
    // The folder exists but belongs to us, not to the user it is meant for.
    try {
        platform::ensurePrivateDirectory(folder, otherUser);
        FAIL() << "expected a refusal";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.code(), EPERM);
        EXPECT_NE(error.description().find("owned by another user"), std::string::npos);
    }
    fs::remove(folder);
    fs::create_directory_symlink(state.root() / "home", folder);
    try {
        platform::ensurePrivateDirectory(folder, ::getuid());
        FAIL() << "expected a refusal";
    } catch (const platform::FileError& error) {
        EXPECT_NE(error.description().find("symbolic link"), std::string::npos) << error.description();
    }
}

TEST(RestrictToOwner, ClearsGroupAndOtherBitsBelowAFolderWithoutFollowingLinks) {
    TempState state;
    const fs::path tree = state.root() / "tree";
    const fs::path outside = state.root() / "outside.txt";
    fs::create_directories(tree / "sub");
    writeText(tree / "a.txt", "a");
    writeText(tree / "sub" / "b.txt", "b");
    writeText(outside, "kept");
    fs::create_symlink(outside, tree / "link.txt");
    fs::create_directory_symlink(state.root(), tree / "sub" / "up");
    for (const auto& [item, mode] : std::vector<std::pair<fs::path, int>>{
             {tree, 0755}, {tree / "a.txt", 0644}, {tree / "sub", 0775}, {tree / "sub" / "b.txt", 0604}, {outside, 0644}}) {
        fs::permissions(item, static_cast<fs::perms>(mode));
    }
    std::vector<std::string> failures;
    EXPECT_EQ(platform::restrictTreeToOwner(tree, [&](const platform::FileError& e) { failures.push_back(e.description()); }),
              4u);
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(modeOf(tree), 0700u);
    EXPECT_EQ(modeOf(tree / "a.txt"), 0600u);
    EXPECT_EQ(modeOf(tree / "sub"), 0700u);
    EXPECT_EQ(modeOf(tree / "sub" / "b.txt"), 0600u);
    EXPECT_EQ(modeOf(outside), 0644u) << "a link is never followed";

    EXPECT_FALSE(platform::restrictToOwner(tree / "a.txt")) << "nothing left to change";
    EXPECT_FALSE(platform::restrictToOwner(tree / "missing"));
    try {
        (void)platform::restrictToOwner(tree / "link.txt");
        ADD_FAILURE() << "a link must be refused";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.code(), ELOOP);
    }
    EXPECT_EQ(modeOf(outside), 0644u);
}

TEST(RemoveRecursively, RemovesLinksButNeverTheirTargets) {
    TempState state;
    const fs::path outside = state.root() / "outside";
    fs::create_directories(outside / "keep");
    writeText(outside / "keep" / "precious.txt", "keep me");

    const fs::path tree = state.root() / "tree";
    fs::create_directories(tree / "a" / "b");
    writeText(tree / "a" / "b" / "file", "x");
    fs::create_directory_symlink(outside, tree / "a" / "link-to-outside");
    fs::create_symlink(outside / "keep" / "precious.txt", tree / "file-link");
    fs::create_directory_symlink(outside, state.root() / "top-link");

    EXPECT_TRUE(platform::removeRecursively(tree));
    EXPECT_TRUE(platform::removeRecursively(state.root() / "top-link"));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_FALSE(fs::is_symlink(state.root() / "top-link"));
    EXPECT_EQ(readText(outside / "keep" / "precious.txt"), "keep me");
    EXPECT_FALSE(platform::removeRecursively(tree));
}

TEST(CreationDate, ReportedWhereTheFileSystemHasOne) {
    TempState state;
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
    writeText(state.root() / "f", "x");
    const auto created = platform::creationDate(state.root() / "f");
    if (!created) GTEST_SKIP() << "file system records no creation time";
    EXPECT_GT(*created, before);
    EXPECT_LT(*created, std::chrono::system_clock::now() + std::chrono::seconds(5));
    EXPECT_THROW(platform::creationDate(state.root() / "missing"), platform::FileError);
}
