#pragma once
// What the recognizers hand out: the recognised text with its confidence,
// duration and timings, and the per-word timings derived from token timings.
//
// JSON: the keys are the field names; an absent optional is left out when
// encoding and may be missing when decoding, while a missing or mistyped
// required key fails the whole object with `ASRResultDecodingError`.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/Error.hpp"

namespace sonarith {

class ASRResultDecodingError final : public tolvane::Error {
public:
    explicit ASRResultDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override {
        return "The recognition result could not be read: " + detail_;
    }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

// Stage timings of one recognition (seconds).
struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization{};

    bool operator==(const ASRPerformanceMetrics&) const = default;

    // Eight lines for logs: a title and one "- " line per figure (times with
    // three decimals, the rest with one), no final line break.
    [[nodiscard]] std::string summary() const;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static ASRPerformanceMetrics fromJSON(const nlohmann::json& value);
};

// One emitted token with its time span.
struct TokenTiming {
    // The vocabulary piece; a leading "▁" (or space) marks the start of a word.
    std::string token;
    int tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;

    bool operator==(const TokenTiming&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static TokenTiming fromJSON(const nlohmann::json& value);
};

struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;

    bool operator==(const WordTiming&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static WordTiming fromJSON(const nlohmann::json& value);
};

struct ASRResult {
    std::string text;
    // Overall confidence of the text, 0 to 1.
    float confidence = 0;
    // Length of the transcribed audio in seconds.
    double duration = 0;
    // Wall-clock seconds from the start of the transcription call to the result.
    double processingTime = 0;
    // One record per emitted token, in time order.
    std::optional<std::vector<TokenTiming>> tokenTimings{};
    std::optional<ASRPerformanceMetrics> performanceMetrics{};
    // Custom-vocabulary terms the keyword spotter found in the audio.
    std::optional<std::vector<std::string>> ctcDetectedTerms{};
    // Custom-vocabulary terms the rescoring wrote into `text`.
    std::optional<std::vector<std::string>> ctcAppliedTerms{};

    bool operator==(const ASRResult&) const = default;

    // duration / processingTime in single precision (IEEE: 0 time gives infinity, or NaN for 0 / 0).
    [[nodiscard]] float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

    // A copy with the text and the two term lists replaced.
    [[nodiscard]] ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                          std::optional<std::vector<std::string>> applied) const;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static ASRResult fromJSON(const nlohmann::json& value);
};

// Words from token timings, in input order: a piece starting with "▁" or a
// space opens a word, other pieces continue the open one; "", "<blank>" and
// "<pad>" are skipped; words are trimmed of spaces and tabs and empty ones dropped.
[[nodiscard]] std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

}  // namespace sonarith
