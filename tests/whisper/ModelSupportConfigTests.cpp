#include "whisper/ModelSupportConfig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/whisper/LyreboxLogCapture.hpp"
#include "whisper/Constants.hpp"
#include "whisper/RecordDecodingError.hpp"

namespace {

using lyrebox::DeviceSupport;
using lyrebox::ModelSupport;
using lyrebox::ModelSupportConfig;
using lyrebox::ModelVariant;
namespace Constants = lyrebox::Constants;
using quorvexcore::Logging;

// Built-in class n (1-based).
const DeviceSupport& builtInClass(std::size_t n) { return Constants::fallbackModelSupportConfig().deviceSupports.at(n - 1); }

TEST(ModelCatalogue, VariantsInOrderWithDescriptionsAndLanguages) {
    const std::vector<std::tuple<ModelVariant, std::string_view, bool>> expected = {
        {ModelVariant::tiny, "tiny", true},         {ModelVariant::tinyEn, "tiny.en", false},
        {ModelVariant::base, "base", true},         {ModelVariant::baseEn, "base.en", false},
        {ModelVariant::small, "small", true},       {ModelVariant::smallEn, "small.en", false},
        {ModelVariant::medium, "medium", true},     {ModelVariant::mediumEn, "medium.en", false},
        {ModelVariant::large, "large", true},       {ModelVariant::largev2, "large-v2", true},
        {ModelVariant::largev3, "large-v3", true},
    };
    ASSERT_EQ(lyrebox::allCases<ModelVariant>.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [variant, text, multilingual] = expected[i];
        EXPECT_EQ(lyrebox::allCases<ModelVariant>[i], variant);
        EXPECT_EQ(lyrebox::description(variant), text);
        EXPECT_EQ(lyrebox::isMultilingual(variant), multilingual) << text;
    }

    using platform::MLComputeUnits;
    const lyrebox::ModelComputeOptions defaults;
    EXPECT_EQ(defaults.melCompute, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(defaults.audioEncoderCompute, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.textDecoderCompute, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.prefillCompute, MLComputeUnits::cpuOnly);
    const lyrebox::ModelComputeOptions chosen(MLComputeUnits::cpuOnly, std::nullopt, MLComputeUnits::all,
                                              MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(chosen.audioEncoderCompute, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(chosen.textDecoderCompute, MLComputeUnits::all);
}

TEST(ModelCatalogue, ConstantsTablesAndKnownModels) {
    EXPECT_EQ(Constants::knownModels(),
              (std::vector<std::string>{
                  "openai_whisper-base", "openai_whisper-base.en", "openai_whisper-tiny", "openai_whisper-tiny.en",
                  "openai_whisper-small", "openai_whisper-small.en", "openai_whisper-large-v2_949MB",
                  "openai_whisper-large-v2_turbo_955MB", "openai_whisper-large-v3_947MB",
                  "openai_whisper-large-v3_turbo_954MB", "distil-whisper_distil-large-v3_594MB",
                  "distil-whisper_distil-large-v3_turbo_600MB", "openai_whisper-large-v3-v20240930_626MB",
                  "openai_whisper-large-v3-v20240930_turbo_632MB", "openai_whisper-large-v2",
                  "openai_whisper-large-v3", "distil-whisper_distil-large-v3", "openai_whisper-large-v2_turbo",
                  "openai_whisper-large-v3_turbo", "distil-whisper_distil-large-v3_turbo",
                  "openai_whisper-large-v3-v20240930", "openai_whisper-large-v3-v20240930_turbo"}));

    const auto& languages = Constants::languages();
    EXPECT_EQ(languages.size(), 112U);
    EXPECT_EQ(Constants::languageCodes().size(), 100U);
    EXPECT_EQ(languages.front(), (std::pair<std::string, std::string>{"english", "en"}));
    EXPECT_EQ(languages.back(), (std::pair<std::string, std::string>{"mandarin", "zh"}));
    std::map<std::string, int> namesPerCode;
    for (const auto& [name, code] : languages) ++namesPerCode[code];
    EXPECT_EQ(namesPerCode["ro"], 3);
    EXPECT_EQ(namesPerCode["yue"], 1);

    const ModelSupportConfig& table = Constants::fallbackModelSupportConfig();
    EXPECT_EQ(table.repoName, "lyrebox-coreml-fallback");
    const std::vector<std::size_t> disabledCounts = {18, 8, 9, 0, 16, 8};
    ASSERT_EQ(table.deviceSupports.size(), disabledCounts.size());
    for (std::size_t i = 0; i < disabledCounts.size(); ++i) {
        const ModelSupport& models = table.deviceSupports[i].models;
        EXPECT_EQ(models.disabled.size(), disabledCounts[i]) << "class " << i + 1;
        // Every known model is either supported or disabled.
        for (const std::string& model : Constants::knownModels()) {
            const bool supported =
                std::find(models.supported.begin(), models.supported.end(), model) != models.supported.end();
            const bool disabled =
                std::find(models.disabled.begin(), models.disabled.end(), model) != models.disabled.end();
            EXPECT_NE(supported, disabled) << model;
        }
    }
    EXPECT_EQ(Constants::defaultWindowSamples, 480000);
    EXPECT_EQ(Constants::defaultPrependPunctuations, "\"'“¡¿([{-");
    EXPECT_EQ(Constants::defaultAppendPunctuations, "\"'.。,，!！?？:：”)]}、");
}

TEST(ModelCatalogue, DeviceMatchingTakesTheLongestIdentifier) {
    struct Case {
        std::string device;
        std::size_t builtInClass;
    };
    const std::vector<Case> cases = {
        {"Mac14,2", 4}, {"iPad13,10", 3}, {"iPad13,18", 5}, {"iPad14,10", 4}, {"iPad15,7", 2}, {"iPhone11,8", 1},
    };
    const ModelSupportConfig& table = Constants::fallbackModelSupportConfig();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(table.modelSupport(c.device), builtInClass(c.builtInClass).models);
    }
    const ModelSupport mac = table.modelSupport("Mac14,2");
    EXPECT_EQ(mac.defaultModel, "openai_whisper-large-v3-v20240930");
    EXPECT_TRUE(mac.disabled.empty());

    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::debug);
    (void)table.modelSupport("iPad15,7");
    const ModelSupport unknown = table.modelSupport("MacBookPro16,1");
    EXPECT_EQ(log.messages,
              (std::vector<std::string>{
                  R"(Matched iPad15,7 to devices: ["iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"])",
                  "No device support found for MacBookPro16,1, using default"}));
    EXPECT_EQ(unknown.defaultModel, "openai_whisper-base");
    EXPECT_EQ(unknown.supported, Constants::knownModels());
    EXPECT_TRUE(unknown.disabled.empty());
}

TEST(ModelCatalogue, RemoteTableNamedLikeTheRepositoryMergesWithTheBuiltInOne) {
    const std::string remote = R"({"name": "lyrebox-coreml", "version": "1.0", "ignored": true,
        "device_support": [{"chips": null, "identifiers": ["Mac14", "Zork9"],
                            "models": {"default": "x", "supported": ["x"]}}]})";
    const ModelSupportConfig table = ModelSupportConfig::fromJSON(remote);

