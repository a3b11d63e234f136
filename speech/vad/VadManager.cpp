// Loading the detector's model and scoring chunks and whole signals.

#include "speech/vad/VadManager.hpp"

#include "base/Elapsed.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/audio/AudioFormat.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/text/Text.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/ml/ModelFiles.hpp"

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t audioInputLength = VadState::contextLength + VadManager::chunkSize;  // 4160

using tolvane::secondsSince;

std::map<std::string, std::shared_ptr<platform::MLModel>> loadThroughHub(const VadManager::HubLoadRequest& request) {
    return ModelHub::loadModels(request.repo, request.modelNames, request.modelsDirectory, request.computeUnits,
                                std::nullopt, DownloadConfig::defaultConfig(), request.progressHandler, request.stop);
}

// The chunk as exactly 4096 samples.
std::vector<float> normalisedChunk(std::span<const float> chunk) {
    const auto size = static_cast<std::size_t>(VadManager::chunkSize);
    if (chunk.size() >= size) return {chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(size)};
    std::vector<float> samples(chunk.begin(), chunk.end());
    samples.resize(size, chunk.empty() ? 0.0F : chunk.back());
    return samples;
}

// The output of exactly that name, else the first (by name) whose
// lower-cased name contains it; null when that holds no array.
std::shared_ptr<MLMultiArray> findOutput(const platform::MLFeatureProvider& output, const std::string& wanted) {
    if (auto exact = output.featureValue(wanted); exact && exact->multiArrayValue()) return exact->multiArrayValue();
    const std::string lowered = platform::lowercased(wanted);
    for (const std::string& name : output.featureNames()) {
        if (platform::lowercased(name).find(lowered) == std::string::npos) continue;
        const auto value = output.featureValue(name);
        return value ? value->multiArrayValue() : nullptr;
    }
    return nullptr;
}

// The first `count` values, read through the array's strides. A model from
// outside may give less than the detector reads; that fails the chunk.
std::vector<float> leadingValues(const MLMultiArray& array, std::int64_t count, const std::string& name) {
    if (array.count() < count) {
        throw VadError::modelProcessingFailed("Output " + name + " holds " + std::to_string(array.count()) +
                                              " values, fewer than " + std::to_string(count));
    }
    return leadingFloats(array, count);
}

// `values` (at most `limit` of them) at the front of a zeroed `length`.
std::vector<float> zeroPadded(const std::vector<float>& values, std::size_t limit, std::size_t length) {
    std::vector<float> padded(length, 0.0F);
    std::copy_n(values.begin(), std::min({values.size(), limit, length}), padded.begin());
    return padded;
}

}  // namespace

VadManager::VadManager(Loaded, const VadConfig& config, std::shared_ptr<platform::MLModel> vadModel)
    : logger_("VadManager"), config_(config), audioConverter_(), vadModel_(std::move(vadModel)) {}

