#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/SystemError.hpp"
#include "speech/hub/DownloadError.hpp"
#include "speech/hub/HFClient.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelRegistry.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/fs/FileError.hpp"

namespace {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;
using sonarith::DownloadConfig;
using sonarith::DownloadError;
using sonarith::DownloadPhase;
using sonarith::DownloadProgress;
using sonarith::ModelHub;
using sonarith::Repo;
using sonarith::testing::FakeHub;
using sonarith::testing::readText;
using sonarith::testing::writeText;

const std::string kRepository = "Ketterby/silero-vad-coreml";
const std::string kBundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

// y = linear(x, W), W in the blob file; `operation` replaces "linear" to
// make a model the runtime cannot run.
void writeBundle(const fs::path& bundle, const std::string& operation = "linear") {
    MLProgramBuilder builder;
    auto& f = builder.function("main", "ios17");
    f.input("x", "fp32", MLProgramBuilder::dims({1, 2}));
    f.constant("w", MLProgramBuilder::Value::floats({3, 2}, {1, 0.5, -0.25, 2, 1.5, 1}), true);
    f.op(operation, {{"x", "x"}, {"weight", "w"}}, {"y", "fp32", MLProgramBuilder::dims({1, 3})});
    f.output("y");
    builder.write(bundle);
    writeText(bundle / "coremldata.bin", "compiled");
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Hub : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::string_view name : sonarith::HFClient::tokenVariables) {
            state_.setEnv(std::string(name), std::nullopt);
        }
        publishModel();
    }

    void TearDown() override {
        ModelHub::setOfflineMode(false);
        sonarith::ModelRegistry::setRevisionOverrides({});
    }

    void publishModel(const std::string& operation = "linear") {
        const fs::path source = state_.root() / ("source-" + operation) / kBundle;
        writeBundle(source, operation);
        hub_.putFolder(kBundle, source);
        hub_.put("config.json", "{\"threshold\":0.5}");
        hub_.put("README.md", "# not needed");
        hub_.publish();
    }

    fs::path models() const { return state_.root() / "Models"; }
    fs::path folder() const { return models() / "silero-vad"; }

    tolvane::testing::TempState state_;
    FakeHub hub_{state_, kRepository};
    const DownloadConfig config_ = DownloadConfig(30, 0, 0, 2);
};

TEST_F(Hub, DownloadsTheRepositoryIntoItsFolderOnce) {
    std::mutex lock;
    std::vector<DownloadProgress> reports;
    const auto record = [&](const DownloadProgress& progress) {
        std::lock_guard guard(lock);
        reports.push_back(progress);
    };
    ModelHub::download(Repo::vad, models(), std::nullopt, {}, config_, record);

    EXPECT_TRUE(fs::exists(folder() / kBundle / "model.mil"));
    EXPECT_TRUE(fs::exists(folder() / kBundle / "weights" / "weight.bin"));
    EXPECT_EQ(readText(folder() / "config.json"), "{\"threshold\":0.5}");
    EXPECT_FALSE(fs::exists(folder() / "README.md"));
    EXPECT_FALSE(fs::exists(folder() / ".sonarith-revision"));  // revision "main" carries no marker
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 0.5);
    for (const auto& report : reports) {
        EXPECT_LE(report.fractionCompleted, 0.5);
    }

    const std::size_t fileRequests = hub_.fileRequestCount();
    EXPECT_EQ(fileRequests, 5U);
    EXPECT_EQ(hub_.fileRequestCount("README.md"), 0U);
    ModelHub::download(Repo::vad, models(), std::nullopt, {}, config_);
    EXPECT_EQ(hub_.fileRequestCount(), fileRequests);
}

