#include "platform/fs/FileError.hpp"
#include "platform/keystore/Keystore.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using platform::Keystore;
using tolvane::testing::TempState;

namespace {

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string allFilesText(const fs::path& root) {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) text += fileText(entry.path());
    }
    return text;
}

}  // namespace

TEST(Keystore, StoresReplacesAndDeletesItems) {
    TempState state;
    Keystore store;
    EXPECT_EQ(store.folder(), state.root() / "config" / "tolvane" / "keystore");
    EXPECT_EQ(store.get("com.tolvane.llm", "openai"), std::nullopt);

    const std::string binary("k\0e\xffy", 5);
    store.set("com.tolvane.llm", "openai", "sk-first");
    store.set("com.tolvane.llm", "openai", "sk-second");
    store.set("com.tolvane.llm", "anthropic", binary);
    store.set("com.tolvane.sharing", "openai", "other service");

    Keystore again;
    EXPECT_EQ(again.get("com.tolvane.llm", "openai"), "sk-second");
    EXPECT_EQ(again.get("com.tolvane.llm", "anthropic"), binary);
    EXPECT_EQ(again.get("com.tolvane.sharing", "openai"), "other service");

    again.remove("com.tolvane.llm", "openai");
    EXPECT_EQ(store.get("com.tolvane.llm", "openai"), std::nullopt);
    EXPECT_EQ(store.get("com.tolvane.llm", "anthropic"), binary);

    // Deleting what is not there succeeds.
    EXPECT_NO_THROW(store.remove("com.tolvane.llm", "openai"));
    EXPECT_NO_THROW(store.remove("com.tolvane.never-used", "x"));
    EXPECT_FALSE(fs::exists(store.fileForService("com.tolvane.never-used")));

    EXPECT_THROW(store.set("", "a", "v"), platform::KeystoreError);
    EXPECT_THROW((void)store.get("svc", std::string("\xff")), platform::KeystoreError);
}

TEST(Keystore, FilesArePrivateInAPrivateFolder) {
    TempState state;
    const mode_t previous = ::umask(0);
    Keystore store;
    store.set("com.tolvane.llm", "openai", "secret");
    ::umask(previous);
    EXPECT_EQ(modeOf(store.folder()), 0700u);
    EXPECT_EQ(modeOf(store.fileForService("com.tolvane.llm")), 0600u);
    EXPECT_EQ(modeOf(store.fileForService("com.tolvane.llm").string() + ".lock"), 0600u);

    ::chmod(store.folder().c_str(), 0755);
    ::chmod(store.fileForService("com.tolvane.llm").c_str(), 0644);
    store.set("com.tolvane.llm", "other", "x");
    EXPECT_EQ(modeOf(store.folder()), 0700u);
    EXPECT_EQ(modeOf(store.fileForService("com.tolvane.llm")), 0600u);

    // A folder planted as a symlink is refused rather than written through.
    const fs::path planted = state.root() / "planted";
    fs::create_directories(state.root() / "elsewhere");
    fs::create_directory_symlink(state.root() / "elsewhere", planted);
    EXPECT_THROW(Keystore(planted).set("svc", "a", "secret"), platform::FileError);
    EXPECT_TRUE(fs::is_empty(state.root() / "elsewhere"));
}

TEST(Keystore, ServiceNamesCannotLeaveTheFolder) {
    TempState state;
    Keystore store;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"com.tolvane.llm", "com.tolvane.llm.json"},
        {"..", "%2E..json"},
        {".", "%2E.json"},
        {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd.json"},
        {"/abs", "%2Fabs.json"},
        {"a/b", "a%2Fb.json"},
        {"a%2Fb", "a%252Fb.json"},
        {"spa ce", "spa%20ce.json"},
    };
    std::set<fs::path> files;
    for (const auto& [service, name] : cases) {
        const fs::path file = store.fileForService(service);
        EXPECT_EQ(file, store.folder() / name) << service;
        files.insert(file);
        store.set(service, "account", "value of " + service);
    }
    EXPECT_EQ(files.size(), cases.size());
    for (const auto& [service, name] : cases) EXPECT_EQ(store.get(service, "account"), "value of " + service);
    std::size_t outside = 0;
    for (const auto& entry : fs::recursive_directory_iterator(state.root())) {
        if (entry.path().extension() == ".json" && entry.path().parent_path() != store.folder()) ++outside;
    }
    EXPECT_EQ(outside, 0u);
}

TEST(Keystore, ValuesNeverReachTheLogAndCorruptFilesAreKept) {
    TempState state;
    platform::ScopedLogCapture capture;
    Keystore store;
    const std::string secret = "sk-live-very-secret-value";
    store.set("com.tolvane.llm", "openai", secret);

    const fs::path file = store.fileForService("com.tolvane.llm");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "{broken " << secret;
    EXPECT_EQ(store.get("com.tolvane.llm", "openai"), std::nullopt);
    store.set("com.tolvane.llm", "anthropic", "new");
    EXPECT_EQ(store.get("com.tolvane.llm", "anthropic"), "new");

    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(store.folder())) {
        if (entry.path().filename().string().find(".json.corrupt-") != std::string::npos) {
            EXPECT_EQ(fileText(entry.path()), "{broken " + secret);
            ++kept;
        }
    }
    EXPECT_EQ(kept, 1u);

    const auto messages = capture.messages();
    EXPECT_FALSE(messages.empty());
    for (const auto& message : messages) EXPECT_EQ(message.find(secret), std::string::npos) << message;
    EXPECT_EQ(allFilesText(state.stateDir()).find(secret), std::string::npos);  // the log file
}

TEST(Keystore, DeeplyNestedFileIsMovedAsideAndReadsNoValue) {
    TempState state;
    platform::ScopedLogCapture capture;
    Keystore store;
    store.set("com.tolvane.llm", "openai", "value");
    const fs::path file = store.fileForService("com.tolvane.llm");
    const std::string crafted = "{\"openai\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << crafted;

    EXPECT_EQ(store.get("com.tolvane.llm", "openai"), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(store.folder())) {
        if (entry.path().filename().string().find(".json.corrupt-") != std::string::npos) {
            EXPECT_EQ(fileText(entry.path()), crafted);
            ++kept;
        }
    }
    EXPECT_EQ(kept, 1u);
}
