#pragma once
// The selectable model builds of the engines that have more than one:
// Parakeet, Nemotron and Whisper. Each is stored in the preferences, encoded
// and decoded as its raw value; construction from a raw value is exact and
// case-sensitive (`fromRaw`). `allCases` lists the cases in their fixed order.

#include "base/EnumTable.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// ---------------------------------------------------------------- Parakeet

enum class ParakeetModelVariant { v3, v2, vimbrel, unified };

constexpr auto enumTable(ParakeetModelVariant) {
    using enum ParakeetModelVariant;
    return enumRawValues<ParakeetModelVariant>(
        {{v3, "v3"}, {v2, "v2"}, {vimbrel, "vimbrel"}, {unified, "unified"}});
}

[[nodiscard]] std::string_view displayName(ParakeetModelVariant variant);
[[nodiscard]] std::string_view modelName(ParakeetModelVariant variant);
// "~465 MB"; Vimbrel's is "445 MiB".
[[nodiscard]] std::string_view approximateDownloadSize(ParakeetModelVariant variant);
[[nodiscard]] std::string_view coverageSummary(ParakeetModelVariant variant);
[[nodiscard]] bool isEnglishOnly(ParakeetModelVariant variant);
// Only `unified` runs on the Parakeet Unified engine (with native live dictation).
[[nodiscard]] bool usesUnifiedEngine(ParakeetModelVariant variant);
[[nodiscard]] ParakeetModelVariant alternative(ParakeetModelVariant variant);

// ---------------------------------------------------------------- Nemotron

enum class NemotronModelVariant { multilingual1120, english1120 };

constexpr auto enumTable(NemotronModelVariant) {
    using enum NemotronModelVariant;
    return enumRawValues<NemotronModelVariant>(
        {{multilingual1120, "multilingual-1120ms"}, {english1120, "english-1120ms"}});
}

[[nodiscard]] std::string_view displayName(NemotronModelVariant variant);
[[nodiscard]] std::string_view modelName(NemotronModelVariant variant);
[[nodiscard]] std::string_view approximateDownloadSize(NemotronModelVariant variant);
[[nodiscard]] std::string_view coverageSummary(NemotronModelVariant variant);
[[nodiscard]] bool isEnglishOnly(NemotronModelVariant variant);
// The streaming chunk length the raw values name: 1120 for both.
[[nodiscard]] int chunkMilliseconds(NemotronModelVariant variant);
[[nodiscard]] NemotronModelVariant alternative(NemotronModelVariant variant);

// ---------------------------------------------------------------- Whisper

enum class WhisperModelVariant { largeV3Turbo632MB };

constexpr auto enumTable(WhisperModelVariant) {
    using enum WhisperModelVariant;
    return enumRawValues<WhisperModelVariant>({{largeV3Turbo632MB, "large-v3-v20240930_turbo_632MB"}});
}

[[nodiscard]] std::string_view displayName(WhisperModelVariant variant);
[[nodiscard]] std::string_view modelName(WhisperModelVariant variant);
[[nodiscard]] std::string_view approximateDownloadSize(WhisperModelVariant variant);
// The model-list id: "whisper-" and the raw value with "_turbo_" as
// "-turbo-" and every other "_" as "-".
[[nodiscard]] std::string modelID(WhisperModelVariant variant);

namespace WhisperModelVariants {
// The variant named by any of the written forms its id arrives in: the raw
// value in any letter case, optionally prefixed "whisper-", with "-turbo-",
// "-turbo_" or a final "-turbo" in place of "_turbo…", or the `modelID`;
// blanks around it are ignored. None for an absent, blank or other text.
[[nodiscard]] std::optional<WhisperModelVariant> normalize(const std::optional<std::string>& value);
}  // namespace WhisperModelVariants

}  // namespace tolvane
