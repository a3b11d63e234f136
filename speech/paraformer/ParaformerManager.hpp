#pragma once
// The Paraformer recognizer: one stretch of 16 kHz mono audio (at most 512
// feature frames; longer audio is cut with a warning) through the
// preprocessor, the encoder, the firing-weight model and the decoder, into
// plain text or timestamped pieces. Calls run one at a time.
//
// Usage:
//     auto recognizer = ParaformerManager::load(ParaformerPrecision::fp16);
//     std::string text = recognizer->transcribe(samples);

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/paraformer/ParaformerModels.hpp"

namespace sonarith {

struct TimestampedSegment {
    double startTime = 0;  // seconds, never negative
    double endTime = 0;    // seconds
    std::string text;      // never empty
    bool operator==(const TimestampedSegment&) const = default;
};

class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);

    // Category "ParaformerManager".
    [[nodiscard]] static const AppLogger& logger();

    // Obtains the model set as ParaformerModels::downloadAndLoad does.
    [[nodiscard]] static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision,
                                                                 const DownloadProgressHandler& progressHandler = {},
                                                                 std::stop_token stop = {});

    // The text of the audio; "" when no token fires.
    [[nodiscard]] std::string transcribe(std::span<const float> audio);
    [[nodiscard]] std::string transcribe(const std::filesystem::path& audioURL);
    // Timed pieces ("@@" pieces joined to the next one); [] when nothing fires.
    [[nodiscard]] std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);
    [[nodiscard]] std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);

    // Decoding steps after the decoder, open for tests.
    // Pieces of ids above 2 with an entry, joined, "▁" as space, spaces and
    // tabs trimmed from both ends.
    [[nodiscard]] static std::string decode(std::span<const std::int64_t> tokenIds, const TokenVocabulary& vocabulary);
    [[nodiscard]] static std::vector<TimestampedSegment> decodeWithTimestamps(std::span<const std::int64_t> tokenIds,
                                                                              const TokenVocabulary& vocabulary,
                                                                              std::span<const float> alphas,
                                                                              std::span<const float> audio);
    // Positions k at which a running sum of the weights reaches `threshold`
    // (1.0 is then subtracted).
    [[nodiscard]] static std::vector<std::int64_t> cifWoHiddenFireIndices(std::span<const float> alphas,
                                                                          float threshold);
    // RMS of each whole block of hopSec × sampleRate samples.
    [[nodiscard]] static std::vector<float> energyEnvelope(std::span<const float> audio, std::int64_t sampleRate,
                                                           double hopSec);
    // Mean over each value and its neighbours when there are more than `window` values.
    [[nodiscard]] static std::vector<float> smooth(const std::vector<float>& values, int window);
    // Element at index q × (count − 1) of the sorted values; 0 when empty.
    [[nodiscard]] static float percentile(std::vector<float> values, double q);

private:
    struct Recognition {
        std::vector<std::int64_t> tokenIds;
        std::vector<float> alphas;
    };
    // The front part shared by both results; no token ids when nothing fires.
    Recognition recognize(std::span<const float> audio) const;

    ParaformerModels models_;
    std::mutex mutex_;
};

}  // namespace sonarith
