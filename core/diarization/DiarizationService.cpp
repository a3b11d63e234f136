#include "core/diarization/DiarizationService.hpp"

#include "base/CancellationResponsiveTaskAwaiter.hpp"
#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "base/Task.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/diarization/offline/OfflineDiarizerManager.hpp"
#include "speech/diarization/offline/OfflineDiarizerModels.hpp"
#include "speech/hub/ModelHub.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <utility>

namespace tolvane {

namespace fs = std::filesystem;
using sonarith::OfflineDiarizationError;
using sonarith::OfflineDiarizerConfig;

// The object's state, shared with the preparation thread: a preparation
// outlives a destroyed service until its loader notices the stop.
struct DiarizationService::State {
    std::mutex mutex;
    ManagerFactory managerFactory;           // empty until the models are loaded
    std::unique_ptr<Task<void>> preparation;  // the preparation in flight
    // Callers waiting for the preparation in flight.
    std::vector<std::shared_ptr<CancellationResponsiveTaskAwaiter>> waiters;
};

namespace {

// The speech package's driver behind the core's interface.
class OfflineDiarizerManagerDriver final : public OfflineDiarizerManaging {
public:
    OfflineDiarizerManagerDriver(OfflineDiarizerConfig config, sonarith::OfflineDiarizerModels models)
        : manager_(std::move(config)) {
        manager_.initialize(std::move(models));
    }

    sonarith::DiarizationResult process(const fs::path& audioURL, const ProgressCallback& progressCallback,
                                        std::stop_token stop) override {
        return manager_.process(audioURL, progressCallback, std::move(stop));
    }

private:
    sonarith::OfflineDiarizerManager manager_;
};

// Speaker counts from outside fit the configuration's int; larger values
// mean the same as the largest int.
int clampedCount(std::int64_t count) {
    return static_cast<int>(std::clamp<std::int64_t>(count, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

std::optional<int> clampedCount(const std::optional<std::int64_t>& count) {
    if (!count) return std::nullopt;
    return clampedCount(*count);
}

// Seconds to whole milliseconds: the product in 32-bit floating point,
// halves away from zero, at least 0; a non-finite time counts as 0.
std::int64_t wholeMillisecondsOf(float seconds) {
    const float product = std::round(seconds * 1000.0f);
    if (!std::isfinite(product) || product <= 0.0f) return 0;
    if (product >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(product);
}

// The number after the id's first character; 0 when it does not parse.
std::int64_t speakerNumber(const std::string& id) {
    if (id.empty()) return 0;
    return parseDecimalInteger(std::string_view(id).substr(1)).value_or(0);
}

void rethrowUnlessCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

}  // namespace

DiarizationService::DiarizationService(SpeakerDiarizationConstraint speakerConstraint,
                                       const std::optional<fs::path>& modelsDirectory)
    : DiarizationService(Components{
          .loadManagerFactory = modelLoader(highAccuracyConfig()),
          .modelsDirectory = modelsRoot(modelsDirectory),
          .explicitConstraint = std::move(speakerConstraint),
          .inferenceGate = &ANEInferenceGate::shared(),
          .modelIdentity = modelIdentity(highAccuracyConfig()),
      }) {}

DiarizationService::DiarizationService(OfflineDiarizerConfig config, const std::optional<fs::path>& modelsDirectory)
    : DiarizationService(Components{
          .loadManagerFactory = modelLoader(config),
          .modelsDirectory = modelsRoot(modelsDirectory),
          .explicitConstraint = std::nullopt,
          .inferenceGate = &ANEInferenceGate::shared(),
          .modelIdentity = modelIdentity(config),
      }) {}

DiarizationService::DiarizationService(Components components)
    : loadManagerFactory_(std::move(components.loadManagerFactory)),
      modelsDirectory_(std::move(components.modelsDirectory)),
      inferenceGate_(components.inferenceGate),
      explicitConstraint_(std::move(components.explicitConstraint)),
      modelIdentity_(std::move(components.modelIdentity)),
      state_(std::make_shared<State>()) {
    if (!loadManagerFactory_) fatal("DiarizationService needs a model loader");
    if (inferenceGate_ == nullptr) fatal("DiarizationService needs an inference gate");
}

DiarizationService::~DiarizationService() {
    std::lock_guard lock(state_->mutex);
    if (state_->preparation) state_->preparation->cancel();
}

void DiarizationService::ensureModelsPrepared(std::stop_token stop) {
    rethrowUnlessCancelled(stop);
    auto awaiter = std::make_shared<CancellationResponsiveTaskAwaiter>();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->managerFactory) return;
        state_->waiters.push_back(awaiter);
        if (!state_->preparation) {
            // Started under the lock, so the work finds its own handle stored
            // when it comes back to clear it.
            state_->preparation = std::make_unique<Task<void>>(
                [state = state_, load = loadManagerFactory_, directory = modelsDirectory_](std::stop_token taskStop) {
                    ManagerFactory factory;
                    std::exception_ptr error;
                    try {
                        factory = load(directory, taskStop);
                    } catch (...) {
                        error = std::current_exception();
                    }
                    std::unique_ptr<Task<void>> finished;
                    std::vector<std::shared_ptr<CancellationResponsiveTaskAwaiter>> waiters;
                    {
                        std::lock_guard lock(state->mutex);
                        if (!error) state->managerFactory = std::move(factory);
                        finished = std::move(state->preparation);
                        waiters.swap(state->waiters);
                    }
                    for (const auto& waiter : waiters) {
                        if (error) {
                            waiter->resume(error);
                        } else {
                            waiter->resume();
                        }
                    }
                    // `finished` is this task's own handle: released here, on
                    // its own thread, it is handed to the background registry.
                });
        }
    }
    awaiter->wait(stop);
    rethrowUnlessCancelled(stop);
}

TolvaneDiarizationResult DiarizationService::diarize(const fs::path& audioURL,
                                                     const std::optional<SpeakerDiarizationConstraint>& speakerConstraint,
                                                     std::stop_token stop) {
    ensureModelsPrepared(stop);
    rethrowUnlessCancelled(stop);
    ManagerFactory factory;
    {
        std::lock_guard lock(state_->mutex);
        factory = state_->managerFactory;
    }
    if (!factory) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto manager = factory(explicitConstraint_ ? explicitConstraint_ : speakerConstraint);
    if (!manager) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");

    sonarith::DiarizationResult result;
    try {
        result = inferenceGate_->withExclusiveAccess([&] { return manager->process(audioURL, {}, stop); }, stop);
    } catch (const OfflineDiarizationError& error) {
        rethrowUnlessCancelled(stop);
        if (error.errorCase() == OfflineDiarizationError::Case::noSpeechDetected) return {};
        throw;
    } catch (...) {
        rethrowUnlessCancelled(stop);
        throw;
    }
    rethrowUnlessCancelled(stop);
    return mapResult(result, modelIdentity_);
}

void DiarizationService::prepareModels(const ProgressCallback& onProgress,
                                       std::stop_token stop) {
    if (onProgress) onProgress(std::string(progressDownloading));
    ensureModelsPrepared(std::move(stop));
    if (onProgress) onProgress(std::string(progressReady));
}

std::optional<SpeakerDiarizationConstraint> DiarizationService::explicitSpeakerConstraint() {
    return explicitConstraint_;
}

bool DiarizationService::isReady() {
    std::lock_guard lock(state_->mutex);
    return static_cast<bool>(state_->managerFactory);
}

bool DiarizationService::hasCachedModels() { return isModelCached(modelsDirectory_); }

DiarizationService::LoadManagerFactory DiarizationService::modelLoader(OfflineDiarizerConfig config) {
    return [config = std::move(config)](const fs::path& modelsDirectory, std::stop_token stop) -> ManagerFactory {
        repairPLDAParameters(modelsDirectory, sonarith::ModelHub::offlineMode(),
                             [](const std::string& url, const std::string& description, int maxAttempts,
                                double minBackoff, std::stop_token fetchStop) {
                                 return sonarith::ModelHub::fetchFile(url, description, maxAttempts, minBackoff,
                                                                      std::move(fetchStop));
                             },
                             stop);
        auto models = std::make_shared<const sonarith::OfflineDiarizerModels>(
            sonarith::OfflineDiarizerModels::load(modelsDirectory, std::nullopt, {}, stop));
        return [config, models](const std::optional<SpeakerDiarizationConstraint>& constraint)
                   -> std::shared_ptr<OfflineDiarizerManaging> {
            return std::make_shared<OfflineDiarizerManagerDriver>(applying(constraint, config), *models);
        };
    };
}

OfflineDiarizerConfig DiarizationService::applying(const std::optional<SpeakerDiarizationConstraint>& constraint,
                                                   OfflineDiarizerConfig config) {
    if (!constraint) return config;
    if (const auto* exact = std::get_if<SpeakerDiarizationConstraint::Exact>(&constraint->value)) {
        return config.withSpeakers(clampedCount(exact->count));
    }
    const auto& range = std::get<SpeakerDiarizationConstraint::Range>(constraint->value);
    return config.withSpeakers(clampedCount(range.min), clampedCount(range.max));
}

TolvaneDiarizationResult DiarizationService::mapResult(const sonarith::DiarizationResult& result,
                                                       const SpeakerModelIdentity& identity) {
    std::vector<const sonarith::TimedSpeakerSegment*> ordered;
    ordered.reserve(result.segments.size());
    for (const auto& segment : result.segments) ordered.push_back(&segment);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->startTimeSeconds < b->startTimeSeconds; });

