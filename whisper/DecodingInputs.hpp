#pragma once
// The tensor state of one decoding run and the cache tensors one decoder step
// hands back.
//
// `DecodingInputs` is shared (held by std::shared_ptr) and takes no lock: the
// decoder that owns the run reads and replaces its fields step by step, and
// the model inputs built from it share its tensors. Tensors are the runtime's
// multi-arrays; with K the cache's embedding size, L its maximum sequence
// length and W the encoder's window:
//
//   initialPrompt            token ids the run starts with
//   inputIds, cacheLength    int32 [1]
//   keyCache, valueCache     float16 [1, K, 1, L]
//   alignmentWeights         float16 [L, W]
//   kvCacheUpdateMask        int32 [1, L]: 1 at the position the next step writes
//   decoderKeyPaddingMask    float16 [1, L]: 0 where the next step may attend,
//                            -10000 (bits 0xF0E2) elsewhere
//   prefillKeyCache, prefillValueCache  float16 [1, K, 1, L], replaced when
//                            the prompt prefix is prefilled

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "whisper/quorvexcore/MLMultiArrayUtilities.hpp"

namespace lyrebox {

using MultiArray = std::shared_ptr<platform::MLMultiArray>;

// -10000 as a half float: what the padding mask holds where the next decoder
// step must not attend.
inline constexpr quorvexcore::Float16 decoderKeyPaddingMaskedValue{0xF0E2};

// How the generic decoding code sees a run's inputs.
class DecodingInputsType {
public:
    virtual ~DecodingInputsType() = default;

    [[nodiscard]] virtual const std::vector<std::int64_t>& initialPrompt() const = 0;
    virtual void setInitialPrompt(std::vector<std::int64_t> initialPrompt) = 0;
    [[nodiscard]] virtual const MultiArray& inputIds() const = 0;
    virtual void setInputIds(MultiArray inputIds) = 0;
    [[nodiscard]] virtual const MultiArray& cacheLength() const = 0;
    virtual void setCacheLength(MultiArray cacheLength) = 0;

    // Points the run at a cache that holds `prefilledCacheSize` positions:
    // element 0 of cacheLength becomes that size, and below index
    // `maxTokenContext` the update mask holds its single 1 at the next free
    // position (the last index when the cache is full) while the padding
    // mask opens every position up to it. `maxTokenContext` must not be
    // negative, and the size must fit in 32 bits.
    virtual void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) = 0;
};

class DecodingInputs : public DecodingInputsType {
public:
    struct Fields {
        std::vector<std::int64_t> initialPrompt{};
        MultiArray inputIds{};
        MultiArray cacheLength{};
        MultiArray keyCache{};
        MultiArray valueCache{};
        MultiArray alignmentWeights{};
        MultiArray kvCacheUpdateMask{};
        MultiArray decoderKeyPaddingMask{};
        MultiArray prefillKeyCache{};
        MultiArray prefillValueCache{};
    };

    // Keeps the values as they are: the tensors are shared, not copied.
    explicit DecodingInputs(Fields fields) : fields_(std::move(fields)) {}

    [[nodiscard]] const std::vector<std::int64_t>& initialPrompt() const override { return fields_.initialPrompt; }
    void setInitialPrompt(std::vector<std::int64_t> initialPrompt) override {
        fields_.initialPrompt = std::move(initialPrompt);
    }
    [[nodiscard]] const MultiArray& inputIds() const override { return fields_.inputIds; }
    void setInputIds(MultiArray inputIds) override { fields_.inputIds = std::move(inputIds); }
    [[nodiscard]] const MultiArray& cacheLength() const override { return fields_.cacheLength; }
    void setCacheLength(MultiArray cacheLength) override { fields_.cacheLength = std::move(cacheLength); }

    [[nodiscard]] const MultiArray& keyCache() const { return fields_.keyCache; }
    void setKeyCache(MultiArray keyCache) { fields_.keyCache = std::move(keyCache); }
    [[nodiscard]] const MultiArray& valueCache() const { return fields_.valueCache; }
    void setValueCache(MultiArray valueCache) { fields_.valueCache = std::move(valueCache); }
    [[nodiscard]] const MultiArray& alignmentWeights() const { return fields_.alignmentWeights; }
    void setAlignmentWeights(MultiArray alignmentWeights) { fields_.alignmentWeights = std::move(alignmentWeights); }
    [[nodiscard]] const MultiArray& kvCacheUpdateMask() const { return fields_.kvCacheUpdateMask; }
    void setKvCacheUpdateMask(MultiArray mask) { fields_.kvCacheUpdateMask = std::move(mask); }
    [[nodiscard]] const MultiArray& decoderKeyPaddingMask() const { return fields_.decoderKeyPaddingMask; }
    void setDecoderKeyPaddingMask(MultiArray mask) { fields_.decoderKeyPaddingMask = std::move(mask); }
    [[nodiscard]] const MultiArray& prefillKeyCache() const { return fields_.prefillKeyCache; }
    void setPrefillKeyCache(MultiArray prefillKeyCache) { fields_.prefillKeyCache = std::move(prefillKeyCache); }
    [[nodiscard]] const MultiArray& prefillValueCache() const { return fields_.prefillValueCache; }
    void setPrefillValueCache(MultiArray prefillValueCache) {
        fields_.prefillValueCache = std::move(prefillValueCache);
    }

    // For each index i below `maxTokenContext`, in order: when i ≤ p the
    // padding mask opens i and the update mask's 1 moves from i − 1 to i;
    // otherwise the padding mask closes i and the update mask is 0 there. So
    // a negative p closes everything and clears the update mask. Only
    // cacheLength and the two masks change, and only their elements inside
    // the arrays: positions at or beyond `maxTokenContext` or beyond a mask's
    // length keep their values. The masks must be int32 (update) and float16
    // (padding) and cacheLength int32, as the decoder makes them.
    void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) override;

private:
    Fields fields_;
};

// The cache tensors a decoder step (key and value cache updates, alignment
// weights when the model has them) or the prefill model (key and value
// caches, no weights) gives back. A null pointer is an absent tensor.
struct DecodingCache {
    MultiArray keyCache{};
    MultiArray valueCache{};
    MultiArray alignmentWeights{};
};

}  // namespace lyrebox
