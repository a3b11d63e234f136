// The Parakeet model set: file names and folder checks, the vocabulary file,
// the local load, and the loads and downloads through a model hub on
// 127.0.0.1 with their recovery decisions.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModelError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/hub/DownloadError.hpp"
#include "speech/hub/HFClient.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelRegistry.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/TempState.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

using tolvane::testing::failureOf;

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testing::FakeHub;
using testing::readText;
using testing::writeText;
using testmodels::FrameCodedSpeech;
using testmodels::ParakeetTestModelOptions;

class AsrModelsTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        for (std::string_view name : HFClient::tokenVariables) state_.setEnv(std::string(name), std::nullopt);
    }
    void TearDown() override {
        ModelHub::setOfflineMode(false);
        ModelRegistry::setRevisionOverrides({});
    }

    fs::path models() const { return state_.root() / "Models"; }
    fs::path folderOf(AsrModelVersion version) const { return models() / folderName(repository(version)); }

    // A set written into a source folder and offered by `hub`, the
    // vocabulary unless left out.
    fs::path publish(FakeHub& hub, const ParakeetTestModelOptions& options = {}, bool withVocabulary = true) {
        const fs::path source = state_.root() / "published" / std::to_string(published_++);
        testmodels::writeParakeetModelSet(source, options);
        for (const auto& entry : fs::directory_iterator(source)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory()) {
                hub.putFolder(name, entry.path());
            } else if (withVocabulary) {
                hub.put(name, readText(entry.path()));
            }
        }
        hub.publish();
        return source;
    }

    // Whether the set recognises a short generated sentence.
    static bool recognises(const AsrModels& set) {
        AsrManager manager(ASRConfig::defaultConfig(), set);
        FrameCodedSpeech speech;
        speech.say(2, "it works");
        TdtDecoderState state(manager.decoderLayerCount());
        return manager.transcribe(speech.render(32000), state).text == speech.text();
    }

    static bool loggedStartingWith(const platform::ScopedLogCapture& log, const std::string& prefix) {
        const auto messages = log.messages();
        return std::any_of(messages.begin(), messages.end(),
                           [&](const std::string& message) { return message.starts_with(prefix); });
    }


    tolvane::testing::TempState state_;
    int published_ = 0;
};

// ---------------------------------------------------------------- Files and folders

TEST_F(AsrModelsTests, EachVersionNamesItsFiles) {
    const auto names = [](AsrModelVersion version, ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8) {
        return AsrModels::getModelFileNames(version, precision);
    };
    EXPECT_EQ(names(AsrModelVersion::tdtJa),
              (AsrModelFileNames{"Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json"}));
    EXPECT_EQ(names(AsrModelVersion::v2),
              (AsrModelFileNames{"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"}));
    EXPECT_EQ(names(AsrModelVersion::v3, ParakeetEncoderPrecision::int4).encoder, "EncoderInt4.mlmodelc");
    EXPECT_EQ(names(AsrModelVersion::ultra, ParakeetEncoderPrecision::int4).encoder, "Encoder.mlmodelc");
    EXPECT_EQ(names(AsrModelVersion::phonon2).joint, "JointDecisionv3.mlmodelc");
    EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8),
              (ModelNames::NameSet{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}));
    EXPECT_EQ(AsrModels::repoPath(state_.root() / "anything" / "", AsrModelVersion::redux),
              state_.root() / "parakeet-redux");
    EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::v3).filename(), "parakeet-tdt-0.6b-v3");
}

TEST_F(AsrModelsTests, PresenceChecksFollowTheVersionAndThePath) {
    const auto lay = [](const fs::path& folder, std::initializer_list<std::string> names) {
        for (const auto& name : names) writeText(folder / name, "");
    };
    // A v2 set does not count as a tdtJa set.
    const fs::path ja = state_.root() / "a" / "parakeet-ja";
    lay(ja, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc",
             "parakeet_vocab.json"});
    EXPECT_FALSE(AsrModels::modelsExist(ja, AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8));
    lay(ja, {"Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json"});
    EXPECT_TRUE(AsrModels::modelsExist(ja, AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8));
    // Inferred without regard to case.
    EXPECT_TRUE(AsrModels::modelsExist(state_.root() / "a" / "PARAKEET-JA"));

    // The fused build needs no encoder, and its name wins over v2's in one path.
    const fs::path fused = state_.root() / "parakeet-tdt-0.6b-v2" / "parakeet-tdt-ctc-110m";
    lay(fused, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"});
    EXPECT_TRUE(AsrModels::modelsExist(fused));

    // v3 with int4 wants its own encoder; a path without a known name means
    // the v3 int8 set in the v3 folder beside it.
    const fs::path v3 = state_.root() / "b" / "parakeet-tdt-0.6b-v3";
    lay(v3, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc",
             "parakeet_vocab.json"});
    EXPECT_TRUE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    EXPECT_FALSE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
    EXPECT_TRUE(AsrModels::modelsExist(state_.root() / "b" / "custom"));
    fs::remove(v3 / "parakeet_vocab.json");
    EXPECT_FALSE(AsrModels::modelsExist(state_.root() / "b" / "custom"));
}

