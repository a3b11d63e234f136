#include "platform/fs/FileError.hpp"
#include "platform/fs/LockFile.hpp"
#include "platform/log/LogSinks.hpp"
#include "platform/preferences/PreferenceCoding.hpp"
#include "platform/preferences/PreferencesDomain.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/LockHolder.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using platform::PreferenceArray;
using platform::PreferenceData;
using platform::PreferenceDictionary;
using platform::PreferencesDomain;
using platform::PreferenceValue;
using tolvane::testing::TempState;

namespace {

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<fs::path> corruptCopies(const fs::path& folder, const std::string& domain) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Two copies made within one millisecond share a name; the second gets
        // a number ("<domain>.json 2.corrupt-...").
        const std::string name = entry.path().filename().string();
        if (name.rfind(domain + ".json", 0) == 0 && name.find(".corrupt-") != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace

TEST(PreferencesDomain, TypedValuesRoundTripThroughTheFile) {
    TempState state;
    PreferenceData bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    const auto date = tolvane::Date::fromMillisecondsSince1970(1740821400250);
    const PreferenceDictionary nested{{"list", PreferenceArray{1, "two", 3.5, false}}, {"when", date}};
    const std::vector<std::pair<std::string, PreferenceValue>> values{
        {"flag", true},
        {"count", std::int64_t{-9007199254740993}},
        {"max", INT64_MAX},
        {"ratio", 0.25},
        {"name", "Grüße \"quoted\" / \\ \n"},
        {"empty", ""},
        {"blob", bytes},
        {"emptyBlob", PreferenceData{}},
        {"when", date},
        {"before1970", tolvane::Date::fromMillisecondsSince1970(-1500)},
        {"list", PreferenceArray{"a", PreferenceArray{}, PreferenceDictionary{}}},
        {"nested", nested},
        {"looksLikeATag", PreferenceDictionary{{"$date", 5}}},
        {"com.tolvane.transcriptFontScale", 1.5},
    };

    PreferencesDomain writer{std::string(PreferencesDomain::sharedDomainName)};
    for (const auto& [key, value] : values) writer.set(key, value);

    PreferencesDomain reader{std::string(PreferencesDomain::sharedDomainName)};
    for (const auto& [key, value] : values) {
        const auto stored = reader.object(key);
        ASSERT_TRUE(stored.has_value()) << key;
        EXPECT_EQ(*stored, value) << key << " read back as " << stored->typeName();
    }
    EXPECT_EQ(reader.dateValue("when"), date);
    EXPECT_EQ(reader.dataValue("blob"), bytes);
    EXPECT_EQ(reader.dictionaryValue("looksLikeATag"), (PreferenceDictionary{{"$date", 5}}));
    EXPECT_EQ(reader.dictionaryRepresentation().size(), values.size());

    const fs::path file = state.root() / "config" / "tolvane" / "com.tolvane.Tolvane.json";
    EXPECT_EQ(reader.filePath(), file);
    EXPECT_TRUE(fs::exists(file.string() + ".lock"));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    const std::string text = fileText(file);
    EXPECT_NE(text.find("\"when\" : {\n    \"$date\" : 1740821400250\n  }"), std::string::npos) << text;
    EXPECT_NE(text.find("\"emptyBlob\" : {\n    \"$data\" : \"\"\n  }"), std::string::npos) << text;
}

TEST(PreferencesDomain, TypedReadsOfTheWrongTypeGiveNothing) {
    TempState state;
    PreferencesDomain domain("tolvane-cli");
    domain.set("text", "12");
    domain.set("whole", 7);
    domain.set("list", PreferenceArray{"a", "b"});
    domain.set("mixed", PreferenceArray{"a", 1});
    EXPECT_EQ(domain.integerValue("text"), std::nullopt);
    EXPECT_EQ(domain.stringValue("whole"), std::nullopt);
    EXPECT_EQ(domain.doubleValue("whole"), 7.0);
    EXPECT_EQ(domain.integerValue("whole"), 7);
    EXPECT_EQ(domain.stringArrayValue("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(domain.stringArrayValue("mixed"), std::nullopt);
    EXPECT_EQ(domain.dateValue("absent"), std::nullopt);
    EXPECT_EQ(domain.keys(), (std::vector<std::string>{"list", "mixed", "text", "whole"}));
}

TEST(PreferencesDomain, StrictAndLenientBooleans) {
    TempState state;
    PreferencesDomain domain("bools");
    struct Case {
        const char* key;
        std::optional<PreferenceValue> stored;
        std::optional<bool> strict;
        bool lenient;
    };
    const std::vector<Case> cases{
        {"absent", std::nullopt, std::nullopt, false},
        {"boolTrue", true, true, true},
        {"boolFalse", false, false, false},
        {"one", 1, std::nullopt, true},
        {"zero", 0, std::nullopt, false},
        {"negative", -3, std::nullopt, true},
        {"half", 0.5, std::nullopt, true},
        {"doubleZero", 0.0, std::nullopt, false},
        {"stringTrue", "true", std::nullopt, true},
        {"stringTRUE", "TRUE", std::nullopt, true},
        {"stringYes", "Yes", std::nullopt, true},
        {"stringPadded", " true ", std::nullopt, true},
        {"stringOne", "1", std::nullopt, true},
        {"stringTwo", "+2", std::nullopt, true},
        {"stringFraction", "0.5", std::nullopt, true},
        {"stringZero", "0", std::nullopt, false},
        {"stringFalse", "false", std::nullopt, false},
        {"stringNo", "NO", std::nullopt, false},
        {"stringWord", "enabled", std::nullopt, false},
        {"stringInf", "inf", std::nullopt, false},
        {"stringEmpty", "", std::nullopt, false},
        {"data", PreferenceData{1}, std::nullopt, false},
        {"date", tolvane::Date::fromMillisecondsSince1970(1), std::nullopt, false},
        {"array", PreferenceArray{true}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        if (c.stored) domain.set(c.key, *c.stored);
    }
    PreferencesDomain reader("bools");
    for (const auto& c : cases) {
        EXPECT_EQ(reader.boolValue(c.key), c.strict) << c.key;
        EXPECT_EQ(reader.lenientBool(c.key), c.lenient) << c.key;
    }
}

TEST(PreferencesDomain, RemoveAndChangesFromAnotherHandleAreSeenAtTheNextRead) {
    TempState state;
    PreferencesDomain a("shared-test");
    PreferencesDomain b("shared-test");
    a.set("x", 1);
    EXPECT_EQ(b.integerValue("x"), 1);
    b.set("x", 2);
    EXPECT_EQ(a.integerValue("x"), 2);

    // An old, trusted file: the cache is used until the file changes.
    const fs::path file = a.filePath();
    const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes(file.c_str(), old), 0);
    EXPECT_EQ(a.integerValue("x"), 2);
    EXPECT_EQ(a.integerValue("x"), 2);
    b.set("x", 3);
    EXPECT_EQ(a.integerValue("x"), 3);

    a.remove("x");
    EXPECT_EQ(b.object("x"), std::nullopt);
    EXPECT_NO_THROW(a.remove("x"));
    EXPECT_NO_THROW(PreferencesDomain("never-written").remove("y"));
    EXPECT_TRUE(b.keys().empty());
}

TEST(PreferencesDomain, CorruptFileIsMovedAsideAndNeverOverwritten) {
    TempState state;
    platform::ScopedLogCapture capture;
    const fs::path folder = state.root() / "config" / "tolvane";
    PreferencesDomain domain("com.tolvane.Tolvane");

    // Found by a read.
    writeText(domain.filePath(), "{\"telemetryEnabled\": tru");
    EXPECT_EQ(domain.boolValue("telemetryEnabled"), std::nullopt);
    auto copies = corruptCopies(folder, "com.tolvane.Tolvane");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fileText(copies[0]), "{\"telemetryEnabled\": tru");
    EXPECT_FALSE(fs::exists(domain.filePath()));
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, platform::LogLevel::error);
    EXPECT_EQ(capture.records()[0].message.rfind("preferences_file_corrupt domain=com.tolvane.Tolvane moved_to=", 0), 0u)
        << capture.records()[0].message;

    // Found by a write: the new file holds only the new key, the old text survives.
    writeText(domain.filePath(), "[1, 2, 3]");
    domain.set("menuBarOnlyMode", true);
    copies = corruptCopies(folder, "com.tolvane.Tolvane");
    ASSERT_EQ(copies.size(), 2u);
    std::vector<std::string> texts{fileText(copies[0]), fileText(copies[1])};
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"[1, 2, 3]", "{\"telemetryEnabled\": tru"}));
    EXPECT_EQ(PreferencesDomain("com.tolvane.Tolvane").dictionaryRepresentation(),
              (PreferenceDictionary{{"menuBarOnlyMode", true}}));
}

