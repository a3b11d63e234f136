#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/fs/FileError.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/nemotron/NemotronChunkSize.hpp"
#include "speech/nemotron/NemotronMelExtractor.hpp"
#include "speech/nemotron/NemotronStreamingConfig.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"
#include "tools/nemotron_test_models/NemotronTestModels.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;

TEST(NemotronChunkSize, ThePublishedSizesRoundTripAndNameTheirBuilds) {
    struct Case {
        int milliseconds;
        NemotronChunkSize size;
        Repo repository;
        std::string subdirectory;
    };
    const std::vector<Case> cases{
        {2240, NemotronChunkSize::ms2240, Repo::nemotronStreaming2240, "nemotron_coreml_2240ms"},
        {1120, NemotronChunkSize::ms1120, Repo::nemotronStreaming1120, "nemotron_coreml_1120ms"},
        {560, NemotronChunkSize::ms560, Repo::nemotronStreaming560, "nemotron_coreml_560ms"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromRaw<NemotronChunkSize>(c.milliseconds), c.size);
        EXPECT_EQ(rawValue(c.size), c.milliseconds);
        EXPECT_EQ(repo(c.size), c.repository);
        EXPECT_EQ(subdirectory(c.size), c.subdirectory);
        // The catalogue keeps the build in the same folder of the hub repository.
        EXPECT_EQ(subPath(c.repository), c.subdirectory);
    }
    EXPECT_EQ(fromRaw<NemotronChunkSize>(1000), std::nullopt);
    EXPECT_EQ(allCases<NemotronChunkSize>,
              (std::array{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560}));
}

class NemotronMetadataTests : public ::testing::Test {
protected:
    // The config read from a "metadata.json" holding `text`.
    NemotronStreamingConfig read(const std::string& text) {
        const fs::path file = state_.root() / "metadata.json";
        testing::writeText(file, text);
        return NemotronStreamingConfig::load(file);
    }

    // The description of what reading `text` throws ("" when it reads).
    std::string failureOf(const std::string& text) {
        try {
            (void)read(text);
        } catch (const ASRError& error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            return error.description();
        }
        return "";
    }

    tolvane::testing::TempState state_;
};

TEST_F(NemotronMetadataTests, AMissingKeyTakesTheFileDefaultNotTheBuiltInValue) {
    NemotronStreamingConfig expected = NemotronStreamingConfig::fileDefaults();
    expected.chunkMelFrames = 224;
    const NemotronStreamingConfig config = read(R"({"chunk_mel_frames": 224, "language": "en"})");
    EXPECT_EQ(config, expected);
    EXPECT_EQ(config.chunkMs, 1120);
    EXPECT_EQ(config.totalMelFrames, 121);
    EXPECT_EQ(config.chunkSamples(), 35840);
    EXPECT_EQ(NemotronStreamingConfig{}.chunkSamples(), 35840);
    EXPECT_EQ(NemotronStreamingConfig::fileDefaults().chunkSamples(), 17920);
}

