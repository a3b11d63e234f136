#pragma once
// The selectable model builds of the engines that have more than one:
// Parakeet, Nemotron and Whisper. Each is stored in the preferences, encoded
// and decoded as its raw value; construction from a raw value is exact and
// case-sensitive. The `all…` arrays list the cases in their fixed order.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// ---------------------------------------------------------------- Parakeet

enum class ParakeetModelVariant { v3, v2, vimbrel, unified };

inline constexpr std::array<ParakeetModelVariant, 4> allParakeetModelVariants = {
    ParakeetModelVariant::v3, ParakeetModelVariant::v2, ParakeetModelVariant::vimbrel,
    ParakeetModelVariant::unified};

[[nodiscard]] std::string_view rawValue(ParakeetModelVariant variant);
[[nodiscard]] std::optional<ParakeetModelVariant> parakeetModelVariantFromRaw(std::string_view raw);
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

inline constexpr std::array<NemotronModelVariant, 2> allNemotronModelVariants = {
    NemotronModelVariant::multilingual1120, NemotronModelVariant::english1120};

[[nodiscard]] std::string_view rawValue(NemotronModelVariant variant);
[[nodiscard]] std::optional<NemotronModelVariant> nemotronModelVariantFromRaw(std::string_view raw);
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

inline constexpr std::array<WhisperModelVariant, 1> allWhisperModelVariants = {
    WhisperModelVariant::largeV3Turbo632MB};

[[nodiscard]] std::string_view rawValue(WhisperModelVariant variant);
[[nodiscard]] std::optional<WhisperModelVariant> whisperModelVariantFromRaw(std::string_view raw);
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
