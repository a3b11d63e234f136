#pragma once
// Greedy transducer decoding over the Parakeet Unified prediction network
// (the decoder model, a two-layer recurrent state fed the last token) and
// the single-step joint decision model (which answers the chosen token and
// its probability for one encoder frame and one decoder output).
//
// The state carries over from call to call, so consecutive `decode` calls
// continue one token sequence until `reset()`. A call that fails keeps the
// state it found and returns nothing. Not safe for concurrent use.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/parakeet_streaming/UnifiedConfig.hpp"

namespace sonarith {

class UnifiedRnntDecoder {
public:
    // One prediction-network run: its "decoder", "h_out" and "c_out".
    struct DecoderStep {
        std::shared_ptr<platform::MLMultiArray> decoderOutput;
        std::shared_ptr<platform::MLMultiArray> hOut;
        std::shared_ptr<platform::MLMultiArray> cOut;
    };

    struct Emission {
        std::int64_t token = 0;
        // Global encoder frame: the call's frame offset plus the local frame.
        std::int64_t frame = 0;
        float prob = 0;
        bool operator==(const Emission&) const = default;
    };

    // Zero states and the blank as last token.
    UnifiedRnntDecoder(std::shared_ptr<platform::MLModel> decoderModel,
                       std::shared_ptr<platform::MLModel> jointDecisionModel, UnifiedConfig config);

    // float32 [decoderLayers, 1, decoderHidden] of zeros.
    [[nodiscard]] static std::shared_ptr<platform::MLMultiArray> zeroState(const UnifiedConfig& config);

    void reset();

    // Decodes the local frames [frameBegin, frameEnd) of the encoder output
    // ([1, width, frames]) in order, up to maxSymbolsPerFrame tokens per
    // frame. One prediction-network run happens first even for an empty
    // range. Throws ASRError.processingFailed ("Unified decoder failed",
    // "Unified joint decision missing token_id") or the runtime's error.
    [[nodiscard]] std::vector<Emission> decode(const platform::MLMultiArray& encoded, std::int64_t frameBegin,
                                               std::int64_t frameEnd, std::int64_t globalFrameOffset);

    [[nodiscard]] const UnifiedConfig& config() const { return config_; }
    [[nodiscard]] std::int32_t lastToken() const { return lastToken_; }
    [[nodiscard]] const std::shared_ptr<platform::MLMultiArray>& hState() const { return hState_; }
    [[nodiscard]] const std::shared_ptr<platform::MLMultiArray>& cState() const { return cState_; }

private:
    [[nodiscard]] DecoderStep runDecoder(std::int32_t token, const std::shared_ptr<platform::MLMultiArray>& h,
                                         const std::shared_ptr<platform::MLMultiArray>& c) const;
    // Frame `timeIndex` of the encoder output as float32 [1, width, 1].
    [[nodiscard]] static std::shared_ptr<platform::MLMultiArray> extractEncoderStep(
        const platform::MLMultiArray& encoded, std::int64_t timeIndex);

    std::shared_ptr<platform::MLModel> decoderModel_;
    std::shared_ptr<platform::MLModel> jointDecisionModel_;
    UnifiedConfig config_;
    std::shared_ptr<platform::MLMultiArray> hState_;
    std::shared_ptr<platform::MLMultiArray> cState_;
    std::int32_t lastToken_;
};

}  // namespace sonarith