TEST_F(Hub, APinnedRevisionIsFetchedAtThatRevisionAndMarked) {
    const std::string pinned = "0123456789abcdef0123456789abcdef01234567";
    FakeHub pinnedHub(state_, kRepository, pinned);
    const fs::path source = state_.root() / "pinned" / kBundle;
    writeBundle(source);
    pinnedHub.putFolder(kBundle, source);
    pinnedHub.publish();
    sonarith::ModelRegistry::setRevisionOverrides({{kRepository, pinned}});
    writeText(folder() / "stale.bin", "from another revision");
    writeText(folder() / ".sonarith-revision", "main-era\n");

    ModelHub::download(Repo::vad, models(), std::nullopt, {}, config_);
    EXPECT_EQ(readText(folder() / ".sonarith-revision"), pinned + "\n");
    EXPECT_FALSE(fs::exists(folder() / "stale.bin"));
    EXPECT_TRUE(fs::exists(folder() / kBundle / "model.mil"));
    EXPECT_EQ(pinnedHub.fileRequestCount(), 4U);
}

TEST_F(Hub, AHostileListingWritesNothingOutsideTheModelsFolder) {
    tolvane::testing::HttpTestResponse hostile;
    hostile.contentType = "application/json";
    hostile.body = R"([{"type":"file","path":"config.json","size":2},{"type":"file","path":"../x","size":3}])";
    hub_.server.on("GET", hub_.treeURLPath(""), hostile);
    hub_.server.on("GET", "/" + kRepository + "/resolve/main/../x", tolvane::testing::HttpTestResponse::text(200, "pwn"));

    try {
        ModelHub::download(Repo::vad, models(), std::nullopt, {}, config_);
        ADD_FAILURE() << "expected invalidResponse";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::invalidResponse);
    }
    EXPECT_FALSE(fs::exists(models() / "x"));
    EXPECT_FALSE(fs::exists(state_.root() / "x"));
    EXPECT_EQ(hub_.fileRequestCount(), 0U);
}

TEST_F(Hub, OfflineModeFailsBeforeAnyRequest) {
    ModelHub::setOfflineMode(true);
    try {
        ModelHub::download(Repo::vad, models());
        ADD_FAILURE();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.description(), "Sonarith offline mode: download(silero-vad) blocked");
    }
    try {
        (void)ModelHub::loadModels(Repo::vad, {kBundle}, models(), platform::MLComputeUnits::cpuOnly);
        ADD_FAILURE();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.description(),
                  "Sonarith offline mode: required models missing for silero-vad: " + kBundle);
    }
    EXPECT_EQ(hub_.server.requestCount(), 0U);
}

TEST_F(Hub, LoadModelsDownloadsAndLoads) {
    std::vector<DownloadProgress> reports;
    const auto loaded = ModelHub::loadModels(Repo::vad, {kBundle}, models(), platform::MLComputeUnits::cpuOnly,
                                             std::nullopt, config_,
                                             [&](const DownloadProgress& progress) { reports.push_back(progress); });
    ASSERT_EQ(loaded.size(), 1U);
    EXPECT_EQ(loaded.begin()->first, kBundle);
    EXPECT_EQ(loaded.begin()->second->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

TEST_F(Hub, ACorruptBundleIsPurgedAndFetchedOnceThenLoads) {
    ModelHub::download(Repo::vad, models(), std::nullopt, {}, config_);
    ASSERT_EQ(hub_.fileRequestCount(kBundle + "/weights/weight.bin"), 1U);
    // The weights lose their tail, as after a crash of a copy.
    const fs::path weights = folder() / kBundle / "weights" / "weight.bin";
    const std::string whole = readText(weights);
    writeText(weights, whole.substr(0, whole.size() / 2));

    ::testing::internal::CaptureStderr();
    const auto loaded = ModelHub::loadModels(Repo::vad, {kBundle}, models(), platform::MLComputeUnits::cpuOnly,
                                             std::nullopt, config_);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.size(), 1U);
    EXPECT_NE(stderrText.find("First load failed: "), std::string::npos) << stderrText;
    EXPECT_EQ(hub_.fileRequestCount(kBundle + "/weights/weight.bin"), 2U);
    EXPECT_EQ(readText(weights), whole);
    EXPECT_EQ(entriesOf(models()), std::vector<std::string>{"silero-vad"}) << "no staging folder stays";
}

// A set that fails to load is given up only for a complete fresh one: with the
// hub unreachable, the damaged files stay and the error tells both failures.
TEST_F(Hub, ADamagedSetIsKeptWhenTheFreshDownloadFails) {
    ModelHub::download(Repo::vad, models(), std::nullopt, {}, config_);
    const fs::path weights = folder() / kBundle / "weights" / "weight.bin";
    const std::string whole = readText(weights);
    writeText(weights, whole.substr(0, whole.size() / 2));
    const std::string damaged = readText(weights);
    hub_.server.stop();

    try {
        (void)ModelHub::loadModels(Repo::vad, {kBundle}, models(), platform::MLComputeUnits::cpuOnly, std::nullopt,
                                   config_);
        ADD_FAILURE() << "expected redownloadFailed";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::redownloadFailed);
        EXPECT_FALSE(error.loadError().empty());
        const auto* download = dynamic_cast<const platform::SystemError*>(error.underlying().get());
        ASSERT_NE(download, nullptr);
        EXPECT_TRUE(download->isURLError(platform::URLErrorCode::cannotConnectToHost)) << download->description();
        const std::string loaded = error.loadError().ends_with(".") ? error.loadError() : error.loadError() + ".";
        EXPECT_EQ(error.description(),
                  "The silero-vad models could not be loaded, and a fresh copy could not be downloaded; the existing "
                  "files were kept. Loading: " + loaded + " Downloading: Could not connect to the server.");
    }
    EXPECT_EQ(readText(weights), damaged);
    EXPECT_EQ(readText(folder() / "config.json"), "{\"threshold\":0.5}");
    EXPECT_TRUE(fs::exists(folder() / kBundle / "model.mil"));
    EXPECT_EQ(entriesOf(models()), std::vector<std::string>{"silero-vad"}) << "no staging folder stays";

    // The same through a caller's own load.
    try {
        (void)ModelHub::loadWithRecovery<int>(Repo::vad, models(), {kBundle}, std::nullopt, config_, {}, []() -> int {
            throw platform::MLModelError(platform::MLModelError::Case::truncatedWeights, "weight.bin");
        });
        ADD_FAILURE() << "expected redownloadFailed";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::redownloadFailed);
    }
    EXPECT_EQ(readText(weights), damaged);
}

