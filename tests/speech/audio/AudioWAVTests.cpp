#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "base/Error.hpp"
#include "speech/audio/AudioWAV.hpp"

using namespace sonarith;

namespace {

std::uint32_t u32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 | std::uint32_t(d[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& d, std::size_t at) { return std::uint16_t(d[at] | d[at + 1] << 8); }
std::int16_t sample(const std::vector<std::uint8_t>& d, std::size_t i) { return std::int16_t(u16(d, 44 + 2 * i)); }
std::string text(const std::vector<std::uint8_t>& d, std::size_t at) { return std::string(d.begin() + long(at), d.begin() + long(at) + 4); }

}  // namespace

TEST(AudioWAVTests, HeaderFields) {
    const auto empty = AudioWAV::data({}, 16000, false);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(text(empty, 0), "RIFF");
    EXPECT_EQ(u32(empty, 4), 36u);
    EXPECT_EQ(text(empty, 8), "WAVE");
    EXPECT_EQ(text(empty, 12), "fmt ");
    EXPECT_EQ(u32(empty, 16), 16u);
    EXPECT_EQ(u16(empty, 20), 1u);
    EXPECT_EQ(u16(empty, 22), 1u);
    EXPECT_EQ(u32(empty, 24), 16000u);
    EXPECT_EQ(u32(empty, 28), 32000u);
    EXPECT_EQ(u16(empty, 32), 2u);
    EXPECT_EQ(u16(empty, 34), 16u);
    EXPECT_EQ(text(empty, 36), "data");
    EXPECT_EQ(u32(empty, 40), 0u);

    const std::vector<float> three = {0, 0, 0};
    const auto odd = AudioWAV::data(three, 22050.7, false);
    EXPECT_EQ(u32(odd, 4), 42u);
    EXPECT_EQ(u32(odd, 24), 22050u);
    EXPECT_EQ(u32(odd, 28), 44101u);  // twice the rate, then truncated
    EXPECT_EQ(u32(AudioWAV::data(three, 22050, false), 28), 44100u);
    EXPECT_EQ(u32(odd, 40), 6u);
    EXPECT_THROW((void)AudioWAV::data(three, -1, false), tolvane::Error);
    EXPECT_THROW((void)AudioWAV::data(three, 3e9, false), tolvane::Error);
}

TEST(AudioWAVTests, SampleMapping) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in = {-1.0f, 0.5f, -0.5f, 2.0f, -2.0f, 1.0f, 0.0f, nan};
    const auto d = AudioWAV::data(in, 24000, false);
    const std::vector<std::int16_t> expected = {-32767, 16383, -16383, 32767, -32767, 32767, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(sample(d, i), expected[i]) << i;

    const auto normalized = AudioWAV::data(std::vector<float>{0.25f, -0.5f}, 24000, true);
    EXPECT_EQ(sample(normalized, 0), 16383);
    EXPECT_EQ(sample(normalized, 1), -32767);
    const auto silent = AudioWAV::data(std::vector<float>{0.0f, 0.0f}, 24000, true);
    EXPECT_EQ(sample(silent, 0), 0);
    EXPECT_EQ(sample(silent, 1), 0);
}

TEST(AudioValidationTests, AudioChecks) {
    AudioValidation validation;
    const auto none = validation.validateAudio({});
    EXPECT_FALSE(none.isValid);
    EXPECT_EQ(none.durationSeconds, 0.0f);
    EXPECT_EQ(none.issues, (std::vector<std::string>{"Audio too short (minimum 1 second)", "No audio data",
                                                     "Audio too quiet or silent"}));
    const auto second = validation.validateAudio(std::vector<float>(16000, 0.5f));
    EXPECT_TRUE(second.isValid);
    EXPECT_EQ(second.durationSeconds, 1.0f);
    EXPECT_TRUE(second.issues.empty());
    EXPECT_EQ(validation.validateAudio(std::vector<float>(15999, 0.5f)).issues,
              std::vector<std::string>{"Audio too short (minimum 1 second)"});
    EXPECT_TRUE(validation.validateAudio(std::vector<float>(16000, 0.01f)).isValid);
    EXPECT_EQ(validation.validateAudio(std::vector<float>(16000, 0.0099f)).issues,
              std::vector<std::string>{"Audio too quiet or silent"});
}

TEST(AudioValidationTests, EmbeddingChecks) {
    AudioValidation validation;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> embedding;
        bool valid;
    };
    for (const auto& c : std::vector<Case>{{{0.05f, 0.05f}, false}, {{0.3f, 0.4f}, true}, {{1, nan}, false},
                                           {{1, inf}, false}, {{}, false}}) {
        EXPECT_EQ(validation.validateEmbedding(c.embedding), c.valid) << c.embedding.size();
    }
}

TEST(AudioPostProcessorTests, FiltersFollowTheirRecursions) {
    const std::vector<float> x = {1.0f, 0.5f, -0.25f, 0.75f, 0.0f};
    const float rc = 1.0f / (80.0f * 6.2831855f), dt = 1.0f / 24000.0f;

    auto rumble = x;
    AudioPostProcessor::removeRumble(rumble, 24000, 80);
    const float a = rc / (dt + rc);
    std::vector<float> expected = {x[0]};
    float y = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        y = a * ((y + x[i]) - x[i - 1]);
        expected.push_back(y);
    }
    EXPECT_EQ(rumble, expected);

    auto smooth = x;
    AudioPostProcessor::smoothHighFrequencies(smooth, 24000, 80);
    const float b = dt / (dt + rc);
    expected = {x[0]};
    for (std::size_t i = 1; i < x.size(); ++i) expected.push_back((1 - b) * expected.back() + b * x[i]);
    EXPECT_EQ(smooth, expected);

    // Too short to filter.
    std::vector<float> one = {0.7f}, two = {0.7f, 0.1f};
    AudioPostProcessor::removeRumble(one, 24000, 80);
    AudioPostProcessor::deEss(two, 24000, 6000, -6);
    EXPECT_EQ(one, std::vector<float>{0.7f});
    EXPECT_EQ(two, (std::vector<float>{0.7f, 0.1f}));

    // Post-processing without de-essing or smoothing only removes rumble.
    auto post = x, onlyRumble = x;
    AudioPostProcessor::applyTtsPostProcessing(post, 24000, 0, false);
    AudioPostProcessor::removeRumble(onlyRumble, 24000, 80);
    EXPECT_EQ(post, onlyRumble);
}

TEST(AudioPostProcessorTests, DeEssingCutsHighFrequenciesOnly) {
    auto level = [](float hz, float db) {
        std::vector<float> s(24000);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = float(std::sin(2 * 3.141592653589793 * hz * double(i) / 24000));
        AudioPostProcessor::deEss(s, 24000, 6000, db);
        double e = 0;
        for (std::size_t i = 12000; i < s.size(); ++i) e += double(s[i]) * s[i];
        return std::sqrt(e / 12000) * std::sqrt(2.0);
    };
    EXPECT_NEAR(level(200, -12), 1.0, 0.05);
    EXPECT_NEAR(level(10000, -12), std::pow(10.0, -12.0 / 20), 0.05);
    EXPECT_NEAR(level(10000, 0), 1.0, 0.01);
}
