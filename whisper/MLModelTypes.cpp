#include "whisper/MLModelTypes.hpp"

#include <cstring>
#include <initializer_list>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "platform/ml/Float16.hpp"
#include "whisper/WhisperError.hpp"

namespace lyrebox {

namespace {

using NamedArray = std::pair<const char*, const MultiArray*>;

std::set<std::string> modelTypesNameSet(std::initializer_list<NamedArray> fields) {
    std::set<std::string> names;
    for (const auto& [name, array] : fields) names.emplace(name);
    return names;
}

// Exact comparison, in field order.
std::optional<platform::MLFeatureValue> modelTypesLookUp(std::initializer_list<NamedArray> fields,
                                                         const std::string& name) {
    for (const auto& [fieldName, array] : fields) {
        if (name == fieldName) return platform::MLFeatureValue::fromMultiArray(*array);
    }
    return std::nullopt;
}

// A new array of the tensor's shape and `type`, holding its scalars.
MultiArray modelTypesArrayFrom(const platform::MLTensor& tensor, platform::MLMultiArrayDataType type) {
    auto array = std::make_shared<platform::MLMultiArray>(tensor.shape(), type);
    for (std::int64_t i = 0; i < tensor.scalarCount(); ++i) array->setValue(i, tensor.scalar(i));
    return array;
}

MultiArray modelTypesFloats(const platform::MLTensor& tensor) {
    return modelTypesArrayFrom(tensor, platform::MLMultiArrayDataType::float32);
}
MultiArray modelTypesInts(const platform::MLTensor& tensor) {
    return modelTypesArrayFrom(tensor, platform::MLMultiArrayDataType::int32);
}

std::shared_ptr<const platform::MLFeatureProvider> modelTypesDictionary(
    std::initializer_list<std::pair<const char*, MultiArray>> entries) {
    std::map<std::string, platform::MLFeatureValue> dictionary;
    for (const auto& [name, array] : entries) dictionary.emplace(name, platform::MLFeatureValue::fromMultiArray(array));
    return std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(dictionary));
}

}  // namespace

// ---- Input records ----

MelSpectrogramInput::MelSpectrogramInput(const platform::MLTensor& audio) : audio(modelTypesFloats(audio)) {}

std::set<std::string> MelSpectrogramInput::featureNames() const {
    return modelTypesNameSet({{featurename::audio, &audio}});
}
std::optional<platform::MLFeatureValue> MelSpectrogramInput::featureValue(const std::string& name) const {
    return modelTypesLookUp({{featurename::audio, &audio}}, name);
}

AudioEncoderInput::AudioEncoderInput(const platform::MLTensor& melspectrogram_features)
    : melspectrogram_features(modelTypesFloats(melspectrogram_features)) {}

std::set<std::string> AudioEncoderInput::featureNames() const {
    return modelTypesNameSet({{featurename::melspectrogramFeatures, &melspectrogram_features}});
}
std::optional<platform::MLFeatureValue> AudioEncoderInput::featureValue(const std::string& name) const {
    return modelTypesLookUp({{featurename::melspectrogramFeatures, &melspectrogram_features}}, name);
}

TextDecoderInput::TextDecoderInput(MultiArray input_ids, MultiArray cache_length, MultiArray key_cache,
                                   MultiArray value_cache, MultiArray kv_cache_update_mask,
                                   MultiArray encoder_output_embeds, MultiArray decoder_key_padding_mask)
    : input_ids(std::move(input_ids)),
      cache_length(std::move(cache_length)),
      key_cache(std::move(key_cache)),
      value_cache(std::move(value_cache)),
      kv_cache_update_mask(std::move(kv_cache_update_mask)),
      encoder_output_embeds(std::move(encoder_output_embeds)),
      decoder_key_padding_mask(std::move(decoder_key_padding_mask)) {}

TextDecoderInput::TextDecoderInput(const platform::MLTensor& input_ids, const platform::MLTensor& cache_length,
                                   const platform::MLTensor& key_cache, const platform::MLTensor& value_cache,
                                   const platform::MLTensor& kv_cache_update_mask,
                                   const platform::MLTensor& encoder_output_embeds,
                                   const platform::MLTensor& decoder_key_padding_mask)
    : TextDecoderInput(modelTypesInts(input_ids), modelTypesInts(cache_length), modelTypesFloats(key_cache),
                       modelTypesFloats(value_cache), modelTypesFloats(kv_cache_update_mask),
                       modelTypesFloats(encoder_output_embeds), modelTypesFloats(decoder_key_padding_mask)) {}

std::set<std::string> TextDecoderInput::featureNames() const {
    return modelTypesNameSet({{featurename::inputIds, &input_ids},
                              {featurename::cacheLength, &cache_length},
                              {featurename::keyCache, &key_cache},
                              {featurename::valueCache, &value_cache},
                              {featurename::kvCacheUpdateMask, &kv_cache_update_mask},
                              {featurename::encoderOutputEmbeds, &encoder_output_embeds},
                              {featurename::decoderKeyPaddingMask, &decoder_key_padding_mask}});
}
std::optional<platform::MLFeatureValue> TextDecoderInput::featureValue(const std::string& name) const {
    return modelTypesLookUp({{featurename::inputIds, &input_ids},
                             {featurename::cacheLength, &cache_length},
                             {featurename::keyCache, &key_cache},
                             {featurename::valueCache, &value_cache},
                             {featurename::kvCacheUpdateMask, &kv_cache_update_mask},
                             {featurename::encoderOutputEmbeds, &encoder_output_embeds},
                             {featurename::decoderKeyPaddingMask, &decoder_key_padding_mask}},
                            name);
}

