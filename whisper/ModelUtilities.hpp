#pragma once
// The package's questions about models on disk and on the hub: which Whisper
// size a loaded model is, which public tokenizer repository belongs to it,
// where a usable tokenizer is (local folders before the hub), how repository
// file paths become sorted model folder names, and which models a device
// supports. The support module's ModelUtilities answers the questions that
// need nothing of this package.
//
//   auto variant = ModelUtilities::detectVariant(51865, 1280);          // largev2
//   auto tokenizer = ModelUtilities::loadTokenizer({.variant = variant});
//
// Every log line goes through quorvexcore::Logging. Nothing here keeps state
// between calls.

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "whisper/ModelSupportConfig.hpp"

namespace lyrebox {

class WhisperTokenizer;

namespace ModelUtilities {

// The top-level folder names of `paths` that name a Whisper size: a folder
// kept must contain "tiny/", "base/", …, "medium.en/" (with the slash) or
// "large", "large-v2", "large-v3". Without duplicates and trailing "/",
// sorted by size family (tiny, base, small, medium, large; an English-only
// size ranks with its multilingual one), then by code points.
[[nodiscard]] std::vector<std::string> formatModelFiles(const std::vector<std::string>& paths);

// The size of a model from its decoder's vocabulary size and its encoder's
// output width; an unknown vocabulary size gives `base` after an error line.
[[nodiscard]] ModelVariant detectVariant(int logitsDim, int encoderDim);

// "openai/whisper-<description>".
[[nodiscard]] std::string tokenizerNameForVariant(ModelVariant variant);

struct TokenizerRequest {
    ModelVariant variant = ModelVariant::base;
    // The hub client's download base and the second folder searched; none:
    // the client's default base, not searched itself.
    std::optional<std::filesystem::path> tokenizerFolder;
    // Searched after the hub folder and the tokenizer folder, in order.
    std::vector<std::filesystem::path> additionalSearchPaths;
    bool useBackgroundSession = false;
};

// Looks for "tokenizer.json" in the hub folder of the variant's tokenizer
// repository (the hub client's local folder of it), the tokenizer folder and
// the extra folders, in that order, and reads the first one found strictly.
// When none is found, or the one found has no "tokenizer_config.json" or
// cannot be read, fetches the repository's tokenizer files at "main" into
// the hub folder and reads them. The wrapper records the folder it read.
// Fails only when that download or its reading fails, with that error.
[[nodiscard]] std::shared_ptr<WhisperTokenizer> loadTokenizer(const TokenizerRequest& request,
                                                              std::stop_token stop = {});

// The device's models from `config`, or from the built-in table when none.
[[nodiscard]] ModelSupport modelSupport(std::string_view deviceName,
                                        const std::optional<ModelSupportConfig>& config = std::nullopt);

}  // namespace ModelUtilities

// The same as ModelUtilities::loadTokenizer without extra search folders.
[[nodiscard]] std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                              std::optional<std::filesystem::path> tokenizerFolder,
                                                              bool useBackgroundSession = false,
                                                              std::stop_token stop = {});

// The same as ModelUtilities::modelSupport.
[[nodiscard]] ModelSupport modelSupport(std::string_view deviceName,
                                        const std::optional<ModelSupportConfig>& config = std::nullopt);

// The older answer of modelSupport: the default model and the disabled ones.
struct DefaultAndDisabledModels {
    std::string defaultModel;
    std::vector<std::string> disabled;

    bool operator==(const DefaultAndDisabledModels&) const = default;
};
[[nodiscard]] DefaultAndDisabledModels defaultAndDisabledModels(
    std::string_view deviceName, const std::optional<ModelSupportConfig>& config = std::nullopt);

// The support module's quorvexcore::ModelUtilities::detectModelURL.
[[nodiscard]] std::filesystem::path detectModelURL(const std::filesystem::path& folder, std::string_view name);

}  // namespace lyrebox
