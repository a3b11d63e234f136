#pragma once
// What each of the eight engine builds can do: live dictation of its own,
// the dictation preview, word timestamps, its languages, custom vocabulary,
// its model, download size and memory needs, and its telemetry names. The
// catalogue is built once, on first use, and never changes afterwards; every
// value is immutable and safe to share between threads.

#include "core/speechengine/SpeechEngineModelVariants.hpp"
#include "core/speechengine/SpeechEnginePreference.hpp"
#include "core/telemetry/TelemetryVocabulary.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane {

// The key of one catalogue row: an engine with its model variant (Cohere has none).
struct SpeechEngineVariantKey {
    struct Cohere {
        bool operator==(const Cohere&) const = default;
    };
    std::variant<ParakeetModelVariant, NemotronModelVariant, WhisperModelVariant, Cohere> value;

    [[nodiscard]] static constexpr SpeechEngineVariantKey parakeet(ParakeetModelVariant variant) { return {variant}; }
    [[nodiscard]] static constexpr SpeechEngineVariantKey nemotron(NemotronModelVariant variant) { return {variant}; }
    [[nodiscard]] static constexpr SpeechEngineVariantKey whisper(WhisperModelVariant variant) { return {variant}; }
    [[nodiscard]] static constexpr SpeechEngineVariantKey cohere() { return {Cohere{}}; }

    [[nodiscard]] SpeechEnginePreference engine() const;
    // The variant's raw value; absent for Cohere.
    [[nodiscard]] std::optional<std::string> variantID() const;
    // "nemotron:english-1120ms"; "cohere" for Cohere.
    [[nodiscard]] std::string description() const;

    bool operator==(const SpeechEngineVariantKey&) const = default;
};

// Catalogue order.
inline constexpr std::array<SpeechEngineVariantKey, 8> allSpeechEngineVariantKeys = {
    SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v3),
    SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v2),
    SpeechEngineVariantKey::parakeet(ParakeetModelVariant::vimbrel),
    SpeechEngineVariantKey::parakeet(ParakeetModelVariant::unified),
    SpeechEngineVariantKey::nemotron(NemotronModelVariant::multilingual1120),
    SpeechEngineVariantKey::nemotron(NemotronModelVariant::english1120),
    SpeechEngineVariantKey::whisper(WhisperModelVariant::largeV3Turbo632MB),
    SpeechEngineVariantKey::cohere(),
};

struct SpeechEngineLanguagePolicy {
    enum class Mode {
        // The engine finds the language by itself.
        automatic,
        // One language only.
        fixed,
        // A language may be chosen.
        selectable,
    };

    Mode mode = Mode::automatic;
    std::optional<std::string> defaultLanguage;
    // Absent: no fixed list.
    std::optional<std::vector<std::string>> supportedLanguageCodes;

    [[nodiscard]] static SpeechEngineLanguagePolicy automatic(
        std::optional<std::string> defaultLanguage = std::nullopt,
        std::optional<std::vector<std::string>> supportedLanguageCodes = std::nullopt);
    [[nodiscard]] static SpeechEngineLanguagePolicy selectable(
        std::optional<std::string> defaultLanguage = std::nullopt,
        std::optional<std::vector<std::string>> supportedLanguageCodes = std::nullopt);
    // That language as the default and the only one listed.
    [[nodiscard]] static SpeechEngineLanguagePolicy fixed(const std::string& language);

    bool operator==(const SpeechEngineLanguagePolicy&) const = default;
};

// How the "engineVariant" value of telemetry events is found for a row.
struct SpeechEngineTelemetryVariant {
    enum class Kind {
        // Always `fixedValue`.
        fixed,
        // No value.
        none,
        // The Cohere engine's current compute policy from the preferences.
        cohereComputePolicy,
    };

    Kind kind = Kind::none;
    std::string fixedValue;

    [[nodiscard]] static SpeechEngineTelemetryVariant fixed(std::string value) { return {Kind::fixed, std::move(value)}; }
    [[nodiscard]] static SpeechEngineTelemetryVariant none() { return {Kind::none, {}}; }
    [[nodiscard]] static SpeechEngineTelemetryVariant cohereComputePolicy() { return {Kind::cohereComputePolicy, {}}; }

    // For the compute policy: "gpu" when "cohereComputePolicy" holds exactly
    // "gpu", otherwise "ane".
    [[nodiscard]] std::optional<std::string> value(const platform::PreferencesDomain& defaults) const;

    bool operator==(const SpeechEngineTelemetryVariant&) const = default;
};

struct SpeechEngineTelemetryIdentity {
    TelemetryModelKind modelKind = TelemetryModelKind::parakeetSTT;
    SpeechEngineTelemetryVariant engineVariant;
    bool operator==(const SpeechEngineTelemetryIdentity&) const = default;
};