TEST_F(AsrModelsTests, ValidationLoadsEveryModelOfTheDefaultFolder) {
    platform::ScopedLogCapture log;
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8));
    EXPECT_TRUE(loggedStartingWith(log, "Model validation failed: model files not found"));
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::tdtCtc110m);
    testmodels::writeParakeetModelSet(folder, {.version = AsrModelVersion::tdtCtc110m});
    EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8));
    testmodels::corruptBundle(folder / "JointDecision.mlmodelc");
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8));
    EXPECT_TRUE(loggedStartingWith(log, "Model validation failed: Joint - "));
    EXPECT_TRUE(fs::exists(folder / "JointDecision.mlmodelc"));  // nothing is repaired
}

TEST_F(AsrModelsTests, VocabularyFilesAreArraysOrObjectsOfPieces) {
    struct Case {
        std::string text;
        TokenVocabulary vocabulary;
        std::string failure;
    };
    const std::vector<Case> cases{
        {R"(["<unk>", "a"])", {{0, "<unk>"}, {1, "a"}}, ""},
        {R"({"0": "a", "x": "b", "2": "c", "+3": "d", "-1": "e", "": "f"})", {{0, "a"}, {2, "c"}, {3, "d"}, {-1, "e"}}, ""},
        {"[]", {}, ""},
        {"[1, 2]", {}, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"({"0": 1})", {}, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"(["a", "b")", {}, "Failed to load ASR models: Vocabulary parsing failed"},
    };
    const fs::path file = state_.root() / "vocab.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeText(file, c.text);
        platform::ScopedLogCapture log;
        if (c.failure.empty()) {
            EXPECT_EQ(AsrModels::parseVocabulary(file), c.vocabulary);
        } else {
            EXPECT_EQ(failureOf([&] { (void)AsrModels::parseVocabulary(file); }), c.failure);
        }
    }
    platform::ScopedLogCapture log;
    writeText(file, "{\"0\": \"a\"");
    (void)failureOf([&] { (void)AsrModels::parseVocabulary(file); });
    EXPECT_TRUE(loggedStartingWith(log, "Failed to load or parse vocabulary file at " + file.string() + ": "));
    EXPECT_EQ(failureOf([&] { (void)AsrModels::parseVocabulary(state_.root() / "none.json"); }),
              "ASR model 'none.json' not found at: " + (state_.root() / "none.json").string());
}

