#include "whisper/ModelUtilities.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "platform/fs/FileSystem.hpp"
#include "platform/net/URL.hpp"
#include "whisper/Constants.hpp"
#include "whisper/WhisperTokenizerWrapper.hpp"
#include "whisper/bpe/ByteLevelTokenizer.hpp"
#include "whisper/hub/HubApi.hpp"
#include "whisper/quorvexcore/Logging.hpp"
#include "whisper/quorvexcore/ModelUtilities.hpp"

namespace lyrebox {

namespace fs = std::filesystem;
using quorvexcore::Logging;

namespace {

// The files a tokenizer repository may publish; what it lacks is skipped.
constexpr std::array<std::string_view, 6> tokenizerRepositoryFiles = {
    "tokenizer.json", "tokenizer_config.json", "vocab.json", "merges.txt", "special_tokens_map.json",
    "added_tokens.json"};

// Position of the first size description the name contains, in case order;
// the number of sizes when it contains none.
std::size_t modelFileSizeRank(std::string_view name) {
    std::size_t position = 0;
    for (const ModelVariant variant : allCases<ModelVariant>) {
        if (name.find(description(variant)) != std::string_view::npos) return position;
        ++position;
    }
    return position;
}

std::string errorText(const std::exception& error) { return error.what(); }

// Reads the tokenizer in `folder`, logging why it cannot; none sends the
// caller to the hub.
std::shared_ptr<const ByteLevelTokenizer> readLocalTokenizer(const fs::path& folder) {
    const fs::path configurationFile = folder / ByteLevelTokenizer::configurationFileName;
    try {
        std::error_code error;
        const bool hasConfiguration = fs::exists(configurationFile, error);
        if (error) throw fs::filesystem_error("Cannot inspect the tokenizer configuration", configurationFile, error);
        if (!hasConfiguration) {
            Logging::debug("Tokenizer configuration not found in local config");
            return nullptr;
        }
        const std::string configuration = platform::readFile(configurationFile);
        const std::string data = platform::readFile(folder / ByteLevelTokenizer::tokenizerFileName);
        return ByteLevelTokenizer::fromJSON(data, configuration, ByteLevelTokenizer::Reading::strict);
    } catch (const std::exception& error) {
        Logging::debug("Error loading local tokenizer: " + errorText(error));
        return nullptr;
    }
}

}  // namespace

namespace ModelUtilities {

std::vector<std::string> formatModelFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> keys;
    for (const ModelVariant variant : allCases<ModelVariant>) {
        std::string key(description(variant));
        if (key.find("large") == std::string::npos) key += "/";
        keys.push_back(std::move(key));
    }
    std::set<std::string> kept;
    for (const std::string& path : paths) {
        const std::string piece = path.substr(0, path.find('/')) + "/";
        const bool namesSize = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
            return piece.find(key) != std::string::npos;
        });
        if (namesSize) kept.insert(piece);
    }
    std::vector<std::string> names = quorvexcore::ModelUtilities::formatModelFileNames(kept);
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::size_t rankA = modelFileSizeRank(a);
        const std::size_t rankB = modelFileSizeRank(b);
        return rankA != rankB ? rankA < rankB : a < b;
    });
    return names;
}

ModelVariant detectVariant(int logitsDim, int encoderDim) {
    switch (logitsDim) {
        case 51864:  // English-only vocabulary
            switch (encoderDim) {
                case 384: return ModelVariant::tinyEn;
                case 512: return ModelVariant::baseEn;
                case 768: return ModelVariant::smallEn;
                case 1024: return ModelVariant::mediumEn;
                default: return ModelVariant::baseEn;
            }
        case 51865:  // multilingual vocabulary
            switch (encoderDim) {
                case 384: return ModelVariant::tiny;
                case 512: return ModelVariant::base;
                case 768: return ModelVariant::small;
                case 1024: return ModelVariant::medium;
                case 1280: return ModelVariant::largev2;
                default: return ModelVariant::base;
            }
        case 51866: return ModelVariant::largev3;
        default:
            Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsDim) +
                           ", defaulting to base variant");
            return ModelVariant::base;
    }
}

std::string tokenizerNameForVariant(ModelVariant variant) {
    return "openai/whisper-" + std::string(description(variant));
}

std::shared_ptr<WhisperTokenizer> loadTokenizer(const TokenizerRequest& request, std::stop_token stop) {
    const HubApi::Repo repo{tokenizerNameForVariant(request.variant)};
    const HubApi hub(HubApi::Configuration{
        .downloadBase = request.tokenizerFolder,
        .hfToken = std::nullopt,
        .endpoint = Constants::defaultRemoteEndpoint(),
        .useBackgroundSession = request.useBackgroundSession,
        .useOfflineMode = std::nullopt,
    });
    const fs::path hubFolder = hub.localRepoLocation(repo);

    std::vector<fs::path> searchFolders{hubFolder};
    if (request.tokenizerFolder) searchFolders.push_back(*request.tokenizerFolder);
    searchFolders.insert(searchFolders.end(), request.additionalSearchPaths.begin(),
                         request.additionalSearchPaths.end());

    std::optional<fs::path> found;
    for (const fs::path& folder : searchFolders) {
        const fs::path file = folder / ByteLevelTokenizer::tokenizerFileName;
        std::error_code error;
        const bool exists = fs::exists(file, error) && !error;
        Logging::debug("Checking for local tokenizer at " + file.string() + " - " + (exists ? "found" : "not found"));
        if (exists) {
            found = folder;
            break;
        }
    }

    if (found) {
        Logging::debug("Found local tokenizer at " + found->string());
        if (auto tokenizer = readLocalTokenizer(*found)) {
            Logging::debug("Loading tokenizer from " + found->string());
            return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), *found);
        }
    } else {
        Logging::debug("No tokenizer found in any local search paths");
    }

    Logging::debug("Downloading tokenizer from Hub at file://" + platform::percentEncodedPath(hubFolder.string()));
    const std::vector<std::string> globs(tokenizerRepositoryFiles.begin(), tokenizerRepositoryFiles.end());
    const fs::path folder = hub.snapshot(repo, globs, {}, "main", stop);
    auto tokenizer = ByteLevelTokenizer::fromFolder(folder, ByteLevelTokenizer::Reading::strict);
    return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), hubFolder);
}

ModelSupport modelSupport(std::string_view deviceName, const std::optional<ModelSupportConfig>& config) {
    return (config ? *config : Constants::fallbackModelSupportConfig()).modelSupport(deviceName);
}

}  // namespace ModelUtilities

std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant, std::optional<fs::path> tokenizerFolder,
                                                bool useBackgroundSession, std::stop_token stop) {
    return ModelUtilities::loadTokenizer({.variant = variant,
                                          .tokenizerFolder = std::move(tokenizerFolder),
                                          .additionalSearchPaths = {},
                                          .useBackgroundSession = useBackgroundSession},
                                         stop);
}

ModelSupport modelSupport(std::string_view deviceName, const std::optional<ModelSupportConfig>& config) {
    return ModelUtilities::modelSupport(deviceName, config);
}

DefaultAndDisabledModels defaultAndDisabledModels(std::string_view deviceName,
                                                  const std::optional<ModelSupportConfig>& config) {
    ModelSupport support = ModelUtilities::modelSupport(deviceName, config);
    return {.defaultModel = std::move(support.defaultModel), .disabled = std::move(support.disabled)};
}

fs::path detectModelURL(const fs::path& folder, std::string_view name) {
    return quorvexcore::ModelUtilities::detectModelURL(folder, name);
}

}  // namespace lyrebox
