#include "platform/crypto/Crypto.hpp"
#include "platform/fs/FileError.hpp"
#include "speech/hub/DownloadError.hpp"
#include "speech/hub/ModelCache.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using sonarith::ModelCache;
using sonarith::RemoteFile;
using sonarith::testing::readText;
using sonarith::testing::writeText;

class Cache : public ::testing::Test {
protected:
    fs::path folder() const { return state_.root() / "Models" / "repo"; }
    tolvane::testing::TempState state_;
};

TEST_F(Cache, RevisionMarkerDecidesWhetherPreparationKeepsTheFolder) {
    struct Case {
        std::string name;
        std::optional<std::string> marker;
        std::string revision;
        bool kept;
        std::optional<std::string> markerAfter;
    };
    const std::vector<Case> cases{
        {"main without marker", std::nullopt, "main", true, std::nullopt},
        {"main with another marker", "abc123\n", "main", false, std::nullopt},
        {"same revision, blank lines around", " abc123\n\n  \n", "abc123", true, " abc123\n\n  \n"},
        {"revision differs in case", "ABC123\n", "abc123", false, "abc123\n"},
        {"pinned without marker", std::nullopt, "abc123", false, "abc123\n"},
        {"marker not UTF-8", "\xff\xfe", "abc123", false, "abc123\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        writeText(folder() / "model.bin", "weights");
        writeText(folder() / ModelCache::lockFileName, "");
        if (c.marker) {
            writeText(folder() / ".sonarith-revision", *c.marker);
        }
        ModelCache::prepareForDownload(folder(), c.revision);
        EXPECT_EQ(fs::exists(folder() / "model.bin"), c.kept);
        EXPECT_TRUE(fs::exists(folder() / ModelCache::lockFileName));
        EXPECT_EQ(fs::exists(folder() / ".sonarith-revision"), c.markerAfter.has_value());
        if (c.markerAfter) {
            EXPECT_EQ(readText(folder() / ".sonarith-revision"), *c.markerAfter);
        }
    }
}

TEST_F(Cache, LegacyFoldersKeepWhatMatchesTheListingByContent) {
    const std::string config = "{\"sample_rate\":16000}";
    const std::string weights(3000, 'w');
    writeText(folder() / "config.json", config);
    writeText(folder() / "vocab.txt", "old vocabulary");
    writeText(folder() / "Model.mlmodelc/weights/weight.bin", weights);
    writeText(folder() / "Model.mlmodelc/coremldata.bin", "c");
    writeText(folder() / "Stale.mlmodelc/weights/weight.bin", "x");
    writeText(folder() / "Stale.mlmodelc/model.mil", "program");
    writeText(folder() / "Gone.mlmodelc/model.mil", "program");
    writeText(folder() / "notes.md", "unlisted");
    writeText(folder() / "config.json.partial", "leftover");

    const auto contents = ModelCache::legacyCacheContents(folder(), "abc123");
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(contents->bundles, (std::set<std::string>{"Gone.mlmodelc", "Model.mlmodelc", "Stale.mlmodelc"}));
    EXPECT_EQ(contents->files, (std::set<std::string>{"config.json", "notes.md", "vocab.txt"}));
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder(), "main").has_value());

    std::string upper = platform::gitBlobID(config);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const std::vector<RemoteFile> listing{
        {"sub/config.json", static_cast<std::int64_t>(config.size()), RemoteFile::ContentID::gitBlobSHA1(upper)},
        {"sub/vocab.txt", 14, RemoteFile::ContentID::gitBlobSHA1(platform::gitBlobID(std::string("new vocabulary")))},
        {"sub/Model.mlmodelc/weights/weight.bin", -1, RemoteFile::ContentID::lfsSHA256(platform::sha256Hex(weights))},
        {"sub/Model.mlmodelc/coremldata.bin", 1, RemoteFile::ContentID::gitBlobSHA1(platform::gitBlobID(std::string("c")))},
        {"sub/Stale.mlmodelc/weights/weight.bin", 1, std::nullopt},  // no content id never matches
        {"sub/Stale.mlmodelc/model.mil", 7, RemoteFile::ContentID::gitBlobSHA1(platform::gitBlobID(std::string("program")))},
    };
    ModelCache::adoptLegacyCache(folder(), "abc123", listing, "sub");

    EXPECT_EQ(readText(folder() / "config.json"), config);
    EXPECT_EQ(readText(folder() / "Model.mlmodelc/weights/weight.bin"), weights);
    for (const char* removed : {"vocab.txt", "Stale.mlmodelc", "Gone.mlmodelc", "notes.md", "config.json.partial"}) {
        EXPECT_FALSE(fs::exists(folder() / removed)) << removed;
    }
    EXPECT_EQ(readText(folder() / ".sonarith-revision"), "abc123\n");
    // Adopted once: the marker ends legacy handling.
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder(), "abc123").has_value());
}

