#include "core/speechengine/SpeechEngineModelVariants.hpp"

#include "base/ASCIIText.hpp"
#include "platform/text/Text.hpp"

namespace tolvane {

// ---------------------------------------------------------------- Parakeet

std::string_view displayName(ParakeetModelVariant variant) {
    switch (variant) {
        case ParakeetModelVariant::v3: return "Multilingual";
        case ParakeetModelVariant::v2: return "English only";
        case ParakeetModelVariant::vimbrel: return "Vimbrel (preview)";
        case ParakeetModelVariant::unified: return "English (Unified)";
    }
    return {};
}

std::string_view modelName(ParakeetModelVariant variant) {
    switch (variant) {
        case ParakeetModelVariant::v3: return "Parakeet TDT 0.6B v3";
        case ParakeetModelVariant::v2: return "Parakeet TDT 0.6B v2";
        case ParakeetModelVariant::vimbrel: return "Vimbrel";
        case ParakeetModelVariant::unified: return "Parakeet Unified 0.6B";
    }
    return {};
}

std::string_view approximateDownloadSize(ParakeetModelVariant variant) {
    switch (variant) {
        case ParakeetModelVariant::v3:
        case ParakeetModelVariant::v2: return "~465 MB";
        case ParakeetModelVariant::vimbrel: return "445 MiB";
        case ParakeetModelVariant::unified: return "~565 MB";
    }
    return {};
}

std::string_view coverageSummary(ParakeetModelVariant variant) {
    switch (variant) {
        case ParakeetModelVariant::v3:
            return "Fast local default for English and supported European languages. Includes word timestamps.";
        case ParakeetModelVariant::v2:
            return "English-only option for stable meetings and exports. Includes word timestamps.";
        case ParakeetModelVariant::vimbrel:
            return "Dessal's Parakeet v3 adaptation for 25 languages. Local Core ML preview, licensed CC BY-SA 4.0.";
        case ParakeetModelVariant::unified:
            return "Readable English with live preview. Includes word timestamps for exports.";
    }
    return {};
}

bool isEnglishOnly(ParakeetModelVariant variant) {
    return variant == ParakeetModelVariant::v2 || variant == ParakeetModelVariant::unified;
}

bool usesUnifiedEngine(ParakeetModelVariant variant) { return variant == ParakeetModelVariant::unified; }

ParakeetModelVariant alternative(ParakeetModelVariant variant) {
    switch (variant) {
        case ParakeetModelVariant::v3: return ParakeetModelVariant::v2;
        case ParakeetModelVariant::v2: return ParakeetModelVariant::v3;
        case ParakeetModelVariant::vimbrel: return ParakeetModelVariant::v3;
        case ParakeetModelVariant::unified: return ParakeetModelVariant::v2;
    }
    return ParakeetModelVariant::v3;
}

// ---------------------------------------------------------------- Nemotron

std::string_view displayName(NemotronModelVariant variant) {
    return variant == NemotronModelVariant::multilingual1120 ? "Multilingual Beta" : "English Beta";
}

std::string_view modelName(NemotronModelVariant variant) {
    return variant == NemotronModelVariant::multilingual1120 ? "Nemotron 3.5 ASR Streaming 0.6B"
                                                             : "Nemotron Speech Streaming EN 0.6B";
}

std::string_view approximateDownloadSize(NemotronModelVariant variant) {
    return variant == NemotronModelVariant::multilingual1120 ? "~1.5 GB" : "~600 MB";
}

std::string_view coverageSummary(NemotronModelVariant variant) {
    return variant == NemotronModelVariant::multilingual1120
               ? "Beta multilingual live preview. Broader coverage, quality varies by language."
               : "Beta English live preview. Quality is still being validated.";
}

bool isEnglishOnly(NemotronModelVariant variant) { return variant == NemotronModelVariant::english1120; }

int chunkMilliseconds(NemotronModelVariant) { return 1120; }

NemotronModelVariant alternative(NemotronModelVariant variant) {
    return variant == NemotronModelVariant::multilingual1120 ? NemotronModelVariant::english1120
                                                             : NemotronModelVariant::multilingual1120;
}

// ---------------------------------------------------------------- Whisper

std::string_view displayName(WhisperModelVariant) { return "Large v3 Turbo"; }

std::string_view modelName(WhisperModelVariant) { return "Whisper Large v3 Turbo"; }

std::string_view approximateDownloadSize(WhisperModelVariant) { return "632 MB"; }

std::string modelID(WhisperModelVariant variant) {
    std::string id(rawValue(variant));
    replaceAll(id, "_turbo_", "-turbo-");
    replaceAll(id, "_", "-");
    return "whisper-" + id;
}

namespace WhisperModelVariants {

std::optional<WhisperModelVariant> normalize(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const std::string trimmedValue = platform::trimmed(*value);
    if (trimmedValue.empty()) return std::nullopt;

    std::string name = platform::lowercased(trimmedValue);
    constexpr std::string_view prefix = "whisper-";
    if (name.starts_with(prefix)) name.erase(0, prefix.size());
    if (name.ends_with("-turbo")) {
        name.replace(name.size() - 6, 6, "_turbo");
    } else if (name.find("-turbo_") != std::string::npos) {
        replaceAll(name, "-turbo_", "_turbo_");
    } else if (name.find("-turbo-") != std::string::npos) {
        replaceAll(name, "-turbo-", "_turbo_");
    }

    for (const auto variant : allCases<WhisperModelVariant>) {
        if (name == platform::asciiLowercased(rawValue(variant))) return variant;
    }
    const std::string lowercasedValue = platform::lowercased(trimmedValue);
    for (const auto variant : allCases<WhisperModelVariant>) {
        if (lowercasedValue == platform::asciiLowercased(modelID(variant))) return variant;
    }
    return std::nullopt;
}

}  // namespace WhisperModelVariants

}  // namespace tolvane
