#include "core/speakers/SpeakerEmbedding.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tolvane {

namespace {

static_assert(std::endian::native == std::endian::little, "the stored form is little-endian");

constexpr float minimumLength = 1e-6f;
constexpr float unitTolerance = 0.001f;

bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

// The Euclidean length, summed in index order in single precision.
float lengthOf(std::span<const float> values) {
    float sum = 0.0f;
    for (const float value : values) sum += value * value;
    return std::sqrt(sum);
}

}  // namespace

nlohmann::json SpeakerModelIdentity::toJSON() const {
    return {{"embeddingModelId", embeddingModelId}, {"aggregationProfileId", aggregationProfileId}};
}

SpeakerModelIdentity SpeakerModelIdentity::fromJSON(const nlohmann::json& value) {
    return {value.at("embeddingModelId").get<std::string>(), value.at("aggregationProfileId").get<std::string>()};
}

std::string_view displayName(SpeakerCaptureDomain domain) {
    switch (domain) {
        case SpeakerCaptureDomain::system: return "Meeting audio";
        case SpeakerCaptureDomain::microphone: return "Microphone";
        case SpeakerCaptureDomain::file: return "Imported file";
    }
    return {};
}

std::optional<SpeakerEmbedding> SpeakerEmbedding::fromRawVector(std::span<const float> values,
                                                               SpeakerModelIdentity identity) {
    if (values.size() != dimension || !allFinite(values)) return std::nullopt;
    const float length = lengthOf(values);
    if (!std::isfinite(length) || length < minimumLength) return std::nullopt;
    std::vector<float> unit(values.begin(), values.end());
    for (float& value : unit) value /= length;
    return SpeakerEmbedding(std::move(unit), std::move(identity));
}

std::optional<SpeakerEmbedding> SpeakerEmbedding::fromData(std::span<const std::uint8_t> data,
                                                          SpeakerModelIdentity identity) {
    if (data.size() != byteCount) return std::nullopt;
    std::vector<float> values(dimension);
    std::memcpy(values.data(), data.data(), byteCount);
    if (!allFinite(values)) return std::nullopt;
    if (std::abs(lengthOf(values) - 1.0f) > unitTolerance) return std::nullopt;
    return SpeakerEmbedding(std::move(values), std::move(identity));
}

std::vector<std::uint8_t> SpeakerEmbedding::data() const {
    std::vector<std::uint8_t> bytes(byteCount);
    std::memcpy(bytes.data(), vector_.data(), byteCount);
    return bytes;
}

std::optional<double> SpeakerEmbedding::cosineDistance(const SpeakerEmbedding& other) const {
    if (identity_.embeddingModelId != other.identity_.embeddingModelId) return std::nullopt;
    float dot = 0.0f;
    for (std::size_t i = 0; i < dimension; ++i) dot += vector_[i] * other.vector_[i];
    return 1.0 - double(std::clamp(dot, -1.0f, 1.0f));
}

}  // namespace tolvane