TEST_F(Cache, AdoptionRefusesListedPathsThatLeaveTheFolder) {
    writeText(folder() / "keep.json", "{}");
    writeText(state_.root() / "Models" / "x", "outside");
    const std::vector<RemoteFile> hostile{{"../x", 7, RemoteFile::ContentID::gitBlobSHA1(std::string(40, '0'))}};
    EXPECT_THROW(ModelCache::adoptLegacyCache(folder(), "abc123", hostile, std::nullopt), sonarith::DownloadError);
    EXPECT_TRUE(fs::exists(state_.root() / "Models" / "x"));
    EXPECT_TRUE(fs::exists(folder() / "keep.json"));
}

TEST_F(Cache, BlockingFilesAreReplacedOnlyBelowTheModelsRoot) {
    const fs::path root = state_.root() / "Models";
    writeText(root / "repo" / "Model.mlmodelc", "a file in the way");
    ::testing::internal::CaptureStderr();
    ModelCache::createDirectoryRobustly(root / "repo" / "Model.mlmodelc" / "weights", root);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_directory(root / "repo" / "Model.mlmodelc" / "weights"));
    const std::string warning = "Removing file blocking directory creation: " + (root / "repo" / "Model.mlmodelc").string();
    EXPECT_NE(stderrText.find(warning), std::string::npos);
    EXPECT_EQ(stderrText.find(warning), stderrText.rfind(warning));

    writeText(state_.root() / "blocker", "user data");
    try {
        ModelCache::createDirectoryRobustly(state_.root() / "blocker" / "Models" / "repo", state_.root() / "blocker" / "Models");
        ADD_FAILURE();
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.code(), ENOTDIR);
    }
    EXPECT_EQ(readText(state_.root() / "blocker"), "user data");
}

TEST_F(Cache, CompletenessLooksAtNamesLayoutAndLeftovers) {
    writeText(folder() / "Good.mlmodelc/coremldata.bin", "c");
    writeText(folder() / "Partial.mlmodelc/coremldata.bin", "c");
    writeText(folder() / "Partial.mlmodelc/weights/deep/weight.bin.partial", "half");
    writeText(folder() / "NoData.mlmodelc/model.mil", "p");
    writeText(folder() / "File.mlmodelc", "not a folder");
    writeText(folder() / "vocab.json", "");
    const std::set<std::string> required{"Good.mlmodelc", "Partial.mlmodelc", "NoData.mlmodelc", "File.mlmodelc",
                                         "Absent.mlmodelc", "vocab.json", "tokens.txt"};
    EXPECT_EQ(ModelCache::incompleteFiles(folder(), required),
              (std::vector<std::string>{"Absent.mlmodelc", "File.mlmodelc", "NoData.mlmodelc", "Partial.mlmodelc",
                                        "tokens.txt"}));
    EXPECT_EQ(ModelCache::missingModels(folder(), required), (std::vector<std::string>{"Absent.mlmodelc", "tokens.txt"}));
    try {
        ModelCache::verifyModelsPresent(folder(), required);
        ADD_FAILURE();
    } catch (const sonarith::DownloadError& error) {
        EXPECT_EQ(error.description(), "Model file not found: Absent.mlmodelc");
    }
    const std::vector<std::pair<std::string, std::string>> layouts{
        {"Absent.mlmodelc", "Model file not found: Absent.mlmodelc"},
        {"File.mlmodelc", "Model path is not a directory: File.mlmodelc"},
        {"NoData.mlmodelc", "Missing coremldata.bin in model: NoData.mlmodelc"},
    };
    for (const auto& [name, message] : layouts) {
        try {
            ModelCache::validateCompiledModelLayout(folder() / name, name);
            ADD_FAILURE() << name;
        } catch (const sonarith::CocoaFileError& error) {
            EXPECT_EQ(error.description(), message);
        }
    }
}

TEST_F(Cache, UndersizedFilesAndPurge) {
    writeText(folder() / "a.bin", std::string(10, 'a'));
    writeText(folder() / "b.bin", std::string(20, 'b'));
    const std::vector<RemoteFile> listing{{"s/b.bin", 30, std::nullopt}, {"s/a.bin", 10, std::nullopt},
                                          {"s/c.bin", 5, std::nullopt}, {"s/d.bin", -1, std::nullopt}};
    EXPECT_EQ(ModelCache::undersizedFiles(listing, folder(), "s"),
              (std::vector<std::string>{"b.bin (20/30 bytes)", "c.bin (0/5 bytes)"}));

    writeText(folder().parent_path() / "locked" / ModelCache::lockFileName, "");
    writeText(folder().parent_path() / "locked" / "a.bin", "a");
    ModelCache::purgeCorruptedCache(folder());
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_NO_THROW(ModelCache::purgeCorruptedCache(folder()));
    // A held lock file stays, with the folder around it.
    ModelCache::purgeCorruptedCache(folder().parent_path() / "locked");
    EXPECT_FALSE(fs::exists(folder().parent_path() / "locked" / "a.bin"));
    EXPECT_TRUE(fs::exists(folder().parent_path() / "locked" / ModelCache::lockFileName));
}

}  // namespace
