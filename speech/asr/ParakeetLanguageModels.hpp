#pragma once
// A complete Parakeet model set of one language build (preprocessor, encoder,
// decoder, optional joint network and vocabulary), described by a small
// static description type, so that a build is added by writing only that
// description:
//
//   struct ExampleParakeet {
//       static constexpr int blankId = 3072;
//       static constexpr Repo repo = Repo::parakeetJa;
//       static constexpr std::string_view displayName = "Parakeet JA";
//       static constexpr std::string_view logCategory = "ParakeetJa";
//       static constexpr std::string_view preprocessorFileName = "Preprocessor.mlmodelc";
//       static constexpr std::string_view encoderFileName = "Encoder.mlmodelc";
//       static constexpr std::string_view decoderFileName = "Decoderv2.mlmodelc";
//       static constexpr std::string_view vocabularyFileName = "vocab.json";
//       static constexpr std::optional<std::string_view> jointFileName = "Jointerv2.mlmodelc";
//       static constexpr bool hasFP32Encoder = false;
//       static constexpr std::optional<std::string_view> fp32EncoderFileName = std::nullopt;
//   };
//   auto models = ParakeetLanguageModels<ExampleParakeet>::downloadAndLoad(std::nullopt);
//
// Downloads and loads go through the model hub with its recovery from a
// damaged folder. Every operation is static, blocks its thread and stops with
// tolvane::CancellationError when `stop` is requested.

#include <concepts>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/asr/TokenVocabulary.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/hub/Repo.hpp"

namespace sonarith {

template <typename Config>
concept ParakeetLanguageModelConfig = requires {
    { Config::blankId } -> std::convertible_to<int>;
    { Config::repo } -> std::convertible_to<Repo>;
    { Config::displayName } -> std::convertible_to<std::string_view>;
    { Config::logCategory } -> std::convertible_to<std::string_view>;
    { Config::preprocessorFileName } -> std::convertible_to<std::string_view>;
    { Config::encoderFileName } -> std::convertible_to<std::string_view>;
    { Config::decoderFileName } -> std::convertible_to<std::string_view>;
    { Config::vocabularyFileName } -> std::convertible_to<std::string_view>;
    { Config::jointFileName } -> std::convertible_to<std::optional<std::string_view>>;
    { Config::hasFP32Encoder } -> std::convertible_to<bool>;
    { Config::fp32EncoderFileName } -> std::convertible_to<std::optional<std::string_view>>;
};

// A description's values, as the operations below read them.
struct ParakeetLanguageModelDescription {
    int blankId = 0;
    Repo repo = Repo::parakeetJa;
    std::string displayName;
    std::string logCategory;
    std::string preprocessorFileName;
    // The int8 encoder, or the only one.
    std::string encoderFileName;
    std::string decoderFileName;
    std::string vocabularyFileName;
    std::optional<std::string> jointFileName;
    bool hasFP32Encoder = false;
    std::optional<std::string> fp32EncoderFileName;

    template <ParakeetLanguageModelConfig Config>
    [[nodiscard]] static ParakeetLanguageModelDescription of() {
        const auto optionalText = [](std::optional<std::string_view> text) -> std::optional<std::string> {
            if (!text) return std::nullopt;
            return std::string(*text);
        };
        return {Config::blankId,
                Config::repo,
                std::string(Config::displayName),
                std::string(Config::logCategory),
                std::string(Config::preprocessorFileName),
                std::string(Config::encoderFileName),
                std::string(Config::decoderFileName),
                std::string(Config::vocabularyFileName),
                optionalText(Config::jointFileName),
                Config::hasFP32Encoder,
                optionalText(Config::fp32EncoderFileName)};
    }