TEST_F(NemotronMetadataTests, AValueOfTheWrongTypeFallsBackSilently) {
    EXPECT_EQ(read(R"({"sample_rate": "16000", "chunk_ms": 560.5, "cache_time_shape": [1, 24, 1024, 8.5]})"),
              NemotronStreamingConfig::fileDefaults());
    EXPECT_EQ(read(R"({"chunk_ms": 560.0})").chunkMs, 560);
    EXPECT_EQ(read(R"({"vocab_size": true, "encoder_dim": null})"), NemotronStreamingConfig::fileDefaults());
    EXPECT_EQ(read(R"({"cache_channel_shape": [1, 2.0, 3, 4]})").cacheChannelShape,
              (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(NemotronMetadataTests, ATopLevelThatIsNoObjectOrNoJSONIsRefused) {
    EXPECT_EQ(failureOf("[1, 2, 3]"), "ASR processing failed: Invalid metadata.json format");
    try {
        (void)read("{not json");
        ADD_FAILURE() << "expected a parse error";
    } catch (const tolvane::Error& error) {
        EXPECT_EQ(error.typeName(), "NSCocoaErrorDomain");
    }
    EXPECT_THROW((void)NemotronStreamingConfig::load(state_.root() / "missing.json"), platform::FileError);
}

TEST_F(NemotronMetadataTests, ValuesNoModelCanRunWithAreRefusedByName) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"chunk_mel_frames": 0})", "chunk_mel_frames"},
        {R"({"chunk_mel_frames": 9223372036854775807})", "chunk_mel_frames"},
        {R"({"mel_features": 0})", "mel_features"},
        {R"({"mel_features": 100000000})", "mel_features"},
        {R"({"pre_encode_cache": 200})", "pre_encode_cache"},
        {R"({"pre_encode_cache": -1})", "pre_encode_cache"},
        {R"({"total_mel_frames": 5})", "pre_encode_cache"},
        {R"({"total_mel_frames": -1})", "total_mel_frames"},
        {R"({"cache_channel_shape": [1, 0, 70, 1024]})", "cache_channel_shape"},
        {R"({"cache_channel_shape": []})", "cache_channel_shape"},
        {R"({"cache_time_shape": [4294967296, 4294967296, 4294967296]})", "cache_time_shape"},
        {R"({"cache_time_shape": [1, 24, 1024, 1024]})", "cache_time_shape"},
        {R"({"decoder_layers": 0})", "decoder_layers"},
        {R"({"decoder_hidden": -640})", "decoder_hidden"},
        {R"({"decoder_hidden": 100000000})", "decoder_hidden"},
        {R"({"blank_idx": -1})", "blank_idx"},
        {R"({"blank_idx": 2147483648})", "blank_idx"},
    };
    for (const auto& [text, key] : cases) {
        EXPECT_EQ(failureOf(text), "ASR processing failed: Invalid metadata.json value for " + key) << text;
    }
    // The edges that still describe runnable models.
    EXPECT_EQ(failureOf(R"({"blank_idx": 2147483647, "pre_encode_cache": 121})"), "");
    EXPECT_EQ(failureOf(R"({"pre_encode_cache": 0, "chunk_mel_frames": 1, "mel_features": 1})"), "");
}

// ---------------------------------------------------------------- Mel front end

TEST(NemotronMelExtractor, FrameCountsFollowTheSampleCount) {
    const NemotronMelExtractor extractor = NemotronMelExtractor::make(128);
    const std::vector<std::pair<std::size_t, std::int64_t>> cases{{35840, 225}, {17920, 113}, {8960, 57}, {1, 1}};
    for (const auto& [samples, frames] : cases) {
        const auto mel = extractor.melSpectrogram(std::vector<float>(samples, 0.25f));
        EXPECT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 128, frames})) << samples;
        EXPECT_EQ(mel->dataType(), platform::MLMultiArrayDataType::float32);
        EXPECT_TRUE(mel->isContiguous());
    }
    const auto empty = extractor.melSpectrogram({});
    EXPECT_EQ(empty->shape(), (std::vector<std::int64_t>{1, 128, 1}));
    for (std::int64_t k = 0; k < empty->count(); ++k) EXPECT_EQ(empty->value(k), 0.0);
}

TEST(NemotronMelExtractor, SilenceSitsAtTheLogFloorAndATonePeaksInItsBand) {
    const NemotronMelExtractor extractor = NemotronMelExtractor::make(128);
    const auto silence = extractor.melSpectrogram(std::vector<float>(35840, 0.0f));
    for (std::int64_t k = 0; k < silence->count(); ++k) ASSERT_NEAR(silence->value(k), -16.635532, 1e-5) << k;

    // Frames run fastest: element [0, m, t] is band m of frame t.
    const int band = testmodels::bandToken("speech");
    testmodels::BandCodedSpeech speech;
    speech.say("speech", 0.5, 0.5);
    const auto mel = extractor.melSpectrogram(speech.render(17920));
    for (const std::int64_t frame : {60, 80}) {
        int loudest = 0;
        for (int m = 1; m < 128; ++m) {
            if (mel->value(std::vector<std::int64_t>{0, m, frame}) > mel->value(std::vector<std::int64_t>{0, loudest, frame})) {
                loudest = m;
            }
        }
        EXPECT_EQ(loudest, band) << frame;
    }
    EXPECT_NEAR(mel->value(std::vector<std::int64_t>{0, band, 20}), -16.635532, 1e-5);
}

}  // namespace
}  // namespace sonarith
