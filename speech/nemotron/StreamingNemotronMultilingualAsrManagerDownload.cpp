// Variant folders of the multilingual models: the family of a language, the
// download of one variant from the hub (compiled bundles and plain files
// only), the repair of a cached tokenizer with a stray blank entry, and the
// download followed by the shared preload.

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "platform/text/Text.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace sonarith {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronMultilingualStreaming;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// Fetches every file of `variant` except packages into the variant folder
// below `repositoryFolder`.
void downloadMultilingualVariantFiles(const std::string& variant, const fs::path& repositoryFolder,
                                      const DownloadProgressHandler& progressHandler) {
    ModelHub::download(Repo::nemotronMultilingual, variant, repositoryFolder, DownloadConfig::defaultConfig(),
                       progressHandler,
                       [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; });
}

}  // namespace

std::string Manager::languageDirectory(std::string_view languageCode) {
    static constexpr std::array<std::string_view, 6> kLatinPrefixes{"en", "es", "fr", "it", "pt", "de"};
    const std::string lower = platform::lowercased(languageCode);
    for (const std::string_view prefix : kLatinPrefixes) {
        if (lower.starts_with(prefix)) return "latin";
    }
    return "multilingual";
}

bool Manager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath, const fs::path& metadataPath) {
    try {
        const std::int64_t blankIdx = NemotronMultilingualStreamingConfig::load(metadataPath).blankIdx;
        std::ifstream in(tokenizerPath, std::ios::binary);
        if (!in) return false;
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) return false;
        const nlohmann::json pieces = nlohmann::json::parse(bytes, nullptr, false);
        if (!pieces.is_object()) return false;
        for (const auto& [key, value] : pieces.items()) {
            if (!value.is_string()) return false;
        }
        for (const auto& [key, value] : pieces.items()) {
            if (value.get_ref<const std::string&>() != "<blank>") continue;
            const std::optional<std::int64_t> id = tolvane::parseDecimalInteger(key);
            if (id && *id != blankIdx) return true;
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

fs::path Manager::downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                  const std::optional<fs::path>& to, const DownloadProgressHandler& progressHandler) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const std::string variant = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path root = to ? *to : defaultModelsDirectory();
    const fs::path repositoryFolder = root / folderName(Repo::nemotronMultilingual);
    const fs::path variantFolder = repositoryFolder / variant;
    const fs::path metadata = variantFolder / names::metadata;

    std::error_code error;
    if (!fs::exists(metadata, error)) {
        logger.info("Downloading multilingual variant " + variant + " (.mlmodelc only)...");
        downloadMultilingualVariantFiles(variant, repositoryFolder, progressHandler);
        return variantFolder;
    }
    const fs::path tokenizer = variantFolder / names::tokenizer;
    if (!tokenizerHasCorruptBlankEntry(tokenizer, metadata)) {
        logger.info("Using cached multilingual variant at " + variantFolder.string());
        return variantFolder;
    }
    logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                   " has a corrupt duplicate '<blank>' entry — re-downloading the fixed file");
    fs::path backup = tokenizer;
    backup += ".corrupt";
    fs::remove(backup, error);
    fs::rename(tokenizer, backup);  // a failure here ends the call before any download
    try {
        downloadMultilingualVariantFiles(variant, repositoryFolder, progressHandler);
    } catch (const std::exception& failure) {
        fs::rename(backup, tokenizer, error);
        logger.warning("Could not re-download tokenizer.json (" + tolvane::describeError(failure) +
                       "); keeping the cached copy");
        return variantFolder;
    }
    fs::remove(backup, error);
    logger.info("Repaired tokenizer.json for " + variant);
    return variantFolder;
}

SharedNemotronMultilingualModels Manager::downloadAndPreloadShared(
    std::string_view languageCode, std::int64_t chunkMs, const std::optional<fs::path>& to,
    std::optional<platform::MLModelConfiguration> configuration, const DownloadProgressHandler& progressHandler) {
    const fs::path folder = downloadVariant(languageCode, chunkMs, to, progressHandler);
    return preloadShared(folder, std::move(configuration));
}

}  // namespace sonarith