TEST_F(AsrModelsTests, ALocalVocabularyMustHoldEveryTokenBeforeTheBlank) {
    const fs::path folder = state_.root() / "local";
    testmodels::writeParakeetModelSet(folder, {.version = AsrModelVersion::v2, .writeVocabulary = false});
    testmodels::writeVocabulary(folder / "parakeet_vocab.json", 1023);
    EXPECT_EQ(failureOf([&] { (void)AsrModels::loadLocal(folder, {.version = AsrModelVersion::v2}); }),
              "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");

    testmodels::writeVocabulary(folder / "parakeet_vocab.json", 2000);  // ids past the blank are fine
    const AsrModels set = AsrModels::loadLocal(
        folder, {.version = AsrModelVersion::v2, .encoderComputeUnits = platform::MLComputeUnits::cpuAndGPU});
    EXPECT_EQ(set.encoder->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(set.preprocessor->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(set.decoder->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(recognises(set));

    fs::remove_all(folder / "JointDecision.mlmodelc");
    EXPECT_EQ(failureOf([&] { (void)AsrModels::loadLocal(folder, {.version = AsrModelVersion::v2}); }),
              "ASR model 'JointDecision.mlmodelc' not found at: " + (folder / "JointDecision.mlmodelc").string());
}

TEST_F(AsrModelsTests, ConfigurationsFollowTheContinuousIntegrationVariable) {
    state_.setEnv("CI", "");
    EXPECT_EQ(AsrModels::optimizedConfiguration(true).computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(AsrModels::optimizedConfiguration(true).allowLowPrecisionAccumulationOnGPU);
    state_.setEnv("CI", std::nullopt);
    EXPECT_EQ(AsrModels::optimizedConfiguration(false).computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(AsrModels::optimizedConfiguration(false).allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(AsrModels::defaultConfiguration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(AsrModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
}

TEST_F(AsrModelsTests, OnlyTheV3FamilyGetsTheFreshDownloadHint) {
    for (const AsrModelVersion version : allCases<AsrModelVersion>) {
        const std::string file = AsrModels::getModelFileNames(version, ParakeetEncoderPrecision::int8).joint;
        const std::string plain = "Failed to load ASR models: Failed to load joint model " + file;
        EXPECT_EQ(AsrModels::jointLoadFailure(version, file).description(),
                  isV3Family(version)
                      ? plain + " (required for v3; delete the models directory to force a fresh download)"
                      : plain)
            << caseName(version);
    }
}

// ---------------------------------------------------------------- Through the hub

TEST_F(AsrModelsTests, ASetIsFetchedOnceAndACompleteFolderMakesNoRequest) {
    FakeHub hub(state_, std::string(rawValue(Repo::parakeetV3)));
    publish(hub);
    const fs::path folder = folderOf(AsrModelVersion::v3);

    const AsrModels set = AsrModels::load(folder);
    EXPECT_TRUE(recognises(set));
    EXPECT_EQ(set.preprocessor->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(set.decoder->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    const std::size_t requests = hub.server.requestCount();
    EXPECT_EQ(hub.fileRequestCount("Decoder.mlmodelc/model.mil"), 1U);

    platform::ScopedLogCapture log;
    EXPECT_EQ(AsrModels::download(folder), folder);
    (void)AsrModels::load(folder);
    EXPECT_EQ(hub.server.requestCount(), requests);
    EXPECT_TRUE(loggedStartingWith(log, "ASR models already present at: " + folder.string()));
    EXPECT_FALSE(loggedStartingWith(log, "Successfully downloaded ASR models"));
}

TEST_F(AsrModelsTests, ATransientNetworkErrorKeepsTheFolder) {
    FakeHub hub(state_, std::string(rawValue(Repo::parakeetV3)));
    const fs::path folder = folderOf(AsrModelVersion::v3);
    testmodels::writeParakeetModelSet(folder);
    fs::remove_all(folder / "Decoder.mlmodelc");
    hub.server.on("GET", hub.treeURLPath(""), tolvane::testing::HttpTestResponse::text(503, "busy"));

    platform::ScopedLogCapture log;
    try {
        (void)AsrModels::load(folder);
        ADD_FAILURE() << "expected a rate limit";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::rateLimited);
        EXPECT_TRUE(loggedStartingWith(
            log, "Load failed with transient network error; preserving model cache for resume. " + error.description()));
    }
    EXPECT_TRUE(fs::exists(folder / "Preprocessor.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(folder / "parakeet_vocab.json"));
}

TEST_F(AsrModelsTests, ACorruptDecoderIsPurgedFetchedOnceMoreAndLoads) {
    FakeHub hub(state_, std::string(rawValue(Repo::parakeetV3)));
    publish(hub);
    const fs::path folder = folderOf(AsrModelVersion::v3);
    (void)AsrModels::download(folder);
    ASSERT_EQ(hub.fileRequestCount("Decoder.mlmodelc/model.mil"), 1U);
    testmodels::corruptBundle(folder / "Decoder.mlmodelc");

    platform::ScopedLogCapture log;
    const AsrModels set = AsrModels::load(folder);
    EXPECT_TRUE(recognises(set));
    EXPECT_TRUE(loggedStartingWith(log, "First load failed: "));
    EXPECT_EQ(hub.fileRequestCount("Decoder.mlmodelc/model.mil"), 2U);
}

TEST_F(AsrModelsTests, AnUnsupportedOperationKeepsTheFolder) {
    FakeHub hub(state_, std::string(rawValue(Repo::parakeetV3)));
    const fs::path source = publish(hub);
    testmodels::writeUnsupportedOperationBundle(source / "JointDecisionv3.mlmodelc");
    hub.putFolder("JointDecisionv3.mlmodelc", source / "JointDecisionv3.mlmodelc");
    hub.publish();
    const fs::path folder = folderOf(AsrModelVersion::v3);

    try {
        (void)AsrModels::load(folder);
        ADD_FAILURE() << "expected an unsupported operation";
    } catch (const platform::MLModelError& error) {
        EXPECT_EQ(error.errorCase(), platform::MLModelError::Case::unsupportedOperation);
    }
    EXPECT_TRUE(fs::exists(folder / "JointDecisionv3.mlmodelc" / "model.mil"));
    EXPECT_EQ(hub.fileRequestCount("JointDecisionv3.mlmodelc/model.mil"), 1U);
}

TEST_F(AsrModelsTests, TheFusedBuildLoadsWithoutACtcHeadAndKeepsTheBoostingFolder) {
    FakeHub hub(state_, std::string(rawValue(Repo::parakeetTdtCtc110m)));
    publish(hub, {.version = AsrModelVersion::tdtCtc110m});
    // Custom-vocabulary boosting's models, in the folder a CTC head would come from.
    const fs::path boosting = models() / folderName(Repo::parakeetCtc110m);
    writeText(boosting / "MelSpectrogram.mlmodelc" / "model.mil", "boosting");
    writeText(boosting / "AudioEncoder.mlmodelc" / "model.mil", "boosting");

    platform::ScopedLogCapture log;
    const AsrModels set = AsrModels::load(folderOf(AsrModelVersion::tdtCtc110m), {.version = AsrModelVersion::tdtCtc110m});
    EXPECT_EQ(set.encoder, nullptr);
    EXPECT_EQ(set.ctcHead, nullptr);
    EXPECT_TRUE(recognises(set));
    EXPECT_TRUE(loggedStartingWith(log, "CTC head model not available: "));
    EXPECT_EQ(readText(boosting / "MelSpectrogram.mlmodelc" / "model.mil"), "boosting");
    EXPECT_EQ(readText(boosting / "AudioEncoder.mlmodelc" / "model.mil"), "boosting");

    // A head in the build's own folder is taken from there.
    testmodels::writeCtcHead(folderOf(AsrModelVersion::tdtCtc110m) / "CtcHead.mlmodelc");
    EXPECT_NE(AsrModels::load(folderOf(AsrModelVersion::tdtCtc110m), {.version = AsrModelVersion::tdtCtc110m}).ctcHead,
              nullptr);
}

TEST_F(AsrModelsTests, AVocabularyMissingAfterTheDownloadComesFromMain) {
    const std::string pinned = "0123456789abcdef0123456789abcdef01234567";
    const std::string repository(rawValue(Repo::parakeetV3));
    FakeHub hub(state_, repository, pinned);
    const fs::path source = publish(hub, {}, false);
    ModelRegistry::setRevisionOverrides({{repository, pinned}});
    hub.server.on("GET", "/" + repository + "/resolve/main/parakeet_vocab.json",
                  tolvane::testing::HttpTestResponse::text(200, readText(source / "parakeet_vocab.json")));

    platform::ScopedLogCapture log;
    const fs::path folder = AsrModels::download(std::nullopt);
    EXPECT_EQ(folder, AsrModels::defaultCacheDirectory(AsrModelVersion::v3));
    EXPECT_TRUE(loggedStartingWith(log, "Vocabulary parakeet_vocab.json missing after model download; fetching directly"));
    EXPECT_EQ(readText(folder / "parakeet_vocab.json"), readText(source / "parakeet_vocab.json"));
    EXPECT_TRUE(recognises(AsrModels::load(folder)));
}

TEST_F(AsrModelsTests, AForcedDownloadRenewsOnlyTheVersionFolder) {
    FakeHub hub(state_, std::string(rawValue(Repo::parakeetV3)));
    publish(hub);
    (void)AsrModels::download(folderOf(AsrModelVersion::v3));
    writeText(folderOf(AsrModelVersion::v3) / "stale.txt", "left by an old version");
    // A target beside the version folder, holding something of its own.
    const fs::path target = models() / "my-models";
    writeText(target / "notes.txt", "mine");

    EXPECT_EQ(AsrModels::download(target, {.force = true}), target);
    EXPECT_EQ(readText(target / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(folderOf(AsrModelVersion::v3) / "stale.txt"));
    EXPECT_TRUE(AsrModels::modelsExist(folderOf(AsrModelVersion::v3), AsrModelVersion::v3,
                                       ParakeetEncoderPrecision::int8));
    EXPECT_EQ(hub.fileRequestCount("Decoder.mlmodelc/model.mil"), 2U);
}

}  // namespace
}  // namespace sonarith