    // The encoder to use: the int8 one unless a full-precision one exists,
    // is named and is asked for.
    [[nodiscard]] std::string chosenEncoder(bool useInt8Encoder) const;
};

struct ParakeetLanguageModelDownloadOptions {
    bool useInt8Encoder = true;
    // Also fetches the encoder not chosen, when a full-precision one is named.
    bool downloadBothEncoders = false;
    // Removes the repository's folder beside the target first.
    bool force = false;
    DownloadProgressHandler progressHandler{};
};

struct ParakeetLanguageModelLoadOptions {
    bool useInt8Encoder = true;
    // None: the default configuration.
    std::optional<platform::MLModelConfiguration> configuration{};
    DownloadProgressHandler progressHandler{};
};

// The loaded set.
struct ParakeetLanguageModelSet {
    std::shared_ptr<platform::MLModel> preprocessor;
    std::shared_ptr<platform::MLModel> encoder;
    std::shared_ptr<platform::MLModel> decoder;
    // None when the description names no joint.
    std::shared_ptr<platform::MLModel> joint;
    platform::MLModelConfiguration configuration;
    TokenVocabulary vocabulary;
    int blankId = 0;
};

// The operations behind `ParakeetLanguageModels`, on a description's values.
namespace ParakeetLanguageModelSets {

// Low-precision accumulation allowed, compute units cpuAndNeuralEngine.
[[nodiscard]] platform::MLModelConfiguration defaultConfiguration();
[[nodiscard]] std::filesystem::path defaultCacheDirectory(const ParakeetLanguageModelDescription& description);
// Preprocessor, decoder, an encoder (either one when a full-precision one is
// named), the joint when named and the vocabulary, all inside `folder`.
[[nodiscard]] bool modelsExist(const ParakeetLanguageModelDescription& description, const std::filesystem::path& folder);
// Without force a folder where `modelsExist` holds is returned at once.
std::filesystem::path download(const ParakeetLanguageModelDescription& description,
                               const std::optional<std::filesystem::path>& target,
                               const ParakeetLanguageModelDownloadOptions& options, std::stop_token stop);
// Throws AsrModelsError: loadingFailed when the hub's map lacks a model,
// modelNotFound ("vocab.json") without a vocabulary, loadingFailed "Failed
// to parse vocab.json - expected array or dictionary format" for a
// vocabulary that is neither a JSON array nor an object of pieces.
[[nodiscard]] ParakeetLanguageModelSet load(const ParakeetLanguageModelDescription& description,
                                            const std::filesystem::path& folder,
                                            const ParakeetLanguageModelLoadOptions& options, std::stop_token stop);

}  // namespace ParakeetLanguageModelSets

template <ParakeetLanguageModelConfig Config>
struct ParakeetLanguageModels : ParakeetLanguageModelSet {
    using DownloadOptions = ParakeetLanguageModelDownloadOptions;
    using LoadOptions = ParakeetLanguageModelLoadOptions;

    [[nodiscard]] static ParakeetLanguageModelDescription description() {
        return ParakeetLanguageModelDescription::of<Config>();
    }
    [[nodiscard]] static platform::MLModelConfiguration defaultConfiguration() {
        return ParakeetLanguageModelSets::defaultConfiguration();
    }
    [[nodiscard]] static std::filesystem::path defaultCacheDirectory() {
        return ParakeetLanguageModelSets::defaultCacheDirectory(description());
    }
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& folder) {
        return ParakeetLanguageModelSets::modelsExist(description(), folder);
    }
    static std::filesystem::path download(const std::optional<std::filesystem::path>& target,
                                          const DownloadOptions& options = {}, std::stop_token stop = {}) {
        return ParakeetLanguageModelSets::download(description(), target, options, std::move(stop));
    }
    [[nodiscard]] static ParakeetLanguageModels load(const std::filesystem::path& folder,
                                                     const LoadOptions& options = {}, std::stop_token stop = {}) {
        return ParakeetLanguageModels(ParakeetLanguageModelSets::load(description(), folder, options, std::move(stop)));
    }
    // `download` without both encoders and without force, then `load`.
    [[nodiscard]] static ParakeetLanguageModels downloadAndLoad(const std::optional<std::filesystem::path>& target,
                                                                const LoadOptions& options = {},
                                                                std::stop_token stop = {}) {
        const auto folder = download(
            target, {.useInt8Encoder = options.useInt8Encoder, .progressHandler = options.progressHandler}, stop);
        return load(folder, options, std::move(stop));
    }

private:
    explicit ParakeetLanguageModels(ParakeetLanguageModelSet set) : ParakeetLanguageModelSet(std::move(set)) {}
};

}  // namespace sonarith
