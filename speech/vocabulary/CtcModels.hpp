#pragma once
// The CTC acoustic model that vocabulary boosting runs beside the recognizer:
// its two sizes, fetching its repository into the models folder through the
// model hub, loading its mel and encoder models and reading its "vocab.json".

#include "base/EnumTable.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/vocabulary/CtcVocabulary.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class MLModel;
}

namespace sonarith {

enum class CtcModelVariant { ctc110m, ctc06b };

constexpr auto enumTable(CtcModelVariant) {
    using enum CtcModelVariant;
    return tolvane::enumRawValues<CtcModelVariant>({{ctc110m, "ctc110m"}, {ctc06b, "ctc06b"}});
}

[[nodiscard]] Repo repo(CtcModelVariant variant);
// "Parakeet CTC 110M (hybrid)", "Parakeet CTC 0.6B (pure)".
[[nodiscard]] std::string_view displayName(CtcModelVariant variant);

// One loaded model set; copies share the models.
struct CtcModels {
    std::shared_ptr<platform::MLModel> melSpectrogram;
    std::shared_ptr<platform::MLModel> encoder;
    platform::MLModelConfiguration configuration;
    CtcVocabulary vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    // <models folder>/<the variant's repository folder>.
    [[nodiscard]] static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // CPU and neural engine, low-precision accumulation allowed.
    [[nodiscard]] static platform::MLModelConfiguration defaultConfiguration();
    // Both bundles and "vocab.json" exist in `folder`.
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& folder);

    // Makes the repository present in the parent of `to` (default: the
    // variant's cache folder) and returns `to` unchecked. `force` first
    // removes `to` (symlinks are never followed). Throws the hub's errors.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                          bool force = false);
    // Both models through the hub (which may download, with its recovery)
    // and the vocabulary of `from`. Throws AsrModelsError or the hub's errors.
    [[nodiscard]] static CtcModels load(const std::filesystem::path& from, CtcModelVariant variant);
    // Reads `from` only. Throws AsrModelsError or the first load error.
    [[nodiscard]] static CtcModels loadDirect(const std::filesystem::path& from, CtcModelVariant variant);
    [[nodiscard]] static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to,
                                                   CtcModelVariant variant);

    // "vocab.json" of `folder`: decimal keys to string values; any other
    // shape reads as an empty vocabulary. Throws AsrModelsError when the file
    // is missing, the read or JSON error when it cannot be parsed.
    [[nodiscard]] static CtcVocabulary loadVocabulary(const std::filesystem::path& folder);
};

}  // namespace sonarith
