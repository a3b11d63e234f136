// The offline diarization service's fixed settings: the identity of its
// pipeline settings, where its models live and when they count as cached,
// clearing them, and the repair of a damaged PLDA parameter file from a
// local model hub.

#include "core/diarization/DiarizationService.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/crypto/Crypto.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/Repo.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/OfflineDiarizerTestModels.hpp"
#include "tests/support/TempState.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using sonarith::OfflineDiarizerConfig;
using sonarith::Repo;

const std::string highAccuracyText =
    "pipeline=sonarith-0.17.7;windowDuration=10.0;stepRatio=0.1;minSegmentDuration=0.0;excludeOverlap=true;"
    "clusteringThreshold=0.6;constrainedAssignment=true;warmStartFa=0.07;warmStartFb=0.8;zeroVoteReembed=true;"
    "zeroVoteMinDuration=0.4;vbxMaxIterations=20;vbxConvergenceTolerance=0.0001";

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(DiarizationModelIdentityTest, TextAndProfileIdOfTheSettings) {
    const auto config = DiarizationService::highAccuracyConfig();
    EXPECT_EQ(DiarizationService::modelIdentityText(config), highAccuracyText);
    const auto identity = DiarizationService::modelIdentity(config);
    EXPECT_EQ(identity, (SpeakerModelIdentity{"sonarith-wespeaker-256", "02929cd690fb426c"}));
    EXPECT_EQ(identity.aggregationProfileId, platform::sha256Hex(highAccuracyText).substr(0, 16));
    EXPECT_EQ(DiarizationService::defaultModelIdentity(), identity);

    EXPECT_EQ(DiarizationService::modelIdentity(OfflineDiarizerConfig::defaultConfig()).aggregationProfileId,
              "dad139771250c788");
    auto changed = config;
    changed.clustering.threshold = 0.65;
    EXPECT_NE(DiarizationService::modelIdentity(changed).aggregationProfileId, identity.aggregationProfileId);
    auto small = config;
    small.vbx.convergenceTolerance = 0.00001;
    EXPECT_TRUE(DiarizationService::modelIdentityText(small).ends_with(";vbxConvergenceTolerance=1e-05"));

    // Speaker counts stay outside the identity.
    const DiarizationService exact(SpeakerDiarizationConstraint::exact(2), fs::path("/m"));
    const DiarizationService range(SpeakerDiarizationConstraint::range(1, std::nullopt), fs::path("/m"));
    EXPECT_EQ(exact.modelIdentity(), identity);
    EXPECT_EQ(range.modelIdentity(), identity);
}

TEST(DiarizationModelIdentityTest, HighAccuracyChangesFourDefaults) {
    auto config = DiarizationService::highAccuracyConfig();
    EXPECT_EQ(config.segmentation.stepRatio, 0.1);
    EXPECT_EQ(config.embedding.minSegmentDurationSeconds, 0.0);
    EXPECT_TRUE(config.zeroVoteReembed.enabled);
    EXPECT_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
    config.segmentation.stepRatio = 0.2;
    config.embedding.minSegmentDurationSeconds = 1.0;
    config.zeroVoteReembed.enabled = false;
    EXPECT_EQ(config, OfflineDiarizerConfig::defaultConfig());
}

class DiarizationModelCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = state_.root() / "models";
        folder_ = root_ / "speaker-diarization";
    }

    void placeNames(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            if (name.ends_with(".mlmodelc")) {
                fs::create_directories(folder_ / name);
            } else {
                writeAll(folder_ / name, "{}");
            }
        }
    }

    testing::TempState state_;
    fs::path root_;
    fs::path folder_;
};

TEST_F(DiarizationModelCacheTest, FolderIsTheStandardisedRootWithTheRepositoryFolder) {
    EXPECT_EQ(DiarizationService::modelCacheDirectory(fs::path("/a/b/../c/")), fs::path("/a/c/speaker-diarization"));
    EXPECT_EQ(DiarizationService::modelCacheDirectory(),
              state_.stateDir() / "Sonarith" / "Models" / "speaker-diarization");
    const DiarizationService service(SpeakerDiarizationConstraint::exact(2));
    EXPECT_EQ(service.modelsDirectory(), state_.stateDir() / "Sonarith" / "Models");
}

