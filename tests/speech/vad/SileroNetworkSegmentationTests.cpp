// The detector with the real network: the Silero voice-activity network
// converted from its published ONNX file into the chunk interface of the
// detector's bundle, segmenting spoken sentences. Skipped, with the reason,
// when scripts/fetch-silero-vad has not fetched the network.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "platform/ml/MLModel.hpp"
#include "speech/vad/VadManager.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"
#include "tests/support/silero/SileroNetwork.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 16000;

struct Span {
    double start = 0;
    double end = 0;
};

TEST(SileroNetworkSegmentationTests, ThreeSentencesBecomeThreeSegments) {
    const std::string reason = tolvane::testing::sileroUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    const auto files = *tolvane::testing::sileroFiles();
    tolvane::testing::TempState state;
    const fs::path bundle = state.tmp() / "silero-chunk.mlmodelc";
    const auto conversion = tolvane::testing::convertSileroChunk(files, bundle);
    ASSERT_TRUE(conversion.succeeded) << conversion.standardError;

    // 1 s of silence, then three sentences with 2 s of silence between them.
    const std::vector<std::string> sentences{
        "The meeting starts at nine in the morning.",
        "Please send the quarterly report before Friday.",
        "Thank you all for listening today.",
    };
    std::vector<float> samples(kRate, 0.0F);
    std::vector<Span> spoken;
    for (std::size_t k = 0; k < sentences.size(); ++k) {
        const auto voice = tolvane::testing::spokenSamples(sentences[k], state.tmp() / ("sentence" + std::to_string(k)));
        // The sentence runs from its first to its last audible sample.
        std::size_t first = 0, last = 0;
        for (std::size_t i = 0; i < voice.size(); ++i) {
            if (std::fabs(voice[i]) < 0.01F) continue;
            if (last == 0) first = i;
            last = i;
        }
        ASSERT_GT(last, first);
        spoken.push_back({double(samples.size() + first) / kRate, double(samples.size() + last + 1) / kRate});
        samples.insert(samples.end(), voice.begin() + std::ptrdiff_t(first), voice.begin() + std::ptrdiff_t(last + 1));
        samples.insert(samples.end(), k + 1 < sentences.size() ? 2 * kRate : kRate, 0.0F);
        spoken.back().end = spoken.back().start + double(last + 1 - first) / kRate;
    }
    const fs::path wav = state.tmp() / "three-sentences.wav";
    tolvane::testing::writeWav(wav, samples, kRate, 1, tolvane::testing::WavSampleFormat::float32);

    VadManager vad(VadConfig::defaultConfig(), platform::MLModel::load(bundle));
    const auto results = vad.process(wav);
    const auto segments = vad.segmentSpeech(results, std::int64_t(samples.size()));
    for (const auto& s : spoken) std::printf("sentence %.2f–%.2f s\n", s.start, s.end);
    for (const auto& s : segments) std::printf("segment  %.2f–%.2f s\n", s.startTime, s.endTime);

    ASSERT_EQ(segments.size(), 3U);
    for (std::size_t k = 0; k < segments.size(); ++k) {
        SCOPED_TRACE("segment " + std::to_string(k));
        for (std::size_t j = 0; j < spoken.size(); ++j) {
            const bool overlaps = segments[k].startTime < spoken[j].end && spoken[j].start < segments[k].endTime;
            EXPECT_EQ(overlaps, j == k) << "sentence " << j;
        }
        EXPECT_GE(segments[k].startTime, spoken[k].start - 0.4);
        EXPECT_LE(segments[k].endTime, spoken[k].end + 0.7);
    }
}

}  // namespace
}  // namespace sonarith
