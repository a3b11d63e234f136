#include "core/stt/SpeechEngineCapabilityRegistry.hpp"

#include "base/Error.hpp"
#include "core/speechengine/CohereSupportedLanguages.hpp"
#include "core/speechengine/WhisperLanguageCatalog.hpp"

#include <unordered_map>

namespace tolvane {

namespace {

constexpr std::string_view cohereComputePolicyKey = "cohereComputePolicy";
constexpr std::uint64_t gibibyte = 1ULL << 30;

template <class Variant, std::size_t N>
std::vector<std::string> rawValues(const std::array<Variant, N>& variants) {
    std::vector<std::string> values;
    for (const auto variant : variants) values.emplace_back(rawValue(variant));
    return values;
}

SpeechEngineCapabilities parakeetRow(ParakeetModelVariant variant) {
    const bool batchModel = variant == ParakeetModelVariant::v3 || variant == ParakeetModelVariant::v2;
    return {
        .key = SpeechEngineVariantKey::parakeet(variant),
        .supportsNativeLiveDictation = variant == ParakeetModelVariant::unified,
        .supportsTailPreview = batchModel,
        .providesWordTimestamps = true,
        .supportedLanguages =
            isEnglishOnly(variant) ? SpeechEngineLanguagePolicy::fixed("en") : SpeechEngineLanguagePolicy::automatic(),
        .supportsCustomVocabulary = batchModel,
        .modelLifecycle = {.modelName = std::string(modelName(variant)),
                           .variantID = std::string(rawValue(variant)),
                           .selectableVariantIDs = rawValues(allCases<ParakeetModelVariant>),
                           .approximateDownloadSize = std::string(approximateDownloadSize(variant)),
                           .isUserDeletable = true,
                           .minimumMemoryBytes = std::nullopt},
        .telemetryIdentity = {TelemetryModelKind::parakeetSTT,
                              SpeechEngineTelemetryVariant::fixed(std::string(rawValue(variant)))},
    };
}

SpeechEngineCapabilities nemotronRow(NemotronModelVariant variant) {
    return {
        .key = SpeechEngineVariantKey::nemotron(variant),
        .supportsNativeLiveDictation = true,
        .supportsTailPreview = false,
        .providesWordTimestamps = true,
        .supportedLanguages = variant == NemotronModelVariant::english1120 ? SpeechEngineLanguagePolicy::fixed("en")
                                                                           : SpeechEngineLanguagePolicy::selectable(),
        .supportsCustomVocabulary = false,
        .modelLifecycle = {.modelName = std::string(modelName(variant)),
                           .variantID = std::string(rawValue(variant)),
                           .selectableVariantIDs = rawValues(allCases<NemotronModelVariant>),
                           .approximateDownloadSize = std::string(approximateDownloadSize(variant)),
                           .isUserDeletable = true,
                           .minimumMemoryBytes = std::nullopt},
        .telemetryIdentity = {TelemetryModelKind::nemotronSTT,
                              SpeechEngineTelemetryVariant::fixed(std::string(rawValue(variant)))},
    };
}

SpeechEngineCapabilities whisperRow(WhisperModelVariant variant) {
    std::vector<std::string> languages{std::string(WhisperLanguageCatalog::autoCode)};
    for (const auto& language : WhisperLanguageCatalog::all()) languages.push_back(language.code);
    return {
        .key = SpeechEngineVariantKey::whisper(variant),
        .supportsNativeLiveDictation = false,
        .supportsTailPreview = true,
        .providesWordTimestamps = true,
        .supportedLanguages =
            SpeechEngineLanguagePolicy::selectable(std::string(WhisperLanguageCatalog::autoCode), std::move(languages)),
        .supportsCustomVocabulary = false,
        .modelLifecycle = {.modelName = std::string(modelName(variant)),
                           .variantID = std::string(rawValue(variant)),
                           .selectableVariantIDs = rawValues(allCases<WhisperModelVariant>),
                           .approximateDownloadSize = std::string(approximateDownloadSize(variant)),
                           .isUserDeletable = true,
                           .minimumMemoryBytes = std::nullopt},
        .telemetryIdentity = {TelemetryModelKind::whisperSTT,
                              SpeechEngineTelemetryVariant::fixed(std::string(rawValue(variant)))},
    };
}

SpeechEngineCapabilities cohereRow() {
    std::vector<std::string> languages;
    for (const auto& language : cohereSupportedLanguages) languages.emplace_back(language.code);
    return {
        .key = SpeechEngineVariantKey::cohere(),
        .supportsNativeLiveDictation = false,
        .supportsTailPreview = false,
        .providesWordTimestamps = false,
        .supportedLanguages = SpeechEngineLanguagePolicy::selectable("en", std::move(languages)),
        .supportsCustomVocabulary = false,
        .modelLifecycle = {.modelName = "Cohere Transcribe",
                           .variantID = std::nullopt,
                           .selectableVariantIDs = {},
                           .approximateDownloadSize = "~2.1 GB",
                           .isUserDeletable = true,
                           .minimumMemoryBytes = SpeechEngineCapabilityRegistry::cohereMinimumMemoryBytes},
        .telemetryIdentity = {TelemetryModelKind::cohereSTT, SpeechEngineTelemetryVariant::cohereComputePolicy()},
    };
}

using RowTable = std::unordered_map<SpeechEngineVariantKey, const SpeechEngineCapabilities*>;

const RowTable& rowTable() {
    static const RowTable table = [] {
        RowTable built;
        for (const auto& row : SpeechEngineCapabilityRegistry::all()) {
            if (!built.emplace(row.key, &row).second) fatal("duplicate speech engine row " + row.key.description());
        }
        return built;
    }();
    return table;
}

}  // namespace

// ---------------------------------------------------------------- key

SpeechEnginePreference SpeechEngineVariantKey::engine() const {
    switch (value.index()) {
        case 0: return SpeechEnginePreference::parakeet;
        case 1: return SpeechEnginePreference::nemotron;
        case 2: return SpeechEnginePreference::whisper;
        default: return SpeechEnginePreference::cohere;
    }
}

std::optional<std::string> SpeechEngineVariantKey::variantID() const {
    return std::visit(
        [](const auto& variant) -> std::optional<std::string> {
            if constexpr (std::is_same_v<std::decay_t<decltype(variant)>, Cohere>) {
                return std::nullopt;
            } else {
                return std::string(rawValue(variant));
            }
        },
        value);
}

std::string SpeechEngineVariantKey::description() const {
    std::string text(rawValue(engine()));
    if (const auto id = variantID()) text += ":" + *id;
    return text;
}

// ---------------------------------------------------------------- policies and statuses

SpeechEngineLanguagePolicy SpeechEngineLanguagePolicy::automatic(
    std::optional<std::string> defaultLanguage, std::optional<std::vector<std::string>> supportedLanguageCodes) {
    return {Mode::automatic, std::move(defaultLanguage), std::move(supportedLanguageCodes)};
}

SpeechEngineLanguagePolicy SpeechEngineLanguagePolicy::selectable(
    std::optional<std::string> defaultLanguage, std::optional<std::vector<std::string>> supportedLanguageCodes) {
    return {Mode::selectable, std::move(defaultLanguage), std::move(supportedLanguageCodes)};
}

SpeechEngineLanguagePolicy SpeechEngineLanguagePolicy::fixed(const std::string& language) {
    return {Mode::fixed, language, std::vector<std::string>{language}};
}

std::optional<std::string> SpeechEngineTelemetryVariant::value(const platform::PreferencesDomain& defaults) const {
    switch (kind) {
        case Kind::fixed: return fixedValue;
        case Kind::none: return std::nullopt;
        case Kind::cohereComputePolicy:
            return defaults.stringValue(cohereComputePolicyKey) == std::optional<std::string>("gpu") ? "gpu" : "ane";
    }
    return std::nullopt;
}

bool SpeechEngineMemoryRequirementStatus::isSatisfied() const {
    return !minimumMemoryBytes || physicalMemoryBytes >= *minimumMemoryBytes;
}

std::optional<std::string> SpeechEngineMemoryRequirementStatus::minimumMemoryDescription() const {
    if (!minimumMemoryBytes) return std::nullopt;
    const std::uint64_t gigabytes = *minimumMemoryBytes / gibibyte + (*minimumMemoryBytes % gibibyte != 0 ? 1 : 0);
    return std::to_string(gigabytes) + " GB";
}

std::optional<std::string> SpeechEngineMemoryRequirementStatus::insufficientMemoryMessage() const {
    if (isSatisfied()) return std::nullopt;
    return modelName + " needs " + *minimumMemoryDescription() + " of memory or more \u2014 this Mac has less.";
}

// ---------------------------------------------------------------- registry

namespace SpeechEngineCapabilityRegistry {

const std::vector<SpeechEngineCapabilities>& all() {
    static const std::vector<SpeechEngineCapabilities> rows = [] {
        std::vector<SpeechEngineCapabilities> built;
        for (const auto variant : allCases<ParakeetModelVariant>) built.push_back(parakeetRow(variant));
        for (const auto variant : allCases<NemotronModelVariant>) built.push_back(nemotronRow(variant));
        built.push_back(whisperRow(WhisperModelVariant::largeV3Turbo632MB));
        built.push_back(cohereRow());
        return built;
    }();
    return rows;
}

const SpeechEngineCapabilities& capabilities(const SpeechEngineVariantKey& key) {
    const auto& table = rowTable();
    const auto it = table.find(key);
    if (it == table.end()) fatal("no speech engine row for " + key.description());
    return *it->second;
}

std::optional<SpeechEngineCapabilities> capabilitiesIfPresent(const SpeechEngineVariantKey& key) {
    const auto& table = rowTable();
    const auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return *it->second;
}

std::optional<SpeechEngineVariantKey> variantKey(SpeechEnginePreference engine,
                                                 const SpeechEngineModelVariantChoice& variants) {
    switch (engine) {
        case SpeechEnginePreference::parakeet: return SpeechEngineVariantKey::parakeet(variants.parakeetModelVariant);
        case SpeechEnginePreference::nemotron: return SpeechEngineVariantKey::nemotron(variants.nemotronModelVariant);
        case SpeechEnginePreference::whisper: {
            const auto whisper = WhisperModelVariants::normalize(variants.whisperModelVariant);
            if (!whisper) return std::nullopt;
            return SpeechEngineVariantKey::whisper(*whisper);
        }
        case SpeechEnginePreference::cohere: return SpeechEngineVariantKey::cohere();
    }
    return std::nullopt;
}

std::optional<SpeechEngineCapabilities> capabilities(SpeechEnginePreference engine,
                                                     const SpeechEngineModelVariantChoice& variants) {
    const auto key = variantKey(engine, variants);
    if (!key) return std::nullopt;
    return capabilities(*key);
}

SpeechEngineMemoryRequirementStatus memoryRequirementStatus(const SpeechEngineVariantKey& key,
                                                            std::uint64_t physicalMemoryBytes) {
    const auto& row = capabilities(key);
    return {key, row.modelLifecycle.modelName, row.modelLifecycle.minimumMemoryBytes, physicalMemoryBytes};
}

std::optional<SpeechEngineMemoryRequirementStatus> memoryRequirementStatus(
    SpeechEnginePreference engine, const SpeechEngineModelVariantChoice& variants, std::uint64_t physicalMemoryBytes) {
    const auto key = variantKey(engine, variants);
    if (!key) return std::nullopt;
    return memoryRequirementStatus(*key, physicalMemoryBytes);
}

bool satisfiesMemoryRequirement(const SpeechEngineVariantKey& key, std::uint64_t physicalMemoryBytes) {
    return memoryRequirementStatus(key, physicalMemoryBytes).isSatisfied();
}

bool satisfiesMemoryRequirement(SpeechEnginePreference engine, const SpeechEngineModelVariantChoice& variants,
                                std::uint64_t physicalMemoryBytes) {
    const auto key = variantKey(engine, variants);
    return !key || satisfiesMemoryRequirement(*key, physicalMemoryBytes);
}

}  // namespace SpeechEngineCapabilityRegistry

}  // namespace tolvane

std::size_t std::hash<tolvane::SpeechEngineVariantKey>::operator()(
    const tolvane::SpeechEngineVariantKey& key) const noexcept {
    const std::size_t variant = std::visit(
        [](const auto& value) -> std::size_t {
            if constexpr (std::is_enum_v<std::decay_t<decltype(value)>>) {
                return static_cast<std::size_t>(value);
            } else {
                return 0;
            }
        },
        key.value);
    return key.value.index() * 31 + variant;
}
