#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "speech/nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/TempState.hpp"
#include "tools/nemotron_test_models/NemotronMultilingualTestModels.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using platform::LogLevel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testmodels::NemotronMultilingualFolderOptions;

// The system log records the package's warnings at its error level.
constexpr LogLevel kLoggedWarning = LogLevel::error;

std::vector<double> multilingualValues(const MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t k = 0; k < array.count(); ++k) values.push_back(array.value(k));
    return values;
}

std::shared_ptr<MLMultiArray> multilingualLogits(const std::vector<float>& values) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, std::int64_t(values.size())},
                                                MLMultiArrayDataType::float32);
    for (std::size_t k = 0; k < values.size(); ++k) array->setValue(std::int64_t(k), values[k]);
    return array;
}

// Logits of the test vocabulary (ids 0 to 7 and the blank 8) with the blank and "▁ku" set.
std::vector<float> blankAgainstKu(float blank, float ku) {
    std::vector<float> logits(9, -5.0f);
    logits[testmodels::kMultilingualBlankId] = blank;
    logits[testmodels::kMultilingualKuId] = ku;
    return logits;
}

class MultilingualSessionTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        for (const char* name : {"SONARITH_ENCODER_CU", "SONARITH_DECODER_CU", "SONARITH_JOINT_CU",
                                 "SONARITH_DECODERJOINT_CU", "SONARITH_JOINT_BATCHED_CU",
                                 "SONARITH_ENABLE_SMART_SPECULATIVE"}) {
            state_.setEnv(name, std::nullopt);
        }
    }

    fs::path folder(const std::string& name, const NemotronMultilingualFolderOptions& options = {}) const {
        const fs::path path = state_.root() / "variants" / name;
        testmodels::writeNemotronMultilingualFolder(path, options);
        return path;
    }

    static std::vector<platform::LogRecord> recordsWith(const platform::ScopedLogCapture& log,
                                                        const std::string& prefix) {
        std::vector<platform::LogRecord> found;
        for (const auto& record : log.records()) {
            if (record.message.starts_with(prefix)) found.push_back(record);
        }
        return found;
    }
    static bool logged(const platform::ScopedLogCapture& log, const std::string& message,
                       std::optional<LogLevel> level = std::nullopt) {
        for (const auto& record : log.records()) {
            if (record.message == message && (!level || record.level == *level)) return true;
        }
        return false;
    }

    tolvane::testing::TempState state_;
};

// ---------------------------------------------------------------- Session state

