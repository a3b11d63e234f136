#pragma once
// How the package names and places its Whisper models: the size families
// (ModelVariant), the compute units per model (ModelComputeOptions), and the
// table of device classes with the model folders each may run
// (ModelSupport, DeviceSupport, ModelSupportConfig).
//
// A table built with merging folds a remote table into the built-in one
// (Constants::fallbackModelSupportConfig()) when its name is part of the
// built-in name; every table then derives its list of known models, the
// support of an unknown device and each class's disabled models.
//
// JSON form (the repository's support file):
//   {"name": "...", "version": "...",
//    "device_support": [{"chips": "M1", "identifiers": ["Mac13"],
//                        "models": {"default": "...", "supported": ["..."]}}]}
// "chips" may be missing or null; the derived fields are never written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/EnumTable.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace lyrebox {

using tolvane::allCases;
using tolvane::fromRaw;
using tolvane::rawValue;

// The raw value is the variant's description.
enum class ModelVariant { tiny, tinyEn, base, baseEn, small, smallEn, medium, mediumEn, large, largev2, largev3 };
constexpr auto enumTable(ModelVariant) {
    using enum ModelVariant;
    return tolvane::enumRawValues<ModelVariant>({{tiny, "tiny"},
                                                 {tinyEn, "tiny.en"},
                                                 {base, "base"},
                                                 {baseEn, "base.en"},
                                                 {small, "small"},
                                                 {smallEn, "small.en"},
                                                 {medium, "medium"},
                                                 {mediumEn, "medium.en"},
                                                 {large, "large"},
                                                 {largev2, "large-v2"},
                                                 {largev3, "large-v3"}});
}

// "tiny", "tiny.en", …, "large-v2", "large-v3".
[[nodiscard]] std::string_view description(ModelVariant variant);
// False for the English-only ".en" variants.
[[nodiscard]] bool isMultilingual(ModelVariant variant);

struct ModelComputeOptions {
    platform::MLComputeUnits melCompute = platform::MLComputeUnits::cpuAndGPU;
    platform::MLComputeUnits audioEncoderCompute = platform::MLComputeUnits::cpuAndNeuralEngine;
    platform::MLComputeUnits textDecoderCompute = platform::MLComputeUnits::cpuAndNeuralEngine;
    platform::MLComputeUnits prefillCompute = platform::MLComputeUnits::cpuOnly;

    ModelComputeOptions() = default;
    // An absent audio encoder choice takes the default.
    ModelComputeOptions(platform::MLComputeUnits mel, std::optional<platform::MLComputeUnits> audioEncoder,
                        platform::MLComputeUnits textDecoder, platform::MLComputeUnits prefill)
        : melCompute(mel),
          audioEncoderCompute(audioEncoder.value_or(platform::MLComputeUnits::cpuAndNeuralEngine)),
          textDecoderCompute(textDecoder),
          prefillCompute(prefill) {}

    bool operator==(const ModelComputeOptions&) const = default;
};

struct ModelSupport {
    // The folder name used when the caller names none.
    std::string defaultModel;
    std::vector<std::string> supported;
    // Derived: the known models the device may not run (never in JSON).
    std::vector<std::string> disabled;

    bool operator==(const ModelSupport&) const = default;
};

struct DeviceSupport {
    // For people only ("M2, M3, M4"); never matched.
    std::optional<std::string> chips;
    // Hardware model name prefixes that select this class.
    std::vector<std::string> identifiers;
    ModelSupport models;

    bool operator==(const DeviceSupport&) const = default;
};

struct ModelSupportConfig {
    std::string repoName;
    std::string repoVersion;
    std::vector<DeviceSupport> deviceSupports;
    // Derived: every supported folder name, in order of first appearance.
    std::vector<std::string> knownModels;
    // Derived: no chips, no identifiers, default "openai_whisper-base",
    // every known model supported.
    DeviceSupport defaultSupport;

    // Builds a table: merged into the built-in one when `includeFallback` is
    // set and `repoName` is part of the built-in table's name.
    ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports,
                       bool includeFallback = true);

    // The models of the class whose identifier is the longest prefix of
    // `deviceName` (the earliest class among equally long ones); else those
    // of `defaultSupport`. Logs which.
    [[nodiscard]] ModelSupport modelSupport(std::string_view deviceName) const;

    // Remote classes first, each one borrowing the supported models of the
    // first fallback class that shares an identifier with it; then the
    // fallback classes that share none.
    [[nodiscard]] static std::vector<DeviceSupport> mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                                       const std::vector<DeviceSupport>& fallback);
    // Each class's disabled list: the known models it does not support.
    void computeDisabledModels();

    // Reads a table and builds it with merging. Throws RecordDecodingError
    // (dataCorrupted for text that is not JSON).
    [[nodiscard]] static ModelSupportConfig fromJSON(std::string_view text);
    // Compact JSON of the stored fields, keys in field order.
    [[nodiscard]] std::string toJSON() const;

    bool operator==(const ModelSupportConfig&) const = default;
};

}  // namespace lyrebox
