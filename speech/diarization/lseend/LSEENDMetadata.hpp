#pragma once
// The self-description of an LS-EEND model, carried in its creator-defined
// metadata as the JSON text "config". Every dimension of the model comes from
// it; there are no defaults, so all sixteen keys are required. Keys are
// matched after snake-case conversion: "frame_duration_seconds" and
// "frameDurationSeconds" both fill `frameDurationSeconds`.
//
// The metadata comes from a downloaded file and sizes every buffer, so
// `validate` refuses values that would divide by zero, allocate absurd
// amounts or give the feature queues a negative context.

#include <cstdint>
#include <string>
#include <string_view>

namespace sonarith {

struct LSEENDMetadata {
    std::int64_t chunkSize = 0;
    float frameDurationSeconds = 0;
    std::int64_t maxSpeakers = 0;
    std::int64_t sampleRate = 0;
    std::int64_t maxNspks = 0;
    std::int64_t hopLength = 0;
    std::int64_t winLength = 0;
    std::int64_t nMels = 0;
    std::int64_t contextSize = 0;
    std::int64_t subsampling = 0;
    std::int64_t convDelay = 0;
    std::int64_t nUnits = 0;
    std::int64_t nHeads = 0;
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    bool operator==(const LSEENDMetadata&) const = default;

    // Feature frames in one model input.
    [[nodiscard]] std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    // The smallest power of two that is at least `winLength` (0 for a window of 0 or less).
    [[nodiscard]] std::int64_t nFFT() const;
    [[nodiscard]] std::int64_t headDim() const { return nHeads == 0 ? 0 : nUnits / nHeads; }

    // Decodes the JSON object text. A malformed text, a missing key or a value
    // of the wrong type throws a tolvane::GenericError of type "DecodingError"
    // (cases dataCorrupted, keyNotFound, typeMismatch). Values are not checked.
    [[nodiscard]] static LSEENDMetadata decode(std::string_view json);
    // The JSON object with camel-case keys.
    [[nodiscard]] std::string encode() const;

    // Throws LSEENDError::initializationFailed("Invalid model metadata: <rule>")
    // for values no buffer or front end can be built from.
    void validate() const;
};

// "frame_duration_seconds" -> "frameDurationSeconds"; leading and trailing
// underscores stay, inner pieces get an upper-case first letter and the rest
// in lower case.
[[nodiscard]] std::string convertFromSnakeCase(std::string_view key);

}  // namespace sonarith