TEST(PreferencesDomain, FailedAndRefusedWritesAreReportedAndChangeNothing) {
    TempState state;
    PreferencesDomain domain("d");
    domain.set("keep", "me");
    const std::string before = fileText(domain.filePath());

    EXPECT_THROW(domain.set("nan", std::nan("")), platform::PreferenceValueError);
    EXPECT_THROW(domain.set("inf", PreferenceArray{HUGE_VAL}), platform::PreferenceValueError);
    EXPECT_THROW(domain.set("bad", std::string("\xff\xfe")), platform::PreferenceValueError);
    EXPECT_THROW(domain.set(std::string("\xc0\x80"), 1), platform::PreferenceValueError);
    EXPECT_EQ(fileText(domain.filePath()), before);

    // The folder cannot be created: a file stands in its place.
    const fs::path blocked = state.root() / "blocked";
    writeText(blocked / "tolvane", "not a folder");
    PreferencesDomain unwritable("d", blocked / "tolvane");
    EXPECT_THROW(unwritable.set("k", 1), platform::FileError);
    EXPECT_EQ(unwritable.object("k"), std::nullopt);

    for (const char* name : {"", ".", "..", "a/b"}) {
        EXPECT_THROW(PreferencesDomain(name, state.root()), platform::PreferencesDomainNameError) << name;
    }
}