struct SpeechEngineModelLifecycle {
    std::string modelName;
    std::optional<std::string> variantID;
    // The variant ids a picker offers for this engine.
    std::vector<std::string> selectableVariantIDs;
    std::optional<std::string> approximateDownloadSize;
    bool isUserDeletable = true;
    std::optional<std::uint64_t> minimumMemoryBytes;
    bool operator==(const SpeechEngineModelLifecycle&) const = default;
};

struct SpeechEngineCapabilities {
    SpeechEngineVariantKey key;
    // The engine produces live dictation partials itself.
    bool supportsNativeLiveDictation = false;
    // The engine can run the dictation display preview.
    bool supportsTailPreview = false;
    // Results carry word timings.
    bool providesWordTimestamps = false;
    SpeechEngineLanguagePolicy supportedLanguages;
    // Custom vocabulary boosting applies to this build.
    bool supportsCustomVocabulary = false;
    SpeechEngineModelLifecycle modelLifecycle;
    SpeechEngineTelemetryIdentity telemetryIdentity;

    [[nodiscard]] bool supportsMeetingLivePreview() const { return providesWordTimestamps; }

    bool operator==(const SpeechEngineCapabilities&) const = default;
};

struct SpeechEngineMemoryRequirementStatus {
    SpeechEngineVariantKey key;
    std::string modelName;
    std::optional<std::uint64_t> minimumMemoryBytes;
    std::uint64_t physicalMemoryBytes = 0;

    // No minimum, or at least the minimum installed.
    [[nodiscard]] bool isSatisfied() const;
    // The minimum in whole gigabytes (2^30 bytes), rounded up: "16 GB".
    [[nodiscard]] std::optional<std::string> minimumMemoryDescription() const;
    // When not satisfied: "Cohere Transcribe needs 16 GB of memory or more — this Mac has less."
    [[nodiscard]] std::optional<std::string> insufficientMemoryMessage() const;

    bool operator==(const SpeechEngineMemoryRequirementStatus&) const = default;
};

// The model variants in use, for the look-ups that start from an engine
// (each engine reads only its own).
struct SpeechEngineModelVariantChoice {
    ParakeetModelVariant parakeetModelVariant = SpeechEnginePreferences::defaultParakeetModelVariant;
    NemotronModelVariant nemotronModelVariant = SpeechEnginePreferences::defaultNemotronModelVariant;
    std::string whisperModelVariant = std::string(SpeechEnginePreferences::defaultWhisperModelVariant);
};

namespace SpeechEngineCapabilityRegistry {

inline constexpr std::uint64_t cohereMinimumMemoryBytes = 17'179'869'184ULL;  // 16 GiB

// The rows in `allSpeechEngineVariantKeys` order.
[[nodiscard]] const std::vector<SpeechEngineCapabilities>& all();
// Every key has a row.
[[nodiscard]] const SpeechEngineCapabilities& capabilities(const SpeechEngineVariantKey& key);
[[nodiscard]] std::optional<SpeechEngineCapabilities> capabilitiesIfPresent(const SpeechEngineVariantKey& key);

// The key of the engine with its variant from `variants`; none for Whisper
// when the Whisper id names no known build.
[[nodiscard]] std::optional<SpeechEngineVariantKey> variantKey(SpeechEnginePreference engine,
                                                               const SpeechEngineModelVariantChoice& variants);
[[nodiscard]] std::optional<SpeechEngineCapabilities> capabilities(SpeechEnginePreference engine,
                                                                   const SpeechEngineModelVariantChoice& variants);

// `physicalMemoryBytes` is the machine's installed memory as the caller reads it.
[[nodiscard]] SpeechEngineMemoryRequirementStatus memoryRequirementStatus(const SpeechEngineVariantKey& key,
                                                                          std::uint64_t physicalMemoryBytes);
[[nodiscard]] std::optional<SpeechEngineMemoryRequirementStatus> memoryRequirementStatus(
    SpeechEnginePreference engine, const SpeechEngineModelVariantChoice& variants, std::uint64_t physicalMemoryBytes);
[[nodiscard]] bool satisfiesMemoryRequirement(const SpeechEngineVariantKey& key, std::uint64_t physicalMemoryBytes);
// True when the variants name no known build: an unknown Whisper id imposes no limit.
[[nodiscard]] bool satisfiesMemoryRequirement(SpeechEnginePreference engine,
                                              const SpeechEngineModelVariantChoice& variants,
                                              std::uint64_t physicalMemoryBytes);

}  // namespace SpeechEngineCapabilityRegistry

}  // namespace tolvane

template <>
struct std::hash<tolvane::SpeechEngineVariantKey> {
    std::size_t operator()(const tolvane::SpeechEngineVariantKey& key) const noexcept;
};