    ASSERT_EQ(table.deviceSupports.size(), 6U);
    const DeviceSupport& first = table.deviceSupports[0];
    EXPECT_EQ(first.chips, std::nullopt);
    EXPECT_EQ(first.identifiers, (std::vector<std::string>{"Mac14", "Zork9"}));
    EXPECT_EQ(first.models.defaultModel, "x");
    std::vector<std::string> expectedSupported{"x"};
    const auto& class4 = builtInClass(4).models.supported;
    expectedSupported.insert(expectedSupported.end(), class4.begin(), class4.end());
    EXPECT_EQ(first.models.supported, expectedSupported);
    const std::vector<std::size_t> rest = {1, 2, 3, 5, 6};
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const DeviceSupport& kept = table.deviceSupports[i + 1];
        const DeviceSupport& original = builtInClass(rest[i]);
        EXPECT_EQ(kept.identifiers, original.identifiers);
        EXPECT_EQ(kept.models.supported, original.models.supported);
        EXPECT_EQ(kept.models.defaultModel, original.models.defaultModel);
    }
    ASSERT_FALSE(table.knownModels.empty());
    EXPECT_EQ(table.knownModels.front(), "x");
    EXPECT_EQ(table.knownModels.size(), 23U);
    EXPECT_EQ(table.modelSupport("Zork9,1").defaultModel, "x");
}

TEST(ModelCatalogue, OtherTablesAreUsedUnchangedAndEncodeOnlyStoredFields) {
    const std::string remote = R"({"name": "someone-else", "version": "2",
        "device_support": [{"chips": "M9", "identifiers": ["Mac14"],
                            "models": {"default": "x", "supported": ["x", "y"]}}]})";
    const ModelSupportConfig table = ModelSupportConfig::fromJSON(remote);
    ASSERT_EQ(table.deviceSupports.size(), 1U);
    EXPECT_EQ(table.modelSupport("iPhone11,1").supported, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(table.defaultSupport.models.defaultModel, "openai_whisper-base");

    const std::string encoded = table.toJSON();
    EXPECT_EQ(encoded, R"({"name":"someone-else","version":"2","device_support":[{"chips":"M9","identifiers":["Mac14"],)"
                       R"("models":{"default":"x","supported":["x","y"]}}]})");
    EXPECT_EQ(ModelSupportConfig::fromJSON(encoded), table);
    EXPECT_EQ(Constants::fallbackModelSupportConfig().toJSON().find("disabled"), std::string::npos);
}

TEST(ModelCatalogue, DecodingFailsOnMissingOrMistypedKeys) {
    using Case = lyrebox::RecordDecodingError::Case;
    const std::vector<std::pair<std::string, Case>> cases = {
        {R"({"name": "n", "version": "1"})", Case::keyNotFound},
        {R"({"name": "n", "version": 1, "device_support": []})", Case::typeMismatch},
        {R"({"name": "n", "version": "1", "device_support": [{"identifiers": ["a"]}]})", Case::keyNotFound},
        {R"({"name": "n", "version": "1", "device_support": [{"identifiers": "a", "models": {}}]})",
         Case::typeMismatch},
        {R"({"name": "n", "version": "1", "device_support": [{"identifiers": [], "models": {"default": "d"}}]})",
         Case::keyNotFound},
        {"not json", Case::dataCorrupted},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        try {
            (void)ModelSupportConfig::fromJSON(text);
            ADD_FAILURE() << "decoded";
        } catch (const lyrebox::RecordDecodingError& error) {
            EXPECT_EQ(error.errorCase(), expected);
        }
    }
}

}  // namespace