TextDecoderCachePrefillInput::TextDecoderCachePrefillInput(const platform::MLTensor& task,
                                                           const platform::MLTensor& language)
    : task(modelTypesInts(task)), language(modelTypesInts(language)) {}

std::set<std::string> TextDecoderCachePrefillInput::featureNames() const {
    return modelTypesNameSet({{featurename::task, &task}, {featurename::language, &language}});
}
std::optional<platform::MLFeatureValue> TextDecoderCachePrefillInput::featureValue(const std::string& name) const {
    return modelTypesLookUp({{featurename::task, &task}, {featurename::language, &language}}, name);
}

// ---- Output records ----

std::set<std::string> ModelOutputRecord::featureNames() const { return provider->featureNames(); }

std::optional<platform::MLFeatureValue> ModelOutputRecord::featureValue(const std::string& name) const {
    return provider->featureValue(name);
}

MultiArray ModelOutputRecord::optional(const std::string& name) const {
    const auto value = provider->featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

MultiArray ModelOutputRecord::required(const std::string& name) const {
    MultiArray array = optional(name);
    if (!array) throw WhisperError::modelsUnavailable("Model output " + name + " is missing or not a multi-array");
    return array;
}

platform::MLTensor float16ShapedArray(const platform::MLMultiArray& array) {
    if (array.dataType() == platform::MLMultiArrayDataType::float16) return platform::MLTensor(array);
    std::vector<std::uint16_t> bits(std::size_t(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) {
        bits[std::size_t(i)] = platform::floatToHalf(static_cast<float>(array.value(i)));
    }
    return platform::MLTensor::float16(array.shape(), std::move(bits));
}

MelSpectrogramOutput::MelSpectrogramOutput(MultiArray melspectrogram_features)
    : ModelOutputRecord(modelTypesDictionary({{featurename::melspectrogramFeatures, std::move(melspectrogram_features)}})) {}
MultiArray MelSpectrogramOutput::melspectrogramFeatures() const { return required(featurename::melspectrogramFeatures); }
platform::MLTensor MelSpectrogramOutput::melspectrogram_featuresShapedArray() const {
    return float16ShapedArray(*melspectrogramFeatures());
}

AudioEncoderOutput::AudioEncoderOutput(MultiArray encoder_output_embeds)
    : ModelOutputRecord(modelTypesDictionary({{featurename::encoderOutputEmbeds, std::move(encoder_output_embeds)}})) {}
MultiArray AudioEncoderOutput::encoder_output_embeds() const { return required(featurename::encoderOutputEmbeds); }
platform::MLTensor AudioEncoderOutput::encoder_output_embedsShapedArray() const {
    return float16ShapedArray(*encoder_output_embeds());
}

TextDecoderOutput::TextDecoderOutput(MultiArray logits, MultiArray key_cache_updates, MultiArray value_cache_updates,
                                     const MultiArray& /*logits_argmax*/)
    : ModelOutputRecord(modelTypesDictionary({{featurename::logits, std::move(logits)},
                                              {featurename::keyCacheUpdates, std::move(key_cache_updates)},
                                              {featurename::valueCacheUpdates, std::move(value_cache_updates)}})) {}
MultiArray TextDecoderOutput::logits() const { return required(featurename::logits); }
platform::MLTensor TextDecoderOutput::logitsShapedArray() const { return float16ShapedArray(*logits()); }
MultiArray TextDecoderOutput::key_cache_updates() const { return required(featurename::keyCacheUpdates); }
platform::MLTensor TextDecoderOutput::key_cache_updatesShapedArray() const {
    return float16ShapedArray(*key_cache_updates());
}
MultiArray TextDecoderOutput::value_cache_updates() const { return required(featurename::valueCacheUpdates); }
platform::MLTensor TextDecoderOutput::value_cache_updatesShapedArray() const {
    return float16ShapedArray(*value_cache_updates());
}
MultiArray TextDecoderOutput::alignment_heads_weights() const { return optional(featurename::alignmentHeadsWeights); }
std::optional<platform::MLTensor> TextDecoderOutput::alignment_heads_weightsShapedArray() const {
    const MultiArray weights = alignment_heads_weights();
    if (!weights) return std::nullopt;
    return float16ShapedArray(*weights);
}

TextDecoderCachePrefillOutput::TextDecoderCachePrefillOutput(MultiArray key_cache_prefill,
                                                             MultiArray value_cache_prefill)
    : ModelOutputRecord(modelTypesDictionary({{featurename::keyCachePrefill, std::move(key_cache_prefill)},
                                              {featurename::valueCachePrefill, std::move(value_cache_prefill)}})) {}
MultiArray TextDecoderCachePrefillOutput::key_cache_prefill() const { return required(featurename::keyCachePrefill); }
platform::MLTensor TextDecoderCachePrefillOutput::key_cache_prefillShapedArray() const {
    return float16ShapedArray(*key_cache_prefill());
}
MultiArray TextDecoderCachePrefillOutput::value_cache_prefill() const {
    return required(featurename::valueCachePrefill);
}
platform::MLTensor TextDecoderCachePrefillOutput::value_cache_prefillShapedArray() const {
    return float16ShapedArray(*value_cache_prefill());
}

}  // namespace lyrebox