TEST_F(Hub, AnUnsupportedOperationKeepsTheFolderAndFailsClearly) {
    const fs::path source = state_.root() / "unsupported" / kBundle;
    writeBundle(source, "frobnicate");
    hub_.putFolder(kBundle, source);
    hub_.publish();

    try {
        (void)ModelHub::loadModels(Repo::vad, {kBundle}, models(), platform::MLComputeUnits::cpuOnly, std::nullopt,
                                   config_);
        ADD_FAILURE() << "expected unsupportedOperation";
    } catch (const platform::MLModelError& error) {
        EXPECT_EQ(error.errorCase(), platform::MLModelError::Case::unsupportedOperation);
        EXPECT_NE(error.description().find("frobnicate"), std::string::npos) << error.description();
    }
    EXPECT_TRUE(fs::exists(folder() / kBundle / "model.mil"));
    EXPECT_EQ(hub_.fileRequestCount(kBundle + "/model.mil"), 1U);  // never fetched again
}

TEST_F(Hub, CancelledAndTransientLoadsKeepTheFolder) {
    ModelHub::download(Repo::vad, models(), std::nullopt, {}, config_);
    const std::size_t fileRequests = hub_.fileRequestCount();
    const std::set<std::string> required{kBundle};
    const auto load = [&](std::exception_ptr failure) {
        return ModelHub::loadWithRecovery<int>(Repo::vad, models(), required, std::nullopt, config_, {},
                                               [&]() -> int { std::rethrow_exception(failure); });
    };
    EXPECT_THROW(load(std::make_exception_ptr(tolvane::CancellationError())), tolvane::CancellationError);
    EXPECT_THROW(load(std::make_exception_ptr(platform::SystemError::url(platform::URLErrorCode::timedOut))),
                 platform::SystemError);
    EXPECT_THROW(load(std::make_exception_ptr(platform::MLModelError(platform::MLModelError::Case::unsupportedOperation,
                                                                     "op"))),
                 platform::MLModelError);
    EXPECT_TRUE(fs::exists(folder() / kBundle / "weights" / "weight.bin"));
    EXPECT_EQ(hub_.fileRequestCount(), fileRequests);

    // A corruption error is cured by one fresh download.
    int calls = 0;
    const int result = ModelHub::loadWithRecovery<int>(Repo::vad, models(), required, std::nullopt, config_, {}, [&] {
        if (++calls == 1) {
            throw platform::MLModelError(platform::MLModelError::Case::truncatedWeights, "weight.bin");
        }
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(hub_.fileRequestCount(), fileRequests + 5);
}

TEST_F(Hub, SubFolderDownloadTakesWhatIsNotSkipped) {
    hub_.put("voices/af.bin", std::string(300, 'a'));
    hub_.put("voices/bm.bin", std::string(200, 'b'));
    hub_.put("voices/extra/cf.bin", std::string(100, 'c'));
    hub_.put("voices/skip.bin", "skipped");
    hub_.put("voices/empty.bin", "");
    hub_.publish();

    std::mutex lock;
    std::vector<double> fractions;
    ModelHub::download(
        Repo::vad, "voices", models(), DownloadConfig(30, 0, 0, 2),
        [&](const DownloadProgress& progress) {
            std::lock_guard guard(lock);
            fractions.push_back(progress.fractionCompleted);
        },
        [](const std::string& path) { return path == "voices/skip.bin"; });

    EXPECT_EQ(readText(models() / "voices" / "af.bin"), std::string(300, 'a'));
    EXPECT_EQ(readText(models() / "voices" / "extra" / "cf.bin"), std::string(100, 'c'));
    EXPECT_TRUE(fs::exists(models() / "voices" / "empty.bin"));
    EXPECT_FALSE(fs::exists(models() / "voices" / "skip.bin"));
    EXPECT_EQ(hub_.fileRequestCount("voices/skip.bin"), 0U);
    EXPECT_EQ(hub_.fileRequestCount("voices/empty.bin"), 0U);
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin() + 1, fractions.end()));
}

}  // namespace