TEST(PreferencesDomain, AWriteGivesUpWhileAnotherProcessHoldsTheLock) {
    TempState state;
    const fs::path folder = state.root() / "prefs";
    PreferencesDomain domain("d", folder, std::chrono::milliseconds(100));
    domain.set("keep", "me");
    const std::string before = fileText(domain.filePath());

    platform::ChildProcess holder(tolvane::testing::lockHolderProcess(domain.lockFilePath()));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return !platform::LockFile(domain.lockFilePath()).tryLock(); }));

    const auto started = std::chrono::steady_clock::now();
    try {
        domain.set("k", 1);
        FAIL() << "wrote while another process held the lock";
    } catch (const platform::LockFileError& error) {
        EXPECT_EQ(error.errorCase(), platform::LockFileError::Case::timedOut);
        EXPECT_EQ(error.description(), "Gave up waiting for the lock \"" + domain.lockFilePath().string() +
                                           "\" after 100 ms: another process holds it.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "the wait is bounded";
    EXPECT_EQ(fileText(domain.filePath()), before);
    EXPECT_EQ(domain.stringValue("keep"), "me") << "reads do not wait for the lock";

    holder.terminate();
    domain.set("k", 1);
    EXPECT_EQ(domain.integerValue("k"), 1);
}

TEST(PreferencesDomain, ALockPathThatIsNotARegularFileIsRefused) {
    TempState state;
    const fs::path folder = state.root() / "prefs";
    writeText(folder / "elsewhere", "untouched");
    fs::create_symlink(folder / "elsewhere", folder / "linked.json.lock");
    fs::create_directories(folder / "foldered.json.lock");
    for (const auto& [name, expected] :
         std::vector<std::pair<std::string, platform::LockFileError::Case>>{
             {"linked", platform::LockFileError::Case::symbolicLink},
             {"foldered", platform::LockFileError::Case::notRegularFile}}) {
        PreferencesDomain domain(name, folder);
        try {
            domain.set("k", 1);
            ADD_FAILURE() << name << ": written";
        } catch (const platform::LockFileError& error) {
            EXPECT_EQ(error.errorCase(), expected) << name;
        }
        EXPECT_FALSE(fs::exists(domain.filePath())) << name;
    }
    EXPECT_EQ(fileText(folder / "elsewhere"), "untouched");
}

TEST(PreferencesDomain, TwoProcessesWritingDifferentKeysLoseNone) {
    TempState state;
    const auto writer = [](const std::string& prefix) {
        PreferencesDomain domain("com.tolvane.Tolvane");
        for (int i = 0; i < 200; ++i) domain.set(prefix + std::to_string(i), i);
    };
    std::vector<pid_t> children;
    for (const char* prefix : {"first.", "second."}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int code = 0;
            try {
                writer(prefix);
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto all = PreferencesDomain("com.tolvane.Tolvane").dictionaryRepresentation();
    EXPECT_EQ(all.size(), 400u);
    for (int i = 0; i < 200; ++i) {
        for (const char* prefix : {"first.", "second."}) {
            const auto it = all.find(prefix + std::to_string(i));
            ASSERT_NE(it, all.end()) << prefix << i;
            EXPECT_EQ(it->second, PreferenceValue(i));
        }
    }
}

TEST(PreferencesFolder, FollowsTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    EXPECT_EQ(platform::preferencesFolder(Env{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}),
              fs::path("/cfg/tolvane"));
    EXPECT_EQ(platform::preferencesFolder(Env{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}),
              fs::path("/home/u/.config/tolvane"));
    EXPECT_EQ(platform::preferencesFolder(Env{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}),
              fs::path("/home/u/.config/tolvane"));
    TempState state;
    EXPECT_EQ(platform::preferencesFolder(), state.root() / "config" / "tolvane");
}

TEST(PreferenceCoding, DecodesHandWrittenDocuments) {
    const auto decoded = platform::decodePreferenceDocument(
        R"({"n": null, "big": 18446744073709551615, "d": {"$data": "aGk="}, "bad": {"$data": "%%%"},
            "t": {"$date": 1.6}, "wrapped": {"$dict": {"$data": 1}}, "two": {"$date": 1, "x": 2}})");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->count("n"), 0u);
    EXPECT_EQ(decoded->at("big"), PreferenceValue(18446744073709551615.0));
    EXPECT_EQ(decoded->at("d"), PreferenceValue(PreferenceData{'h', 'i'}));
    EXPECT_EQ(decoded->at("bad"), PreferenceValue(PreferenceDictionary{{"$data", "%%%"}}));
    EXPECT_EQ(decoded->at("t"), PreferenceValue(tolvane::Date::fromMillisecondsSince1970(2)));
    EXPECT_EQ(decoded->at("wrapped"), PreferenceValue(PreferenceDictionary{{"$data", 1}}));
    EXPECT_EQ(decoded->at("two"), PreferenceValue(PreferenceDictionary{{"$date", 1}, {"x", 2}}));
    EXPECT_EQ(platform::decodePreferenceDocument("  \n"), PreferenceDictionary{});
    for (const char* bad : {"[]", "\"text\"", "{", "{} trailing"}) {
        EXPECT_EQ(platform::decodePreferenceDocument(bad), std::nullopt) << bad;
    }
}

TEST(PreferenceCoding, NestingDeeperThanTheLimitIsACorruptDocument) {
    const auto nested = [](std::size_t depth) {
        return "{\"k\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(platform::decodePreferenceDocument(nested(platform::maximumPreferenceNesting)).has_value());
    EXPECT_EQ(platform::decodePreferenceDocument(nested(platform::maximumPreferenceNesting + 1)), std::nullopt);
    // Brackets inside strings are text, not nesting.
    const auto quoted = platform::decodePreferenceDocument("{\"k\": \"" + std::string(1000, '[') + "\\\"\"}");
    ASSERT_TRUE(quoted.has_value());
    EXPECT_EQ(quoted->at("k"), PreferenceValue(std::string(1000, '[') + "\""));
}

TEST(PreferencesDomain, DeeplyNestedFileIsMovedAsideWithoutRecursing) {
    TempState state;
    platform::ScopedLogCapture capture;
    PreferencesDomain domain("com.tolvane.Tolvane");
    writeText(domain.filePath(), "{\"k\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_EQ(domain.boolValue("k"), std::nullopt);
    EXPECT_EQ(corruptCopies(state.root() / "config" / "tolvane", "com.tolvane.Tolvane").size(), 1u);
    EXPECT_FALSE(fs::exists(domain.filePath()));
}
