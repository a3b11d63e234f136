#pragma once
// The contract with the Whisper model files: the values passed between the
// stages, and the input and output records of the four models, addressed by
// fixed feature names.
//
//   mel spectrogram  audio                         -> melspectrogram_features
//   audio encoder    melspectrogram_features       -> encoder_output_embeds
//   text decoder     input_ids, cache_length, key_cache, value_cache,
//                    kv_cache_update_mask, encoder_output_embeds,
//                    decoder_key_padding_mask      -> logits, key_cache_updates,
//                                                     value_cache_updates,
//                                                     alignment_heads_weights (optional)
//   cache prefill    task, language                -> key_cache_prefill, value_cache_prefill
//
// The stages hand each other values of the empty marker types; underneath
// they are `MultiArrayValue`s (one multi-array, shared, never copied) or the
// decoder's one-step bundles. A stage that needs a multi-array checks with
// `multiArrayOf`.
//
// Input records answer exactly their own names, compared exactly, in field
// order; they hold their tensors by shared reference. Output records pass
// through to the provider a prediction returned; a required accessor whose
// feature is absent or not a multi-array throws WhisperError
// (modelsUnavailable, "Model output <name> is missing or not a multi-array").
// The `...ShapedArray` accessors give the tensor as half-precision scalars.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLTensor.hpp"
#include "whisper/DecodingInputs.hpp"

namespace lyrebox {

// The feature names of the four models.
namespace featurename {
inline constexpr const char* audio = "audio";
inline constexpr const char* melspectrogramFeatures = "melspectrogram_features";
inline constexpr const char* encoderOutputEmbeds = "encoder_output_embeds";
inline constexpr const char* inputIds = "input_ids";
inline constexpr const char* cacheLength = "cache_length";
inline constexpr const char* keyCache = "key_cache";
inline constexpr const char* valueCache = "value_cache";
inline constexpr const char* kvCacheUpdateMask = "kv_cache_update_mask";
inline constexpr const char* decoderKeyPaddingMask = "decoder_key_padding_mask";
inline constexpr const char* logits = "logits";
inline constexpr const char* keyCacheUpdates = "key_cache_updates";
inline constexpr const char* valueCacheUpdates = "value_cache_updates";
inline constexpr const char* alignmentHeadsWeights = "alignment_heads_weights";
inline constexpr const char* task = "task";
inline constexpr const char* language = "language";
inline constexpr const char* keyCachePrefill = "key_cache_prefill";
inline constexpr const char* valueCachePrefill = "value_cache_prefill";
}  // namespace featurename

// Marker types: no operations, only a kind.
class AudioProcessorOutputType {
public:
    virtual ~AudioProcessorOutputType() = default;
};
class FeatureExtractorOutputType {
public:
    virtual ~FeatureExtractorOutputType() = default;
};
class AudioEncoderOutputType {
public:
    virtual ~AudioEncoderOutputType() = default;
};
class TextDecoderTensorType {
public:
    virtual ~TextDecoderTensorType() = default;
};
class TextDecoderInputType {
public:
    virtual ~TextDecoderInputType() = default;
};
class TextDecoderOutputType {
public:
    virtual ~TextDecoderOutputType() = default;
};

// A multi-array as a stage value.
class MultiArrayValue final : public AudioProcessorOutputType,
                              public FeatureExtractorOutputType,
                              public AudioEncoderOutputType,
                              public TextDecoderTensorType,
                              public TextDecoderInputType {
public:
    explicit MultiArrayValue(MultiArray array) : array_(std::move(array)) {}
    [[nodiscard]] const MultiArray& array() const noexcept { return array_; }

private:
    MultiArray array_;
};

// The multi-array a stage value holds, or null when it is of another kind.
template <typename Marker>
[[nodiscard]] MultiArray multiArrayOf(const Marker& value) {
    const auto* wrapped = dynamic_cast<const MultiArrayValue*>(&value);
    return wrapped ? wrapped->array() : nullptr;
}

// The seven tensors of one decoder step, in the order of the decoder's inputs.
class TextDecoderMLMultiArrayInputType final : public TextDecoderInputType {
public:
    TextDecoderMLMultiArrayInputType(MultiArray inputIds, MultiArray cacheLength, MultiArray keyCache,
                                     MultiArray valueCache, MultiArray kvCacheUpdateMask,
                                     MultiArray encoderOutputEmbeds, MultiArray decoderKeyPaddingMask)
        : inputIds(std::move(inputIds)),
          cacheLength(std::move(cacheLength)),
          keyCache(std::move(keyCache)),
          valueCache(std::move(valueCache)),
          kvCacheUpdateMask(std::move(kvCacheUpdateMask)),
          encoderOutputEmbeds(std::move(encoderOutputEmbeds)),
          decoderKeyPaddingMask(std::move(decoderKeyPaddingMask)) {}

    MultiArray inputIds;
    MultiArray cacheLength;
    MultiArray keyCache;
    MultiArray valueCache;
    MultiArray kvCacheUpdateMask;
    MultiArray encoderOutputEmbeds;
    MultiArray decoderKeyPaddingMask;
};

// What one decoder step gives back.
class TextDecoderMLMultiArrayOutputType final : public TextDecoderOutputType {
public:
    TextDecoderMLMultiArrayOutputType(MultiArray logits, std::optional<DecodingCache> cache)
        : logits(std::move(logits)), cache(std::move(cache)) {}

