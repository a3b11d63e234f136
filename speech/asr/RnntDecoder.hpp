#pragma once
// Greedy decoding of the streaming end-of-utterance Parakeet model: frame by
// frame the joint network picks a token, at most two per frame, and decoding
// stops as soon as the model emits its end-of-utterance token. The prediction
// network's LSTM state and last token survive between calls, so a live stream
// is decoded chunk by chunk; one instance serves one stream, one call at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace sonarith {

class RnntDecoderError final : public tolvane::Error {
public:
    enum class Case { missingOutput };
    // "RNNT decoder missing expected output: <name>"
    [[nodiscard]] static RnntDecoderError missingOutput(std::string name) { return RnntDecoderError(std::move(name)); }
    [[nodiscard]] Case errorCase() const noexcept { return Case::missingOutput; }
    [[nodiscard]] const std::string& outputName() const noexcept { return name_; }
    [[nodiscard]] std::string description() const override { return "RNNT decoder missing expected output: " + name_; }
    [[nodiscard]] std::string typeName() const override { return "RnntDecoderError"; }
    [[nodiscard]] std::string caseName() const override { return "missingOutput"; }

private:
    explicit RnntDecoderError(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

class RnntDecoder {
public:
    struct DecodeResult {
        // Emitted tokens in order, and for each the index of the encoder frame
        // (within this call's encoder output) at which it was emitted.
        std::vector<int> tokenIds;
        std::vector<int> tokenFrames;
        bool eouDetected = false;
        bool operator==(const DecodeResult&) const = default;
    };

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    // Uses `fusedModel` (prediction network and joint in one) when given,
    // else the separate pair. Starts from zero states and the blank.
    RnntDecoder(std::shared_ptr<const platform::MLModel> decoderModel,
                std::shared_ptr<const platform::MLModel> jointModel,
                std::shared_ptr<const platform::MLModel> fusedModel = nullptr);

    // Zero states and the blank as last token.
    void resetState();

    // Decodes the frames from `skipFrames` (a negative value counts as 0) up
    // to min(T, validOutLen) of a float32 [1, hidden, T] encoder output.
    // `timeOffset` is not used: frames are indices into this output. Returns
    // at once, with the frame's earlier tokens, when the end-of-utterance
    // token comes; blanks and that token leave the state unchanged. Throws the
    // runtime's failures and RnntDecoderError; tokens emitted before a
    // failing step stay in the state.
    [[nodiscard]] DecodeResult decodeWithEOU(const platform::MLMultiArray& encoderOutput, int timeOffset,
                                             int skipFrames, std::optional<int> validOutLen = std::nullopt);

    [[nodiscard]] std::int32_t lastToken() const noexcept { return lastToken_; }
    [[nodiscard]] const std::shared_ptr<platform::MLMultiArray>& hState() const noexcept { return hState_; }
    [[nodiscard]] const std::shared_ptr<platform::MLMultiArray>& cState() const noexcept { return cState_; }

private:
    struct StepResult {
        std::int32_t token = 0;
        std::shared_ptr<platform::MLMultiArray> hidden;
        std::shared_ptr<platform::MLMultiArray> cell;
    };

    [[nodiscard]] StepResult runFusedStep(const std::shared_ptr<platform::MLMultiArray>& encoderStep) const;
    [[nodiscard]] StepResult runReferenceStep(const std::shared_ptr<platform::MLMultiArray>& encoderStep) const;

    std::shared_ptr<const platform::MLModel> decoderModel_;
    std::shared_ptr<const platform::MLModel> jointModel_;
    std::shared_ptr<const platform::MLModel> fusedModel_;
    std::shared_ptr<platform::MLMultiArray> hState_;
    std::shared_ptr<platform::MLMultiArray> cState_;
    std::int32_t lastToken_ = blankId;
};

}  // namespace sonarith
