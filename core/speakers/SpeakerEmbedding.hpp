#pragma once
// The voiceprint of one speaker: 256 finite 32-bit floats of unit length,
// tagged with the identity of the model and pipeline settings that made it,
// and where its audio came from. The stored form is the 256 values as
// little-endian floats, 1,024 bytes, nothing else.
//
// An embedding can only be made by the two failing factories, so every one
// in the system holds a readable unit vector.

#include "base/EnumTable.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct SpeakerModelIdentity {
    // The speaker-embedding model, for example "sonarith-wespeaker-256".
    std::string embeddingModelId;
    // 16 lowercase hexadecimal digits derived from the pipeline settings
    // under which the per-speaker vector was formed.
    std::string aggregationProfileId;

    bool operator==(const SpeakerModelIdentity&) const = default;
    auto operator<=>(const SpeakerModelIdentity&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Both keys are required strings; throws nlohmann::json errors otherwise.
    [[nodiscard]] static SpeakerModelIdentity fromJSON(const nlohmann::json& value);
};

enum class SpeakerCaptureDomain { system, microphone, file };
constexpr auto enumTable(SpeakerCaptureDomain) {
    using enum SpeakerCaptureDomain;
    return enumRawValues<SpeakerCaptureDomain>({{system, "system"}, {microphone, "microphone"}, {file, "file"}});
}
// "Meeting audio", "Microphone", "Imported file".
[[nodiscard]] std::string_view displayName(SpeakerCaptureDomain domain);

class SpeakerEmbedding {
public:
    static constexpr std::size_t dimension = 256;
    static constexpr std::size_t byteCount = 1024;

    // A raw pipeline vector scaled to unit length: exactly 256 finite values
    // whose length (a float sum in index order) is finite and at least 1e-6.
    [[nodiscard]] static std::optional<SpeakerEmbedding> fromRawVector(std::span<const float> values,
                                                                       SpeakerModelIdentity identity);
    // The stored form: exactly 1,024 bytes of finite values whose length is
    // within 0.001 of 1, kept as read.
    [[nodiscard]] static std::optional<SpeakerEmbedding> fromData(std::span<const std::uint8_t> data,
                                                                  SpeakerModelIdentity identity);

    [[nodiscard]] const std::vector<float>& vector() const { return vector_; }
    [[nodiscard]] const SpeakerModelIdentity& identity() const { return identity_; }
    [[nodiscard]] std::vector<std::uint8_t> data() const;
    // 1 minus the clamped dot product; none across embedding models (the
    // aggregation profiles are not compared).
    [[nodiscard]] std::optional<double> cosineDistance(const SpeakerEmbedding& other) const;

    bool operator==(const SpeakerEmbedding&) const = default;

private:
    SpeakerEmbedding(std::vector<float> vector, SpeakerModelIdentity identity)
        : vector_(std::move(vector)), identity_(std::move(identity)) {}

    std::vector<float> vector_;
    SpeakerModelIdentity identity_;
};

}  // namespace tolvane