    MultiArray logits;  // null when absent
    std::optional<DecodingCache> cache;
};

// ---- Input records ----

class MelSpectrogramInput final : public platform::MLFeatureProvider {
public:
    explicit MelSpectrogramInput(MultiArray audio) : audio(std::move(audio)) {}
    // `audio` as a new float32 multi-array of the tensor's shape.
    explicit MelSpectrogramInput(const platform::MLTensor& audio);

    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

    MultiArray audio;
};

class AudioEncoderInput final : public platform::MLFeatureProvider {
public:
    explicit AudioEncoderInput(MultiArray melspectrogram_features)
        : melspectrogram_features(std::move(melspectrogram_features)) {}
    explicit AudioEncoderInput(const platform::MLTensor& melspectrogram_features);

    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

    MultiArray melspectrogram_features;
};

class TextDecoderInput final : public platform::MLFeatureProvider {
public:
    TextDecoderInput(MultiArray input_ids, MultiArray cache_length, MultiArray key_cache, MultiArray value_cache,
                     MultiArray kv_cache_update_mask, MultiArray encoder_output_embeds,
                     MultiArray decoder_key_padding_mask);
    // `input_ids` and `cache_length` become int32 arrays, the other five float32.
    TextDecoderInput(const platform::MLTensor& input_ids, const platform::MLTensor& cache_length,
                     const platform::MLTensor& key_cache, const platform::MLTensor& value_cache,
                     const platform::MLTensor& kv_cache_update_mask, const platform::MLTensor& encoder_output_embeds,
                     const platform::MLTensor& decoder_key_padding_mask);

    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

    MultiArray input_ids;
    MultiArray cache_length;
    MultiArray key_cache;
    MultiArray value_cache;
    MultiArray kv_cache_update_mask;
    MultiArray encoder_output_embeds;
    MultiArray decoder_key_padding_mask;
};

class TextDecoderCachePrefillInput final : public platform::MLFeatureProvider {
public:
    TextDecoderCachePrefillInput(MultiArray task, MultiArray language)
        : task(std::move(task)), language(std::move(language)) {}
    // Both become int32 arrays.
    TextDecoderCachePrefillInput(const platform::MLTensor& task, const platform::MLTensor& language);

    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

    MultiArray task;
    MultiArray language;
};

// ---- Output records ----

// The pass-through part every output record shares.
class ModelOutputRecord : public platform::MLFeatureProvider {
public:
    explicit ModelOutputRecord(std::shared_ptr<const platform::MLFeatureProvider> features)
        : provider(std::move(features)) {}

    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

    std::shared_ptr<const platform::MLFeatureProvider> provider;

protected:
    // The multi-array of `name`; throws WhisperError when it is missing.
    [[nodiscard]] MultiArray required(const std::string& name) const;
    // The multi-array of `name`, or null.
    [[nodiscard]] MultiArray optional(const std::string& name) const;
};

// The tensor as half-precision scalars.
[[nodiscard]] platform::MLTensor float16ShapedArray(const platform::MLMultiArray& array);

class MelSpectrogramOutput final : public ModelOutputRecord {
public:
    using ModelOutputRecord::ModelOutputRecord;
    explicit MelSpectrogramOutput(MultiArray melspectrogram_features);

    [[nodiscard]] MultiArray melspectrogramFeatures() const;
    [[nodiscard]] platform::MLTensor melspectrogram_featuresShapedArray() const;
};

class AudioEncoderOutput final : public ModelOutputRecord {
public:
    using ModelOutputRecord::ModelOutputRecord;
    explicit AudioEncoderOutput(MultiArray encoder_output_embeds);

    [[nodiscard]] MultiArray encoder_output_embeds() const;
    [[nodiscard]] platform::MLTensor encoder_output_embedsShapedArray() const;
};

class TextDecoderOutput final : public ModelOutputRecord {
public:
    using ModelOutputRecord::ModelOutputRecord;
    // `logits_argmax` is accepted and not kept.
    TextDecoderOutput(MultiArray logits, MultiArray key_cache_updates, MultiArray value_cache_updates,
                      const MultiArray& logits_argmax);

    [[nodiscard]] MultiArray logits() const;
    [[nodiscard]] platform::MLTensor logitsShapedArray() const;
    [[nodiscard]] MultiArray key_cache_updates() const;
    [[nodiscard]] platform::MLTensor key_cache_updatesShapedArray() const;
    [[nodiscard]] MultiArray value_cache_updates() const;
    [[nodiscard]] platform::MLTensor value_cache_updatesShapedArray() const;
    // Null / absent when the model gives no alignment weights.
    [[nodiscard]] MultiArray alignment_heads_weights() const;
    [[nodiscard]] std::optional<platform::MLTensor> alignment_heads_weightsShapedArray() const;
};

class TextDecoderCachePrefillOutput final : public ModelOutputRecord {
public:
    using ModelOutputRecord::ModelOutputRecord;
    TextDecoderCachePrefillOutput(MultiArray key_cache_prefill, MultiArray value_cache_prefill);

    [[nodiscard]] MultiArray key_cache_prefill() const;
    [[nodiscard]] platform::MLTensor key_cache_prefillShapedArray() const;
    [[nodiscard]] MultiArray value_cache_prefill() const;
    [[nodiscard]] platform::MLTensor value_cache_prefillShapedArray() const;
};

}  // namespace lyrebox