namespace {

TEST_F(Hub, TwoConcurrentDownloadsOfOneRepositoryFetchEachFileOnce) {
    state_.setEnv("HUGGINGFACEHUB_API_TOKEN", "hub-token");
    std::vector<std::jthread> downloads;
    for (int i = 0; i < 2; ++i) {
        downloads.emplace_back([&] { ModelHub::download(Repo::vad, models(), std::nullopt, {}, config_); });
    }
    downloads.clear();
    EXPECT_EQ(hub_.fileRequestCount(), 5U);
    for (const auto& request : hub_.server.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer hub-token") << request.path;
    }
}

TEST_F(Hub, CachesAreClearedAndLocatedBelowTheModelsFolder) {
    EXPECT_THROW(ModelHub::clearCache(Repo::vad, models()), platform::FileError);
    ModelHub::download(Repo::vad, models(), std::nullopt, {}, config_);
    ModelHub::clearCache(Repo::vad, models());
    EXPECT_FALSE(fs::exists(folder()));

    const fs::path root = sonarith::defaultModelsDirectory();
    EXPECT_EQ(root.filename(), "Models");
    EXPECT_EQ(root.parent_path().filename(), "Sonarith");
    EXPECT_EQ(sonarith::defaultModelsDirectory(Repo::parakeetEou160), root / "parakeet-eou-streaming" / "160ms");
    writeText(sonarith::defaultModelsDirectory(Repo::vad) / "x.bin", "x");
    writeText(state_.home() / ".cache" / "sonarith" / "y.bin", "y");
    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(state_.home() / ".cache" / "sonarith"));
    EXPECT_NO_THROW(ModelHub::clearAllCaches());
}

TEST_F(Hub, FetchWithAuthHandsBackAnyAnswer) {
    hub_.server.on("GET", "/index.json", tolvane::testing::HttpTestResponse::text(404, "{\"error\":\"no\"}"));
    const auto response = ModelHub::fetchWithAuth(hub_.server.url("/index.json"));
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_EQ(response.bodyText(), "{\"error\":\"no\"}");
    const auto data = ModelHub::fetchFile(hub_.server.url(hub_.fileURLPath("config.json")), "config", 1, 0);
    EXPECT_EQ(std::string(data.begin(), data.end()), "{\"threshold\":0.5}");
}

}  // namespace