TEST_F(DiarizationModelCacheTest, CachedNeedsTheRevisionMarkerAndEveryModel) {
    const std::string pinned(sonarith::revision(Repo::diarizer));
    const std::vector<std::string> all = {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc",
                                          "PldaRho.mlmodelc", "plda-parameters.json"};
    placeNames(all);
    EXPECT_FALSE(DiarizationService::isModelCached(root_));  // no marker

    writeAll(folder_ / ".sonarith-revision", std::string(40, '0') + "\n");
    EXPECT_FALSE(DiarizationService::isModelCached(root_));  // another revision

    writeAll(folder_ / ".sonarith-revision", pinned + "\n");
    EXPECT_TRUE(DiarizationService::isModelCached(root_));
    DiarizationService service(SpeakerDiarizationConstraint::exact(2), root_);
    EXPECT_TRUE(service.hasCachedModels());

    fs::remove_all(folder_ / "FBank.mlmodelc");
    EXPECT_FALSE(DiarizationService::isModelCached(root_));
    EXPECT_FALSE(service.hasCachedModels());
}

TEST_F(DiarizationModelCacheTest, ClearingRemovesTheFolderOnlyAndNeverFails) {
    EXPECT_NO_THROW(DiarizationService::clearModelCache(root_));  // nothing there

    placeNames({"FBank.mlmodelc"});
    writeAll(root_ / "other" / "keep.txt", "keep");
    DiarizationService::clearModelCache(root_);
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_TRUE(fs::exists(root_ / "other" / "keep.txt"));

    // A link in the folder's place goes; what it points at stays.
    fs::create_directory_symlink(root_ / "other", folder_);
    DiarizationService::clearModelCache(root_);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_)));
    EXPECT_TRUE(fs::exists(root_ / "other" / "keep.txt"));
}

TEST(DiarizationPLDAParametersTest, ValidityTable) {
    const std::string valid = testing::pldaParametersText(std::vector<float>(128, 1.0f));
    const std::string wrapped = testing::pldaParametersText({1.0f, 2.0f}, 4);
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {valid, true},
        {wrapped, true},  // line breaks between groups are ignored
        {R"({"tensors":{"psi":{"data_base64":"AAAAAAAA"}}})", false},  // 6 bytes
        {R"({"tensors":{"psi":{"data_base64":""}}})", false},
        {R"({"tensors":{"psi":{"data_base64":5}}})", false},
        {R"({"tensors":{"psi":[]}})", false},
        {R"({"tensors":[]})", false},
        {R"([1,2])", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DiarizationService::validPLDAParameters(bytes(c.text)), c.valid) << c.text;
}

class DiarizationPLDARepairTest : public DiarizationModelCacheTest {
protected:
    void SetUp() override {
        DiarizationModelCacheTest::SetUp();
        state_.setEnv("REGISTRY_URL", server_.baseURL());
        local_ = folder_ / "plda-parameters.json";
        served_ = testing::pldaParametersText(std::vector<float>(128, 1.0f));
    }

    void serve(const std::string& body) {
        const std::string path = "/" + std::string(sonarith::rawValue(Repo::diarizer)) + "/resolve/" +
                                 std::string(sonarith::revision(Repo::diarizer)) + "/plda-parameters.json";
        server_.on("GET", path, testing::HttpTestResponse::text(200, body));
    }

    void repair(bool offline) {
        DiarizationService::repairPLDAParameters(
            root_, offline,
            [](const std::string& url, const std::string& description, int attempts, double backoff,
               std::stop_token stop) { return sonarith::ModelHub::fetchFile(url, description, attempts, backoff, stop); });
    }

    testing::HttpTestServer server_;
    fs::path local_;
    std::string served_;
    const std::string damaged_ = R"({"tensors":{"psi":{"data_base64":"AAAAAAAA"}}})";
};

TEST_F(DiarizationPLDARepairTest, ADamagedFileIsReplacedByTheHubsCopy) {
    writeAll(local_, damaged_);
    serve(served_);
    repair(false);
    EXPECT_EQ(readAll(local_), served_);
    EXPECT_EQ(server_.requestCount(), 1U);

    repair(false);  // now valid: no second fetch
    EXPECT_EQ(server_.requestCount(), 1U);
}

TEST_F(DiarizationPLDARepairTest, AMalformedDownloadKeepsTheLocalFile) {
    writeAll(local_, damaged_);
    serve(R"({"tensors":{}})");
    try {
        repair(false);
        ADD_FAILURE() << "no error";
    } catch (const sonarith::OfflineDiarizationError& error) {
        EXPECT_EQ(error.description(), "Processing failed: Downloaded PLDA parameters are malformed");
    }
    EXPECT_EQ(readAll(local_), damaged_);
}

TEST_F(DiarizationPLDARepairTest, OfflineOrWithoutALocalFileNothingIsFetched) {
    serve(served_);
    repair(false);  // no local file: the model download brings it
    EXPECT_FALSE(fs::exists(local_));

    writeAll(local_, damaged_);
    repair(true);
    EXPECT_EQ(readAll(local_), damaged_);
    EXPECT_EQ(server_.requestCount(), 0U);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(DiarizationService::repairPLDAParameters(root_, false, {}, stop.get_token()), CancellationError);
}

}  // namespace
}  // namespace tolvane
