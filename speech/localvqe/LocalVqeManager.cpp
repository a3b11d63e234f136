#include "speech/localvqe/LocalVqeManager.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <string>
#include <utility>

#include "base/Error.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/localvqe/LocalVqeError.hpp"
#include "speech/localvqe/LocalVqeStream.hpp"

namespace sonarith {

namespace {

// Seconds with two decimals ("0.84"), independent of any locale.
std::string localVqeSecondsText(double seconds) {
    std::array<char, 32> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed, 2);
    return {buffer.data(), result.ptr};
}

}  // namespace

LocalVqeManager::LocalVqeManager(LocalVqeConfig config)
    : logger_("LocalVqeManager"), config_(config), audioConverter_(sampleRate, false) {}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, std::shared_ptr<platform::MLModel> model)
    : LocalVqeManager(config) {
    model_ = std::move(model);
}

LocalVqeManager::~LocalVqeManager() = default;

std::unique_ptr<LocalVqeManager> LocalVqeManager::load(LocalVqeConfig config,
                                                       const DownloadProgressHandler& progressHandler,
                                                       std::stop_token stop) {
    std::unique_ptr<LocalVqeManager> manager(new LocalVqeManager(config));
    const auto start = std::chrono::steady_clock::now();
    const std::string modelFile = ModelNames::LocalVQE::modelFile(config.variant, config.chunk);
    const std::string variantKey = ModelNames::LocalVQE::variantKey(config.variant, config.chunk);
    auto models = ModelHub::loadModels(Repo::localVqe, {modelFile}, defaultModelsDirectory(), config.computeUnits,
                                       variantKey, DownloadConfig::defaultConfig(), progressHandler, stop);
    const auto found = models.find(modelFile);
    if (found == models.end() || !found->second) {
        throw LocalVqeError::modelLoadingFailed(modelFile + " missing after download");
    }
    manager->model_ = found->second;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    using tolvane::rawValue;
    manager->logger_.info("LocalVQE " + std::string(rawValue(config.variant)) + "/" +
                          std::string(rawValue(config.chunk)) + " loaded in " + localVqeSecondsText(elapsed.count()) +
                          "s");
    return manager;
}

std::unique_ptr<LocalVqeManager> LocalVqeManager::loadFromDirectory(LocalVqeConfig config,
                                                                    const std::filesystem::path& modelDirectory) {
    std::unique_ptr<LocalVqeManager> manager(new LocalVqeManager(config));
    const std::filesystem::path file = modelDirectory / ModelNames::LocalVQE::modelFile(config.variant, config.chunk);
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = config.computeUnits;
    try {
        manager->model_ = platform::MLModel::load(file, configuration);
    } catch (const tolvane::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw LocalVqeError::modelLoadingFailed(file.string() + ": " + error.what());
    }
    return manager;
}

std::filesystem::path LocalVqeManager::defaultBaseDirectory() { return defaultModelsDirectory().parent_path(); }

std::unique_ptr<LocalVqeStream> LocalVqeManager::makeStream() const {
    if (!model_) throw LocalVqeError::notInitialized();
    return std::make_unique<LocalVqeStream>(model_, samplesPerCall(config_.chunk));
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::span<const float> reference,
                                            std::stop_token stop) const {
    const auto stream = makeStream();
    std::vector<float> enhanced = stream->enhance(mic, reference, stop);
    const std::vector<float> tail = stream->flush(stop);
    enhanced.insert(enhanced.end(), tail.begin(), tail.end());
    return enhanced;
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::stop_token stop) const {
    const std::vector<float> silence(mic.size(), 0.0F);
    return process(mic, silence, std::move(stop));
}

std::vector<float> LocalVqeManager::process(const std::filesystem::path& micURL,
                                            const std::optional<std::filesystem::path>& referenceURL,
                                            std::stop_token stop) const {
    const std::vector<float> mic = audioConverter_.resampleAudioFile(micURL);
    std::vector<float> reference;
    if (referenceURL) reference = audioConverter_.resampleAudioFile(*referenceURL);
    reference.resize(mic.size(), 0.0F);  // silence appended, or the extra tail cut
    return process(mic, reference, std::move(stop));
}

}  // namespace sonarith
