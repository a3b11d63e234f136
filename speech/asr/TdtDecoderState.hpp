#pragma once
// The prediction network's state for one utterance of the token-and-duration
// transducer, and what must survive from one decoded window to the next.
//
// The LSTM arrays are shared references: a plain copy of a state shares its
// storage with the original, and predictions that write "h_out" and "c_out"
// into these arrays update every such copy at once. `from` makes an
// independent copy.

#include <memory>
#include <optional>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace sonarith {

struct TdtDecoderState {
    // Width of the prediction network's state.
    static constexpr std::int64_t hiddenSize = 640;

    // LSTM hidden and cell state, float32 [decoderLayers, 1, 640].
    std::shared_ptr<platform::MLMultiArray> hiddenState;
    std::shared_ptr<platform::MLMultiArray> cellState;
    // Last emitted token; none before the first emission.
    std::optional<int> lastToken{};
    // The prediction network's output ("decoder") for `lastToken` on the
    // current LSTM state; null when it must be recomputed.
    std::shared_ptr<platform::MLMultiArray> predictorOutput{};
    // After a non-final window: how many frames decoding ran past the end of
    // the window's valid frames (negative when it stopped early).
    std::optional<int> timeJump{};

    // Zero LSTM arrays on aligned storage, no optional field set. Throws the
    // allocation failure.
    explicit TdtDecoderState(int decoderLayers);
    // The same, for callers that cannot handle a failure: an allocation
    // failure stops the process ("Failed to allocate decoder state: ...").
    [[nodiscard]] static TdtDecoderState make(int decoderLayers);
    // An independent copy: new LSTM arrays with the source's values, the same
    // `lastToken` and `timeJump`, and no `predictorOutput`. Throws the
    // allocation failure.
    [[nodiscard]] static TdtDecoderState from(const TdtDecoderState& source);

    // Takes "h_out" and "c_out" of a prediction-network output as the LSTM
    // arrays, each only when present as an array.
    void update(const platform::MLFeatureProvider& output);
};

}  // namespace sonarith