    TolvaneDiarizationResult mapped;
    std::map<std::string, std::string> idMapping;  // pipeline label -> "S<n>"
    for (const auto* segment : ordered) {
        auto [entry, added] = idMapping.try_emplace(segment->speakerId);
        if (added) entry->second = std::string("S").append(numberText(idMapping.size()));
        const std::int64_t startMs = wholeMillisecondsOf(segment->startTimeSeconds);
        const std::int64_t endMs = wholeMillisecondsOf(segment->endTimeSeconds);
        mapped.segments.push_back(SpeakerSegment{entry->second, startMs, endMs});
        mapped.speechMsBySpeaker[entry->second] += std::max<std::int64_t>(0, endMs - startMs);
    }

    std::vector<std::string> ids;
    for (const auto& [label, id] : idMapping) ids.push_back(id);
    std::stable_sort(ids.begin(), ids.end(),
                     [](const std::string& a, const std::string& b) { return speakerNumber(a) < speakerNumber(b); });
    for (const auto& id : ids) {
        mapped.speakers.push_back(SpeakerInfo{.id = id, .label = "Speaker " + numberText(speakerNumber(id))});
    }
    mapped.speakerCount = static_cast<std::int64_t>(mapped.speakers.size());

    if (result.speakerDatabase) {
        for (const auto& [label, vector] : *result.speakerDatabase) {
            const auto id = idMapping.find(label);
            if (id == idMapping.end()) continue;
            if (auto embedding = SpeakerEmbedding::fromRawVector(vector, identity)) {
                mapped.speakerEmbeddings.insert_or_assign(id->second, std::move(*embedding));
            }
        }
    }
    return mapped;
}

}  // namespace tolvane
