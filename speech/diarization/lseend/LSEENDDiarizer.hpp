#pragma once
// The LS-EEND streaming diarizer: owns the model, one feature front end and
// the speaker timeline. Every complete chunk runs through the model; the
// probabilities of all chunks of one step reach the timeline in one call, as
// finalized frames. The first `convDelay` output frames after a reset are
// dropped (the model's output lags its input by that much).
//
// States: unloaded (no model) -> streaming (construction with a model,
// `initialize`, `reset`, `processComplete`) -> finalized (`finalizeSession`,
// `processComplete` with finalizing) -> back by `reset`, `processComplete`,
// `initialize`; `cleanup` unloads. No lock of its own: one caller at a time.

#include "speech/diarization/common/Diarizer.hpp"
#include "speech/diarization/lseend/LSEENDFeatureProvider.hpp"
#include "speech/diarization/lseend/LSEENDModel.hpp"

#include <memory>
#include <optional>

namespace sonarith {

class LSEENDDiarizer final : public Diarizer {
public:
    // No model yet; the default configuration is 1 slot of 0.1 s frames.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Ready to use; the configuration's slot count and frame duration come from the model.
    LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig);
    // Loads the variant from the package's models folder (CPU only), downloading it when absent.
    LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step,
                   std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    // Installs a model: a new front end and a new timeline (earlier speakers
    // are gone). A front end failure propagates with nothing changed.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step,
                    const std::optional<std::filesystem::path>& cacheDirectory,
                    platform::MLComputeUnits computeUnits, const DownloadProgressHandler& progressHandler = {});

    [[nodiscard]] bool isAvailable() const override { return isAvailable_; }
    [[nodiscard]] std::int64_t numFramesProcessed() const override { return timeline_->numFinalizedFrames(); }
    [[nodiscard]] std::optional<std::int64_t> targetSampleRate() const override { return targetSampleRate_; }
    [[nodiscard]] std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    [[nodiscard]] std::optional<std::int64_t> numSpeakers() const override { return numSpeakers_; }
    [[nodiscard]] std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }
    [[nodiscard]] const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
    [[nodiscard]] const std::shared_ptr<LSEENDModel>& model() const { return model_; }
    // Output frames of the chunks run while recording frames, since the last reset.
    [[nodiscard]] std::int64_t framesFedToModel() const { return framesFedToModel_; }

    // An empty collection does nothing, loaded or not; else LSEENDError::notInitialized without a model.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override;
    void reset() override;
    // Unloads model and front end; the timeline stays readable.
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio, std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

private:
    void requireLoaded() const;
    // One processing step: every ready chunk through the model, all frames to the timeline.
    std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const ProgressCallback& progressCallback);
    std::shared_ptr<DiarizerTimeline> completeRun(std::optional<bool> keepingEnrolledSpeakers,
                                                  bool finalizeOnCompletion, const ProgressCallback& progressCallback,
                                                  const std::function<void()>& queueAudio);
    void undo(LSEENDFeatureProvider::Snapshot snapshot, const DiarizerTimeline::Snapshot& timelineSnapshot,
              std::int64_t framesFedToModel);

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    DiarizerTimelineConfig timelineConfig_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    bool isAvailable_ = false;
    std::optional<std::int64_t> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<std::int64_t> numSpeakers_;
    std::int64_t framesFedToModel_ = 0;
    bool finalized_ = false;
};

}  // namespace sonarith
