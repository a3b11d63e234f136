#include "core/stt/engines/ParakeetTDTRecognizer.hpp"

#include "core/capture/AudioChunker.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/stt/STTWordTimingBuilder.hpp"
#include "core/stt/engines/ParakeetEngineFamily.hpp"
#include "core/stt/engines/ParakeetTDTASRConfig.hpp"
#include "core/stt/engines/STTRuntime.hpp"
#include "core/stt/engines/STTRuntimeSupport.hpp"

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/TdtDecoderState.hpp"

#include <cmath>
#include <limits>

namespace tolvane {

namespace {

constexpr int sampleRate16k = 16000;

using sttruntime::checkCancellation;
using sttruntime::describeError;

// Reports the recognizer's progress fractions as whole percents below 100,
// each value once in a row, until the stream ends or the task is stopped.
void forwardParakeetProgress(sonarith::ProgressStream& stream, const STTProgressCallback& onProgress,
                             const std::stop_token& stop) {
    std::int64_t last = -1;
    try {
        while (const auto fraction = stream.next(stop)) {
            auto percent = static_cast<std::int64_t>(std::round(*fraction * 100));
            percent = std::clamp<std::int64_t>(percent, 0, 99);
            if (percent == last) continue;
            last = percent;
            onProgress(percent, STTRuntime::progressTotal);
        }
    } catch (...) {
        // A failed stream or a stop ends the forwarding, nothing else.
    }
}

sonarith::AsrModelVersion versionOfBuild(ParakeetModelVariant variant) {
    return variant == ParakeetModelVariant::v2 ? sonarith::AsrModelVersion::v2 : sonarith::AsrModelVersion::v3;
}

}  // namespace

ParakeetTDTRecognizer::ParakeetTDTRecognizer(Configuration configuration)
    : variant_(configuration.variant),
      version_(versionOfBuild(configuration.variant)),
      inferenceGate_(std::move(configuration.inferenceGate)),
      boosting_(std::move(configuration.boosting)),
      modelLoader_(std::move(configuration.modelLoader)),
      vimbrelModelStore_(std::move(configuration.vimbrelModelStore)) {}

ParakeetTDTRecognizer::~ParakeetTDTRecognizer() {
    // A running initialisation touches the recognizer's state: stop it and
    // join it before the members go.
    std::shared_ptr<Initialization> initialization;
    {
        std::lock_guard lock(mutex_);
        initialization = std::move(initialization_);
    }
    if (initialization && initialization->task) {
        initialization->task->cancel();
        initialization->task.reset();
    }
}

// ==================================================================== recognition

STTResult ParakeetTDTRecognizer::transcribe(const std::filesystem::path& audioURL, STTJobKind job,
                                            const std::optional<std::string>& /*language*/,
                                            const STTProgressCallback& onProgress, std::stop_token stop) {
    ensureInitialized(STTStatusCallback{}, stop);
    try {
        return decode(audioURL, job, onProgress, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        const auto error = std::current_exception();
        if (auto mapped = STTRuntime::mapCommonError(error)) throw *mapped;
        throw STTError::transcriptionFailed(describeError(error));
    }
}

STTResult ParakeetTDTRecognizer::decode(const std::filesystem::path& audioURL, STTJobKind job,
                                       const STTProgressCallback& onProgress, const std::stop_token& stop) {
    const auto report = [&](std::int64_t done) {
        if (onProgress) onProgress(done, STTRuntime::progressTotal);
    };
    std::shared_ptr<sonarith::AsrManager> manager;
    std::optional<int> decoderLayerCount;
    {
        std::lock_guard lock(mutex_);
        manager = job == STTJobKind::dictation ? interactiveManager_ : backgroundManager_;
        decoderLayerCount = decoderLayerCount_;
    }
    if (!manager || !decoderLayerCount) throw STTError(STTError::Kind::modelNotLoaded);

    if (job == STTJobKind::dictation) {
        auto clip = loadShortDictationSamples16k(audioURL, shortDictationSampleLimit);
        if (clip && !clip->empty()) {
            const auto padded = appendingTrailingSilence(std::move(*clip), trailingSilenceSeconds, sampleRate16k);
            checkCancellation(stop);
            sonarith::TdtDecoderState decoderState(*decoderLayerCount);
            checkCancellation(stop);
            report(0);
            auto decoded = decodeUnderGate(
                [&] { return manager->transcribe(padded, decoderState, std::nullopt, stop); }, stop);
            checkCancellation(stop);
            decoded = boost(std::move(decoded), CustomVocabularyBoostingPreparationMode::background,
                            [&] { return padded; }, stop);
            STTResult result = makeResult(decoded);
            report(STTRuntime::progressTotal);
            return result;
        }
    }

    // The forwarder ends (stopped and joined) on every way out, and before
    // the final report, so that (100, 100) is the last report.
    std::unique_ptr<Task<void>> forwarder;
    if (onProgress) {
        // Taken here, before decoding, so that the decode reports into it.
        auto stream = manager->transcriptionProgressStream();
        forwarder = std::make_unique<Task<void>>([stream, onProgress](std::stop_token forwarderStop) {
            forwardParakeetProgress(*stream, onProgress, forwarderStop);
        });
        report(0);
    }
    checkCancellation(stop);
    sonarith::TdtDecoderState decoderState(*decoderLayerCount);
    checkCancellation(stop);
    auto decoded = decodeUnderGate(
        [&] { return manager->transcribe(audioURL, decoderState, std::nullopt, stop); }, stop);
    checkCancellation(stop);
    decoded = boost(std::move(decoded), CustomVocabularyBoostingPreparationMode::inline_,
                    [&] { return customVocabularySidecarSamples(audioURL, stop); }, stop);
    STTResult result = makeResult(decoded);
    forwarder.reset();
    report(STTRuntime::progressTotal);
    return result;
}

STTResult ParakeetTDTRecognizer::transcribePreview(std::span<const float> samples,
                                                   const std::optional<std::string>& /*language*/,
                                                   std::stop_token stop) {
    ensureInitialized(STTStatusCallback{}, stop);
    try {
        std::shared_ptr<sonarith::AsrManager> manager;
        std::optional<int> decoderLayerCount;
        {
            std::lock_guard lock(mutex_);
            manager = interactiveManager_;
            decoderLayerCount = decoderLayerCount_;
        }
        if (!manager || !decoderLayerCount) throw STTError(STTError::Kind::modelNotLoaded);
        checkCancellation(stop);
        sonarith::TdtDecoderState decoderState(*decoderLayerCount);
        checkCancellation(stop);
        std::vector<float> clip(samples.begin(), samples.end());
        const auto decoded = decodeUnderGate(
            [&] { return manager->transcribe(std::move(clip), decoderState, std::nullopt, stop); }, stop);
        return makeResult(decoded);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        const auto error = std::current_exception();
        if (auto mapped = STTRuntime::mapCommonError(error)) throw *mapped;
        throw STTError::transcriptionFailed(describeError(error));
    }
}

sonarith::ASRResult ParakeetTDTRecognizer::decodeUnderGate(const std::function<sonarith::ASRResult()>& decode,
                                                const std::stop_token& stop) {
    return inferenceGate_->withExclusiveAccess(decode, stop);
}

STTResult ParakeetTDTRecognizer::makeResult(const sonarith::ASRResult& decoded) const {
    STTResult result;
    result.text = decoded.text;
    result.words = STTWordTimingBuilder::words(decoded.tokenTimings);
    // Only the v2 build is English-only; the others recognise many
    // languages and do not say which one they heard.
    if (variant_ == ParakeetModelVariant::v2) result.language = "en";
    result.engine = SpeechEnginePreference::parakeet;
    result.engineVariant = std::string(rawValue(variant_));
    return result;
}

sonarith::ASRResult ParakeetTDTRecognizer::boost(sonarith::ASRResult result,
                                                 CustomVocabularyBoostingPreparationMode preparationMode,
                                                 const std::function<std::vector<float>()>& loadAudioSamples,
                                                 const std::stop_token& stop) const {
    return boosting_.applyIfAvailable(
        std::move(result), SpeechEngineCapabilityRegistry::capabilities(SpeechEngineVariantKey::parakeet(variant_)),
        preparationMode, loadAudioSamples, stop);
}

// ==================================================================== initialisation

void ParakeetTDTRecognizer::prepare(const STTStatusCallback& onProgress, std::stop_token stop) {
    ensureInitialized(onProgress, stop);
}

bool ParakeetTDTRecognizer::isReady() {
    std::shared_ptr<sonarith::AsrManager> interactive;
    std::shared_ptr<sonarith::AsrManager> background;
    {
        std::lock_guard lock(mutex_);
        interactive = interactiveManager_;
        background = backgroundManager_;
    }
    if (!interactive || !background) return false;
    return interactive->isAvailable() && background->isAvailable();
}

bool ParakeetTDTRecognizer::holdsEngine() {
    std::lock_guard lock(mutex_);
    return interactiveManager_ || backgroundManager_;
}

bool ParakeetTDTRecognizer::isPreparing() {
    std::lock_guard lock(mutex_);
    return initialization_ != nullptr;
}

void ParakeetTDTRecognizer::ensureInitialized(const STTStatusCallback& onProgress, const std::stop_token& stop) {
    std::shared_ptr<Initialization> finished;
    std::shared_ptr<Initialization> initialization;
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        if (interactiveManager_ && backgroundManager_) return;
        // A failed initialisation nobody cleared is over: start afresh.
        if (initialization_ && initialization_->outcome->isSettled()) finished = std::move(initialization_);
        if (initialization_) {
            initialization = initialization_;
            ++initialization->callers;
        } else {
            initialization = std::make_shared<Initialization>();
            initialization->generation = ++initializationGeneration_;
            const std::uint64_t generation = initialization->generation;
            initialization->task = std::make_unique<Task<void>>(
                [this, outcome = initialization->outcome, onProgress, generation](std::stop_token taskStop) {
                    try {
                        runInitialization(onProgress, generation, taskStop);
                        outcome->setValue();
                    } catch (...) {
                        outcome->setError(std::current_exception());
                    }
                });
            initialization_ = initialization;
            started = true;
        }
    }
    finished.reset();
    // Only the caller that started the initialisation attaches its callback;
    // a caller that is stopped leaves while the initialisation goes on.
    if (!initialization->outcome->waitSettled(stop)) throw CancellationError();
    if (started) {
        {
            std::lock_guard lock(mutex_);
            if (initializationGeneration_ == initialization->generation && initialization_ == initialization) {
                finished = std::move(initialization_);
            }
        }
        finished.reset();
    }
    initialization->outcome->get();
}

void ParakeetTDTRecognizer::runInitialization(const STTStatusCallback& onProgress, std::uint64_t generation,
                                              const std::stop_token& stop) {
    const sonarith::AsrModelVersion version = version_;
    const bool serializationRequired = inferenceGate_->serializationRequired();
    const auto progressHandler = STTRuntime::makeDownloadProgressHandler(onProgress);
    sonarith::AsrModels models;
    if (variant_ == ParakeetModelVariant::vimbrel) {
        models = loadVimbrelModels(onProgress, stop);
    } else if (modelLoader_) {
        models = modelLoader_(version, progressHandler, stop);
    } else {
        const auto folder = sonarith::AsrModels::download(ParakeetEngineFamily::modelDirectory(version),
                                                          {.force = false,
                                                           .version = version,
                                                           .encoderPrecision = sonarith::ParakeetEncoderPrecision::int8,
                                                           .progressHandler = progressHandler},
                                                          stop);
        std::optional<platform::MLComputeUnits> encoderComputeUnits;
        if (serializationRequired) encoderComputeUnits = platform::MLComputeUnits::cpuAndGPU;
        models = sonarith::AsrModels::load(folder,
                                           {.configuration = std::nullopt,
                                            .version = version,
                                            .encoderPrecision = sonarith::ParakeetEncoderPrecision::int8,
                                            .encoderComputeUnits = encoderComputeUnits,
                                            .progressHandler = progressHandler},
                                           stop);
    }

    const sonarith::ASRConfig config = ParakeetTDTASRConfig::make(serializationRequired);
    auto interactive = std::make_shared<sonarith::AsrManager>(config);
    auto background = std::make_shared<sonarith::AsrManager>(config);
    try {
        interactive->loadModels(models);
        background->loadModels(models);
        const int decoderLayerCount = interactive->decoderLayerCount();
        checkCancellation(stop);
        std::lock_guard lock(mutex_);
        // An unload or a newer initialisation came in between: commit nothing.
        if (initializationGeneration_ != generation) throw CancellationError();
        checkCancellation(stop);
        models_ = std::move(models);
        decoderLayerCount_ = decoderLayerCount;
        interactiveManager_ = std::move(interactive);
        backgroundManager_ = std::move(background);
    } catch (...) {
        interactive->cleanup();
        background->cleanup();
        throw;
    }
}

sonarith::AsrModels ParakeetTDTRecognizer::loadVimbrelModels(const STTStatusCallback& onProgress,
                                                            const std::stop_token& stop) {
    const auto& store = vimbrelModelStore_;
    if (!store) throw unavailableInThisBuild(SpeechEngineVariantKey::parakeet(ParakeetModelVariant::vimbrel));
    const std::filesystem::path folder = AppPaths::sonarithModelsDirURL() / store->folderName();
    const auto report = vimbrelProgressReporter(onProgress);
    if (!store->installed(folder)) store->install(report, stop);
    checkCancellation(stop);
    report(0.98);
    return store->load(folder);
}

std::function<void(double)> ParakeetTDTRecognizer::vimbrelProgressReporter(const STTStatusCallback& onProgress) {
    return [onProgress](double fraction) {
        if (onProgress) onProgress("Preparing Vimbrel: " + std::to_string(static_cast<int>(fraction * 100)) + "%");
    };
}

// ==================================================================== unload

void ParakeetTDTRecognizer::unload() {
    std::shared_ptr<Initialization> initialization;
    std::shared_ptr<sonarith::AsrManager> interactive;
    std::shared_ptr<sonarith::AsrManager> background;
    {
        std::lock_guard lock(mutex_);
        ++initializationGeneration_;
        initialization = std::move(initialization_);
        if (initialization && initialization->task) initialization->task->cancel();
        interactive = std::move(interactiveManager_);
        background = std::move(backgroundManager_);
        models_.reset();
        decoderLayerCount_.reset();
    }
    if (initialization) {
        // Its outcome no longer matters; its managers are cleaned up by itself.
        (void)initialization->outcome->waitSettled();
        initialization->task.reset();
    }
    if (interactive) interactive->cleanup();
    if (background) background->cleanup();
}

// ==================================================================== audio helpers

std::optional<std::vector<float>> ParakeetTDTRecognizer::loadShortDictationSamples16k(
    const std::filesystem::path& path, std::int64_t maxSamples, const std::function<void()>& checkCancellation) {
    const auto check = [&] {
        if (checkCancellation) checkCancellation();
    };
    check();
    std::unique_ptr<platform::AudioFile> file;
    try {
        file = platform::AudioFile::openForReading(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    check();
    const double sampleRate = file->processingFormat().sampleRate;
    const std::int64_t length = file->length();
    if (!(sampleRate > 0) || length < 1 || length >= (std::int64_t(1) << 32)) return std::nullopt;
    check();
    const double needed = std::ceil(static_cast<double>(length) * sampleRate16k / sampleRate);
    if (needed > static_cast<double>(maxSamples)) return std::nullopt;
    check();
    auto buffer = platform::PcmBuffer::make(file->processingFormat(), static_cast<std::uint32_t>(length));
    if (!buffer) return std::nullopt;
    try {
        file->read(*buffer);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    check();
    return AudioChunker::extractAndResample(*buffer);
}

std::vector<float> ParakeetTDTRecognizer::customVocabularySidecarSamples(const std::filesystem::path& audioPath,
                                                              const std::stop_token& stop) {
    auto samples = loadShortDictationSamples16k(audioPath, customVocabularySidecarSampleLimit,
                                                [&] { checkCancellation(stop); });
    return samples ? std::move(*samples) : std::vector<float>{};
}

std::vector<float> ParakeetTDTRecognizer::appendingTrailingSilence(std::vector<float> samples, double seconds, int sampleRate) {
    if (!(seconds > 0) || sampleRate <= 0 || samples.empty()) return samples;
    const double count = seconds * sampleRate;
    if (!(count < static_cast<double>(std::numeric_limits<std::int32_t>::max()))) return samples;
    const auto n = static_cast<std::size_t>(count);
    if (n > 0) samples.resize(samples.size() + n, 0.0f);
    return samples;
}

}  // namespace tolvane