VadManager::VadManager(const VadConfig& config, std::shared_ptr<platform::MLModel> vadModel)
    : VadManager(Loaded{}, config, std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

std::unique_ptr<VadManager> VadManager::load(const VadConfig& config, const fs::path& modelDirectory,
                                             const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return loadUsing(config, modelDirectory, progressHandler, loadThroughHub, std::move(stop));
}

std::unique_ptr<VadManager> VadManager::load(const VadConfig& config, const DownloadProgressHandler& progressHandler,
                                             std::stop_token stop) {
    return loadUsing(config, std::nullopt, progressHandler, loadThroughHub, std::move(stop));
}

std::unique_ptr<VadManager> VadManager::loadUsing(const VadConfig& config, const std::optional<fs::path>& modelDirectory,
                                                  const DownloadProgressHandler& progressHandler,
                                                  const HubLoader& hubLoader, std::stop_token stop) {
    const AppLogger logger("VadManager");
    const Clock::time_point start = Clock::now();
    const fs::path base = modelDirectory ? *modelDirectory : defaultModelsDirectory().parent_path();
    const auto& required = ModelNames::VAD::requiredModels();
    HubLoadRequest request{Repo::vad,
                           std::vector<std::string>(required.begin(), required.end()),
                           base / "Models",
                           config.computeUnits,
                           progressHandler,
                           std::move(stop)};
    auto models = hubLoader(request);
    const auto found = models.find(std::string(ModelNames::VAD::sileroVadFile));
    if (found == models.end() || !found->second) {
        logger.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    auto manager = std::unique_ptr<VadManager>(new VadManager(Loaded{}, config, found->second));
    logger.info("VAD model loaded successfully");
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", secondsSince(start));
    logger.info("VAD system initialized in " + std::string(elapsed) + "s");
    return manager;
}

bool VadManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return vadModel_ != nullptr;
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    std::lock_guard lock(mutex_);
    return scoreChunk(chunk, inputState ? *inputState : VadState::initial());
}

VadResult VadManager::scoreChunk(std::span<const float> chunk, const VadState& state) {
    if (!vadModel_) throw VadError::notInitialized();
    const Clock::time_point start = Clock::now();
    const std::vector<float> samples = normalisedChunk(chunk);
    const std::vector<float> context(samples.end() - VadState::contextLength, samples.end());

    float probability = 0;
    std::vector<float> hidden;
    std::vector<float> cell;
    try {
        const auto stateLength = static_cast<std::int64_t>(VadState::stateSize);
        auto audioInput = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, audioInputLength}, MLMultiArrayDataType::float32);
        auto hiddenInput = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, stateLength}, MLMultiArrayDataType::float32);
        auto cellInput = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, stateLength}, MLMultiArrayDataType::float32);

        std::vector<float> audio = zeroPadded(state.context, VadState::contextLength, static_cast<std::size_t>(audioInputLength));
        std::copy(samples.begin(), samples.end(), audio.begin() + VadState::contextLength);
        memoryOptimizer_.optimizedCopy(std::span<const float>(audio), *audioInput, 0, true);
        const std::vector<float> hiddenIn = zeroPadded(state.hiddenState, VadState::stateSize, VadState::stateSize);
        memoryOptimizer_.optimizedCopy(std::span<const float>(hiddenIn), *hiddenInput, 0, true);
        const std::vector<float> cellIn = zeroPadded(state.cellState, VadState::stateSize, VadState::stateSize);
        memoryOptimizer_.optimizedCopy(std::span<const float>(cellIn), *cellInput, 0, true);

        const platform::MLDictionaryFeatureProvider input({
            {"audio_input", platform::MLFeatureValue::fromMultiArray(audioInput)},
            {"hidden_state", platform::MLFeatureValue::fromMultiArray(hiddenInput)},
            {"cell_state", platform::MLFeatureValue::fromMultiArray(cellInput)},
        });
        const auto output = vadModel_->prediction(input);

        const auto vadOutput = findOutput(*output, "vad_output");
        if (!vadOutput) {
            logger_.error("No vad output found");
            throw VadError::modelProcessingFailed("No VAD output");
        }
        const auto hiddenOutput = findOutput(*output, "new_hidden_state");
        if (!hiddenOutput) {
            logger_.error("No new hidden state output found");
            throw VadError::modelProcessingFailed("No new hidden state output");
        }
        const auto cellOutput = findOutput(*output, "new_cell_state");
        if (!cellOutput) {
            logger_.error("No new cell state output found");
            throw VadError::modelProcessingFailed("No new cell state output");
        }
        probability = leadingValues(*vadOutput, 1, "vad_output").front();
        hidden = leadingValues(*hiddenOutput, stateLength, "new_hidden_state");
        cell = leadingValues(*cellOutput, stateLength, "new_cell_state");
    } catch (const std::exception& error) {
        const std::string description = error.what();
        logger_.error("Model processing failed: " + description);
        throw VadError::modelProcessingFailed(description);
    }

    return VadResult{probability, probability >= config_.defaultThreshold, secondsSince(start),
                     VadState{std::move(hidden), std::move(cell), context}};
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return scoreSignal(samples);
}

std::vector<VadResult> VadManager::process(const fs::path& audioFile) {
    std::lock_guard lock(mutex_);
    const std::vector<float> samples = audioConverter_.resampleAudioFile(audioFile);
    return scoreSignal(samples);
}

std::vector<VadResult> VadManager::process(const platform::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return scoreSignal(samples);
}

std::vector<VadResult> VadManager::scoreSignal(std::span<const float> samples) {
    std::vector<VadResult> results;
    VadState state = VadState::initial();
    for (std::size_t offset = 0; offset < samples.size(); offset += chunkSize) {
        const std::size_t length = std::min<std::size_t>(chunkSize, samples.size() - offset);
        results.push_back(scoreChunk(samples.subspan(offset, length), state));
        state = results.back().outputState;
    }
    return results;
}

}  // namespace sonarith