TEST_F(MultilingualSessionTests, ANewSessionStartsFromTheBuiltInConfiguration) {
    platform::ScopedLogCapture log;
    Manager session;
    EXPECT_EQ(session.promptId(), 101);
    EXPECT_EQ(session.detectedLanguage(), std::nullopt);
    EXPECT_FALSE(session.forcedPrefixEnabled());
    EXPECT_FALSE(session.appendTerminalPunctuation());
    EXPECT_EQ(session.counters(), Manager::Counters{});
    const platform::MLModelConfiguration configuration = session.mlConfiguration();
    EXPECT_EQ(configuration.computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    const Manager::SessionState state = session.sessionState();
    EXPECT_EQ(state.jointNoEncProjBatchedK, 8);
    EXPECT_EQ(state.lastToken, 13087);
    EXPECT_EQ(state.cacheChannel, nullptr);

    session.setLanguage("de");
    session.setLanguage(std::nullopt);
    EXPECT_TRUE(logged(log, "Prompt id set to 101 for language auto", LogLevel::info));
    session.setLanguage("pt_br");
    EXPECT_EQ(session.sessionState().currentLanguageCode, "pt_br");
    session.setPromptId(7);
    EXPECT_EQ(session.promptId(), 7);
    EXPECT_EQ(session.sessionState().currentLanguageCode, "pt_br");

    // Without models the caches and states come from the configuration, and no model state is made.
    session.reset();
    const Manager::SessionState reset = session.sessionState();
    ASSERT_NE(reset.cacheChannel, nullptr);
    EXPECT_EQ(reset.cacheChannel->shape(), (std::vector<std::int64_t>{1, 24, 56, 1024}));
    EXPECT_EQ(reset.cacheTime->shape(), (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(multilingualValues(*reset.cacheLen), std::vector<double>{1});
    EXPECT_EQ(reset.hState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
    EXPECT_EQ(reset.encoderState, nullptr);
    EXPECT_EQ(reset.lastToken, 13087);
    EXPECT_TRUE(recordsWith(log, "Failed to reset states").empty());
}

TEST_F(MultilingualSessionTests, CleanupReleasesTheFrontEndsBareModelsTokenizerCachesAndStatesOnly) {
    const fs::path variant = folder("full", {.bundles = {"decoder", "joint", "decoder_joint_argmax",
                                                         "joint_noencproj_batched"},
                                             .statefulEncoder = true});
    Manager session;
    session.loadModels(variant);
    session.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
    platform::ScopedLogCapture log;
    session.cleanup();
    const Manager::SessionState state = session.sessionState();
    EXPECT_FALSE(state.hasMelExtractor);
    EXPECT_FALSE(state.hasPrefetchMelExtractor);
    EXPECT_EQ(state.encoder, nullptr);
    EXPECT_EQ(state.decoder, nullptr);
    EXPECT_EQ(state.joint, nullptr);
    EXPECT_FALSE(state.hasTokenizer);
    EXPECT_EQ(state.cacheChannel, nullptr);
    EXPECT_EQ(state.cacheTime, nullptr);
    EXPECT_EQ(state.cacheLen, nullptr);
    EXPECT_EQ(state.hState, nullptr);
    EXPECT_EQ(state.cState, nullptr);
    // Kept until the session goes.
    EXPECT_NE(state.decoderJointArgmax, nullptr);
    EXPECT_NE(state.jointNoEncProjBatched, nullptr);
    EXPECT_TRUE(state.hasVocabularyBias);
    EXPECT_NE(state.encoderState, nullptr);
    EXPECT_TRUE(state.predictionOptions[4].has_value());
    EXPECT_NE(state.encoderStepBuf, nullptr);
    EXPECT_NE(state.tokenLenBuf, nullptr);
    EXPECT_TRUE(logged(log, "StreamingNemotronMultilingualAsrManager resources cleaned up", LogLevel::info));
}

// ---------------------------------------------------------------- Forced prefix

TEST_F(MultilingualSessionTests, ForcedPrefixSeedsThePredictionNetworkWithTheLanguageTag) {
    Manager session;
    session.loadModels(folder("bare"));
    platform::ScopedLogCapture log;
    session.setForcedPrefix(true);
    EXPECT_TRUE(logged(log, "Forced prefix enabled", LogLevel::info));

    // A language without a tag changes nothing.
    const Manager::SessionState before = session.sessionState();
    session.setLanguage("xx");
    EXPECT_TRUE(logged(log, "Forced prefix: no lang-tag token for xx; skipping seed", LogLevel::info));
    const Manager::SessionState untouched = session.sessionState();
    EXPECT_EQ(untouched.hState, before.hState);
    EXPECT_EQ(untouched.cState, before.cState);
    EXPECT_EQ(untouched.lastToken, testmodels::kMultilingualBlankId);
    EXPECT_EQ(session.detectedLanguage(), std::nullopt);
    EXPECT_EQ(session.promptId(), 5);

    // The decoder ran once on the tag of "de" (id 2): h = 0 + 2, c = 0 + 1.
    session.setLanguage("de");
    EXPECT_EQ(session.detectedLanguage(), "de");
    const Manager::SessionState seeded = session.sessionState();
    EXPECT_EQ(seeded.lastToken, 2);
    EXPECT_EQ(multilingualValues(*seeded.hState), std::vector<double>(4, 2.0));
    EXPECT_EQ(multilingualValues(*seeded.cState), std::vector<double>(4, 1.0));
    EXPECT_TRUE(logged(log, "Forced prefix: seeded decoder with lang-tag token id 2 for de", LogLevel::info));

    // A reset seeds again from fresh states while the mode is on.
    session.reset();
    EXPECT_EQ(session.detectedLanguage(), "de");
    const Manager::SessionState reseeded = session.sessionState();
    EXPECT_EQ(reseeded.lastToken, 2);
    EXPECT_EQ(multilingualValues(*reseeded.cState), std::vector<double>(4, 1.0));

    // Off: the seeding stays until the next reset, which leaves the blank.
    session.setForcedPrefix(false);
    EXPECT_EQ(session.sessionState().lastToken, 2);
    session.reset();
    EXPECT_EQ(session.sessionState().lastToken, testmodels::kMultilingualBlankId);
    EXPECT_EQ(multilingualValues(*session.sessionState().hState), std::vector<double>(4, 0.0));
    EXPECT_EQ(session.detectedLanguage(), std::nullopt);
}

TEST_F(MultilingualSessionTests, ForcedPrefixSkipsADecoderWithoutStatesAFailingOneAndASetWithoutABareDecoder) {
    {
        Manager session;
        session.loadModels(folder("stateless", {.decoderStates = false}));
        session.setLanguage("en");
        platform::ScopedLogCapture log;
        session.setForcedPrefix(true);
        EXPECT_TRUE(logged(log, "Forced prefix: decoder did not return h_out/c_out; skipping", kLoggedWarning));
        EXPECT_EQ(session.sessionState().lastToken, testmodels::kMultilingualBlankId);
        EXPECT_EQ(session.detectedLanguage(), std::nullopt);
    }
    {
        // States of another width than the decoder takes: the prediction fails, is logged, and nothing is seeded.
        const fs::path variant = folder("mismatched");
        auto config = testmodels::multilingualTestConfig();
        config.decoderHidden = 5;
        testmodels::writeNemotronMultilingualMetadata(variant / "metadata.json", config);
        Manager session;
        session.loadModels(variant);
        session.setForcedPrefix(true);
        platform::ScopedLogCapture log;
        session.setLanguage("en");
        const auto failures = recordsWith(log, "Forced prefix seeding failed: ");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures.front().level, LogLevel::error);
        EXPECT_EQ(session.sessionState().lastToken, testmodels::kMultilingualBlankId);
        EXPECT_EQ(session.detectedLanguage(), std::nullopt);
        EXPECT_EQ(session.promptId(), 0);
    }
    {
        Manager session;
        session.loadModels(folder("fused", {.bundles = {"decoder_joint"}}));
        session.setLanguage("en");
        platform::ScopedLogCapture log;
        session.setForcedPrefix(true);
        EXPECT_TRUE(recordsWith(log, "Forced prefix:").empty());
        EXPECT_EQ(session.sessionState().lastToken, testmodels::kMultilingualBlankId);
    }
}

// ---------------------------------------------------------------- Bundles

TEST_F(MultilingualSessionTests, LocatingABundlePrefersTheCompiledOneAndCompilesAPackageOnce) {
    int compiles = 0;
    ScopedModelPackageCompiler compiler([&](const fs::path& package) {
        ++compiles;
        return testmodels::compileNemotronTestPackage(package);
    });
    Manager session;
    platform::ScopedLogCapture log;

    const fs::path both = state_.root() / "both";
    testmodels::writeNemotronMultilingualBundle(both / "encoder.mlmodelc", "encoder");
    testmodels::writeNemotronMultilingualBundle(both / "encoder.mlpackage", "encoder");
    EXPECT_EQ(session.locateModelBundle(both, "encoder.mlmodelc", "encoder.mlpackage"), both / "encoder.mlmodelc");
    EXPECT_EQ(compiles, 0);

    const fs::path packageOnly = state_.root() / "package";
    testmodels::writeNemotronMultilingualBundle(packageOnly / "encoder.mlpackage", "encoder");
    const fs::path located = session.locateModelBundle(packageOnly, "encoder.mlmodelc", "encoder.mlpackage");
    EXPECT_EQ(located, packageOnly / "encoder.mlmodelc");
    EXPECT_NE(platform::MLModel::load(located), nullptr);
    EXPECT_EQ(session.locateModelBundle(packageOnly, "encoder.mlmodelc", "encoder.mlpackage"), located);
    EXPECT_EQ(compiles, 1);
    EXPECT_EQ(recordsWith(log, "Compiling encoder.mlpackage to .mlmodelc (first run only)...").size(), 1u);
    EXPECT_TRUE(recordsWith(log, "Could not cache").empty());

    try {
        (void)session.locateModelBundle(state_.root() / "empty", "encoder.mlmodelc", "encoder.mlpackage");
        ADD_FAILURE() << "expected a missing bundle to fail";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.description(), "ASR processing failed: Could not find encoder.mlmodelc or encoder.mlpackage in " +
                                           (state_.root() / "empty").string());
    }
}

TEST_F(MultilingualSessionTests, ACompiledModelThatCannotBeMovedBesideThePackageIsUsedWhereItIs) {
    // The compiler's result is gone before it can be moved.
    const fs::path vanished = state_.root() / "compiled-elsewhere" / "encoder.mlmodelc";
    ScopedModelPackageCompiler compiler([&](const fs::path&) { return vanished; });
    const fs::path packageOnly = state_.root() / "package";
    testmodels::writeNemotronMultilingualBundle(packageOnly / "encoder.mlpackage", "encoder");
    platform::ScopedLogCapture log;
    Manager session;
    EXPECT_EQ(session.locateModelBundle(packageOnly, "encoder.mlmodelc", "encoder.mlpackage"), vanished);
    const auto warnings = recordsWith(log, "Could not cache compiled model next to .mlpackage (");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings.front().message.ends_with("); using temp path.")) << warnings.front().message;
    EXPECT_EQ(warnings.front().level, kLoggedWarning);
    EXPECT_FALSE(fs::exists(packageOnly / "encoder.mlmodelc"));
}

TEST_F(MultilingualSessionTests, ThePlatformCompilerErrorPassesOnUnchanged) {
    const fs::path variant = folder("packaged", {.bundles = {}, .packages = {"encoder"}});
    Manager session;
    try {
        session.loadModels(variant);
        ADD_FAILURE() << "expected compiling to fail";
    } catch (const platform::MLModelError& error) {
        EXPECT_EQ(error.errorCase(), platform::MLModelError::Case::compilationUnavailable);
        EXPECT_NE(error.description().find((variant / "encoder.mlpackage").string()), std::string::npos);
    }
}

TEST_F(MultilingualSessionTests, AFolderOfPackagesIsCompiledOnTheFirstLoadOnly) {
    int compiles = 0;
    ScopedModelPackageCompiler compiler([&](const fs::path& package) {
        ++compiles;
        return testmodels::compileNemotronTestPackage(package);
    });
    const fs::path variant =
        folder("packages", {.bundles = {"decoder_joint"}, .packages = {"encoder", "decoder_joint"}});
    platform::ScopedLogCapture log;
    Manager session;
    session.loadModels(variant);
    EXPECT_EQ(compiles, 2);
    EXPECT_TRUE(logged(log, "Loaded decoder_joint \u2014 using merged inner-loop path", LogLevel::info));
    EXPECT_TRUE(logged(log,
                       "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner "
                       "loop",
                       LogLevel::info));
    EXPECT_NE(session.sessionState().decoderJoint, nullptr);
    Manager again;
    again.loadModels(variant);
    EXPECT_EQ(compiles, 2);
}

// ---------------------------------------------------------------- Compute units, options, warm-up

TEST_F(MultilingualSessionTests, AComputeUnitVariableReplacesTheBaseConfiguration) {
    const AppLogger logger("NemotronMultilingualStreaming");
    platform::MLModelConfiguration base;
    base.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
    base.allowLowPrecisionAccumulationOnGPU = true;
    platform::ScopedLogCapture log;

    EXPECT_EQ(Manager::computeUnitOverride("SONARITH_ENCODER_CU", base, logger), base);
    struct Case {
        const char* value;
        platform::MLComputeUnits units;
        const char* line;
    };
    for (const Case& c : {Case{"cpu_and_gpu", platform::MLComputeUnits::cpuAndGPU,
                               "SONARITH_ENCODER_CU=CPU_AND_GPU \u2192 MLComputeUnits.1"},
                          Case{"Cpu", platform::MLComputeUnits::cpuOnly, "SONARITH_ENCODER_CU=CPU \u2192 MLComputeUnits.0"},
                          Case{"all", platform::MLComputeUnits::all, "SONARITH_ENCODER_CU=ALL \u2192 MLComputeUnits.2"},
                          Case{"cpu_and_ne", platform::MLComputeUnits::cpuAndNeuralEngine,
                               "SONARITH_ENCODER_CU=CPU_AND_NE \u2192 MLComputeUnits.3"}}) {
        state_.setEnv("SONARITH_ENCODER_CU", c.value);
        const platform::MLModelConfiguration chosen = Manager::computeUnitOverride("SONARITH_ENCODER_CU", base, logger);
        EXPECT_EQ(chosen.computeUnits, c.units) << c.value;
        // Not a copy of the base: its GPU setting is dropped.
        EXPECT_FALSE(chosen.allowLowPrecisionAccumulationOnGPU) << c.value;
        EXPECT_TRUE(logged(log, c.line, LogLevel::info)) << c.value;
    }
    for (const char* value : {"gpu", ""}) {
        state_.setEnv("SONARITH_ENCODER_CU", value);
        EXPECT_EQ(Manager::computeUnitOverride("SONARITH_ENCODER_CU", base, logger), base) << value;
    }
    EXPECT_TRUE(logged(log, "Unknown value for SONARITH_ENCODER_CU: GPU; ignoring", kLoggedWarning));
    EXPECT_TRUE(logged(log, "Unknown value for SONARITH_ENCODER_CU: ; ignoring", kLoggedWarning));

    // Loading: each variable reaches its own bundle; the fused merged model keeps the session's.
    state_.setEnv("SONARITH_ENCODER_CU", "cpu_and_gpu");
    state_.setEnv("SONARITH_JOINT_CU", "cpu");
    Manager session;
    session.loadModels(folder("placed", {.bundles = {"decoder", "joint", "decoder_joint"}}));
    const Manager::SessionState state = session.sessionState();
    EXPECT_EQ(state.encoder->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(state.joint->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(state.decoder->configuration(), session.mlConfiguration());
    EXPECT_EQ(state.decoderJoint->configuration(), session.mlConfiguration());
}

TEST_F(MultilingualSessionTests, PredictionOptionsBackOnlyFixedOutputsThatAreNotFedBack) {
    const auto outputOf = [](std::vector<std::int64_t> shape, platform::MLMultiArrayShapeConstraint constraint = {}) {
        platform::MLFeatureDescription description;
        description.multiArrayConstraint =
            platform::MLMultiArrayConstraint{std::move(shape), MLMultiArrayDataType::float32, std::move(constraint)};
        return description;
    };
    const auto modelWith = [](std::map<std::string, platform::MLFeatureDescription> outputs) {
        platform::MLModelDescription description;
        for (auto& [name, output] : outputs) output.name = name;
        description.outputDescriptionsByName = std::move(outputs);
        return platform::MLModel::makeFunctionModel(description, [](const platform::MLFeatureProvider&, platform::MLState*) {
            return std::map<std::string, platform::MLFeatureValue>{};
        });
    };
    EXPECT_EQ(Manager::makePredictionOptions(nullptr), std::nullopt);
    EXPECT_EQ(Manager::makePredictionOptions(modelWith({{"h_out", outputOf({1, 1, 4})}, {"c_out", outputOf({1, 1, 4})}})),
              std::nullopt);

    platform::MLMultiArrayShapeConstraint flexible;
    flexible.type = platform::MLMultiArrayShapeConstraintType::range;
    flexible.sizeRangeForDimension = {{1, 1}, {1, -1}};
    const auto options = Manager::makePredictionOptions(
        modelWith({{"logits", outputOf({1, 1, 9})}, {"frames", outputOf({1, -1}, flexible)}, {"h_out", outputOf({1, 4})}}));
    ASSERT_TRUE(options.has_value());
    ASSERT_EQ(options->outputBackings.size(), 1u);
    EXPECT_EQ(options->outputBackings.at("logits")->shape(), (std::vector<std::int64_t>{1, 1, 9}));
}

TEST_F(MultilingualSessionTests, WarmUpRunsWithOnlyTheProjectedFusedDecoderAndTheBatchedJoint) {
    const fs::path variant = folder("warm", {.bundles = {"decoder_joint_noencproj", "joint_noencproj_batched"}});
    Manager session;
    platform::ScopedLogCapture log;
    session.loadModels(variant);
    EXPECT_TRUE(logged(log, "Model warm-up complete", LogLevel::info));
    const Manager::SessionState state = session.sessionState();
    EXPECT_NE(state.decoderJointNoEncProj, nullptr);
    ASSERT_TRUE(state.predictionOptions[6].has_value());
    EXPECT_EQ(state.predictionOptions[6]->outputBackings.at("logits")->shape(), (std::vector<std::int64_t>{1, 4, 640}));
    EXPECT_EQ(state.encoderStepBuf->shape(), (std::vector<std::int64_t>{1, 4, 1}));
    EXPECT_EQ(state.encoderProjStepBuf->shape(), (std::vector<std::int64_t>{1, 1, 640}));
    EXPECT_EQ(multilingualValues(*state.tokenLenBuf), std::vector<double>{1});
    log.clear();
    // After cleanup there are no caches: warm-up does nothing and says nothing.
    session.cleanup();
    log.clear();
    session.warmupModels();
    EXPECT_TRUE(log.records().empty());
}

// ---------------------------------------------------------------- Loading

TEST_F(MultilingualSessionTests, AtMostOneFusedDecoderLoadsInOrderOfPrecedence) {
    struct Case {
        std::set<std::string> bundles;
        const char* loaded;
    };
    for (const Case& c : {Case{{"decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"}, "argmax"},
                          Case{{"decoder_joint_noencproj", "decoder_joint"}, "noencproj"}}) {
        platform::ScopedLogCapture log;
        Manager session;
        session.loadModels(folder(c.loaded, {.bundles = c.bundles}));
        const Manager::SessionState state = session.sessionState();
        const bool argmax = std::string(c.loaded) == "argmax";
        EXPECT_EQ(state.decoderJointArgmax != nullptr, argmax);
        EXPECT_EQ(state.decoderJointNoEncProj != nullptr, !argmax);
        EXPECT_EQ(state.decoderJoint, nullptr);
        EXPECT_EQ(state.decoder, nullptr);
        EXPECT_EQ(recordsWith(log, "Loaded decoder_joint").size(), 1u) << c.loaded;
        EXPECT_TRUE(logged(log, argmax ? "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path"
                                       : "Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path"));
    }
}

TEST_F(MultilingualSessionTests, LoadingFailsOnABrokenOptionalBundleAndWithoutMetadata) {
    {
        Manager session;
        EXPECT_ANY_THROW(session.loadModels(folder("corrupt", {.corrupt = {"joint"}})));
    }
    const fs::path bare = folder("no-metadata", {.writeMetadata = false});
    Manager session;
    try {
        session.loadModels(bare);
        ADD_FAILURE() << "expected the missing metadata to fail";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.description(), "ASR processing failed: metadata.json not found at " +
                                           (bare / "metadata.json").string() +
                                           ". The multilingual variant requires it for prompt_dictionary and "
                                           "lang_tag_token_ids.");
    }
    EXPECT_EQ(session.sessionState().modelDirectory, bare);
}

TEST_F(MultilingualSessionTests, LoadingReportsStatefulEncodersAndReadsKFromTheBatchedJoint) {
    platform::ScopedLogCapture log;
    Manager session;
    session.loadModels(folder("k4", {.bundles = {"decoder", "joint", "joint_noencproj_batched"}, .statefulEncoder = true}));
    const Manager::SessionState state = session.sessionState();
    EXPECT_NE(state.encoderState, nullptr);
    EXPECT_TRUE(logged(log, "Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path"));
    EXPECT_EQ(state.jointNoEncProjBatchedK, 4);
    EXPECT_TRUE(logged(log, "Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"));
    EXPECT_TRUE(logged(log, "Smart-spec: enabled (default-on; assets present; K=4)", LogLevel::info));
    EXPECT_EQ(session.promptId(), 101);
    EXPECT_EQ(state.lastToken, testmodels::kMultilingualBlankId);

    log.clear();
    Manager flat;
    flat.loadModels(folder("k1d", {.bundles = {"joint_noencproj_batched"}, .batchedEncoderProjShape = {640}}));
    EXPECT_EQ(flat.sessionState().jointNoEncProjBatchedK, 8);
    EXPECT_EQ(flat.sessionState().encoderState, nullptr);
    EXPECT_TRUE(recordsWith(log, "Smart-spec K =").empty());
    EXPECT_TRUE(logged(log, "Smart-spec: enabled (default-on; assets present; K=8)", LogLevel::info));
}

TEST_F(MultilingualSessionTests, MetadataIdsBeyondThirtyTwoBitsAreRefusedBeforeAnyIdIsWritten) {
    const fs::path variant = folder("wide");
    auto config = testmodels::multilingualTestConfig();
    config.defaultPromptId = std::int64_t{1} << 31;
    testmodels::writeNemotronMultilingualMetadata(variant / "metadata.json", config);
    Manager session;
    session.setPromptId(42);
    EXPECT_THROW(session.loadModels(variant), ASRError);
    EXPECT_EQ(session.promptId(), 42);
    EXPECT_EQ(session.sessionState().lastToken, 13087);
    EXPECT_EQ(session.config(), NemotronMultilingualStreamingConfig{});
}

TEST_F(MultilingualSessionTests, TheSmartSpeculativeReportFollowsTheVariable) {
    const fs::path variant = folder("no-batched");
    const std::string missing =
        "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
    struct Case {
        std::optional<std::string> value;
        std::string message;
        LogLevel level;
    };
    for (const Case& c : {Case{"FaLsE", "Smart-spec: explicitly disabled via SONARITH_ENABLE_SMART_SPECULATIVE=FaLsE",
                               LogLevel::info},
                          Case{"0", "Smart-spec: explicitly disabled via SONARITH_ENABLE_SMART_SPECULATIVE=0", LogLevel::info},
                          Case{"NO", "Smart-spec: explicitly disabled via SONARITH_ENABLE_SMART_SPECULATIVE=NO",
                               LogLevel::info},
                          Case{"off", missing, kLoggedWarning}, Case{"1", missing, kLoggedWarning},
                          Case{std::nullopt, missing, LogLevel::info}}) {
        state_.setEnv("SONARITH_ENABLE_SMART_SPECULATIVE", c.value);
        platform::ScopedLogCapture log;
        Manager session;
        session.loadModels(variant);
        const auto reports = recordsWith(log, "Smart-spec:");
        ASSERT_EQ(reports.size(), 1u) << c.value.value_or("unset");
        EXPECT_EQ(reports.front().message, c.message) << c.value.value_or("unset");
        EXPECT_EQ(reports.front().level, c.level) << c.value.value_or("unset");
    }
}

TEST_F(MultilingualSessionTests, ASecondFolderLeavesNoModelStateOrKOfTheFirst) {
    Manager session;
    session.loadModels(folder("first", {.bundles = {"decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"},
                                        .statefulEncoder = true}));
    ASSERT_NE(session.sessionState().encoderState, nullptr);
    ASSERT_EQ(session.sessionState().jointNoEncProjBatchedK, 4);
    session.loadModels(folder("second", {.bundles = {"decoder_joint"}}));
    const Manager::SessionState state = session.sessionState();
    EXPECT_NE(state.decoderJoint, nullptr);
    EXPECT_EQ(state.decoder, nullptr);
    EXPECT_EQ(state.joint, nullptr);
    EXPECT_EQ(state.decoderJointArgmax, nullptr);
    EXPECT_EQ(state.jointNoEncProjBatched, nullptr);
    EXPECT_EQ(state.jointNoEncProjBatchedK, 8);
    EXPECT_EQ(state.encoderState, nullptr);
    for (std::size_t k : {1u, 2u, 4u, 6u}) EXPECT_FALSE(state.predictionOptions[k].has_value()) << k;
}

// ---------------------------------------------------------------- Vocabulary bias

TEST_F(MultilingualSessionTests, WithoutTermsOrTokenizerThereIsNoBiasAndTheArgMaxWins) {
    Manager unloaded;
    unloaded.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
    EXPECT_FALSE(unloaded.sessionState().hasVocabularyBias);
    EXPECT_EQ(unloaded.selectToken(*multilingualLogits(blankAgainstKu(12.0f, 11.0f))), 8);

    Manager session;
    session.loadModels(folder("plain"));
    session.setCustomVocabulary({});
    EXPECT_FALSE(session.sessionState().hasVocabularyBias);
    EXPECT_FALSE(session.vocabularyBiasPrefersLogits());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(session.selectToken(*multilingualLogits({nan, 1.0f, 3.0f, 3.0f, nan})), 2);

    platform::ScopedLogCapture log;
    session.setCustomVocabulary({CustomVocabularyTerm("ab"), CustomVocabularyTerm("Kubernetes", 0.0f)});
    EXPECT_FALSE(session.sessionState().hasVocabularyBias);
    EXPECT_TRUE(logged(log, "Custom vocabulary: no usable terms after length/weight guards", kLoggedWarning));
}

TEST_F(MultilingualSessionTests, TheBiasSwapsATokenOnlyWhenTheBoostedLogitIsStrictlyLarger) {
    Manager session;
    session.loadModels(folder("bias"));
    platform::ScopedLogCapture log;
    session.setCustomVocabulary({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Tolvane", 6.5f)});
    EXPECT_TRUE(logged(log,
                       "Custom vocabulary: 1 term(s) with weight > 6.0 use the 4.5 default instead (a weight that "
                       "large is a CTC rescoring value, not a per-token logit bonus)",
                       kLoggedWarning));
    EXPECT_TRUE(session.sessionState().hasVocabularyBias);
    EXPECT_TRUE(session.vocabularyBiasPrefersLogits());
    EXPECT_EQ(session.selectToken(*multilingualLogits(blankAgainstKu(12.0f, 7.5f))), testmodels::kMultilingualBlankId);
    EXPECT_EQ(session.selectToken(*multilingualLogits(blankAgainstKu(12.0f, 8.0f))), testmodels::kMultilingualKuId);
    // A candidate beyond the logits is ignored.
    EXPECT_EQ(session.selectToken(*multilingualLogits({0.0f, 2.0f, 1.0f})), 1);
}

TEST_F(MultilingualSessionTests, OnlyTheFusedArgMaxModelDisablesTheBiasUntilADecoderJointIsThere) {
    const fs::path variant = folder("argmax-only", {.bundles = {"decoder_joint_argmax"}});
    Manager session;
    session.loadModels(variant);
    platform::ScopedLogCapture log;
    session.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
    EXPECT_TRUE(logged(log,
                       "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                       "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                       "decoder_joint_noencproj or decoder_joint asset to enable it.",
                       LogLevel::error));
    EXPECT_FALSE(session.sessionState().hasVocabularyBias);
    EXPECT_FALSE(session.vocabularyBiasPrefersLogits());

    testmodels::writeNemotronMultilingualBundle(variant / "decoder_joint.mlmodelc", "decoder_joint");
    log.clear();
    session.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
    EXPECT_TRUE(logged(log,
                       "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no "
                       "logits, so biased decoding uses B1",
                       LogLevel::info));
    EXPECT_TRUE(logged(log,
                       "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
                       "(decoder_joint_argmax) asset so emissions can be biased",
                       LogLevel::info));
    EXPECT_NE(session.sessionState().decoderJoint, nullptr);
    EXPECT_TRUE(session.vocabularyBiasPrefersLogits());
}

TEST_F(MultilingualSessionTests, TheBiasLogSwitchWritesEachFlipToStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path variant = folder("flip");
    const auto flipOnce = [&](const char* value) {
        ::setenv("SONARITH_BIAS_LOG", value, 1);
        Manager session;
        session.loadModels(variant);
        session.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
        const bool flipped = session.selectToken(*multilingualLogits(blankAgainstKu(12.0f, 8.0f))) == 3;
        std::exit(flipped ? 0 : 1);
    };
    EXPECT_EXIT(flipOnce("1"), ::testing::ExitedWithCode(0),
                ::testing::HasSubstr("bias-flip: '<blank>'(12.0) -> '\u2581ku'(8.0)\n"));
    for (const char* off : {"FALSE", "0", ""}) {
        EXPECT_EXIT(flipOnce(off), ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("bias-flip")))
            << off;
    }
}

}  // namespace
}  // namespace sonarith
