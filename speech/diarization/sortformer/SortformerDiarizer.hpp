#pragma once
// The streaming Sortformer diarizer: audio in pieces of any size in, speaker
// activity of 4 slots at 12.5 frames per second out, chunk by chunk, into a
// `DiarizerTimeline`. Audio becomes log-mel frames as it arrives; a chunk
// (core plus left and right context) runs through the model as soon as its
// right context is complete, together with the speaker cache and FIFO of the
// streaming state, which the state updater then advances. The core frames
// are final, the right-context frames tentative until the next chunk.
// A whole recording can also be diarized in one call, and a known voice can
// be enrolled before a session so that its slot carries a name.
//
// States: created (no bundle: audio is buffered, everything else fails with
// SortformerError::notInitialized) -> initialised (fresh state, empty
// timeline) -> streaming -> finalized (`finalizeSession`; further audio is
// dropped with one warning) -> `reset` starts a fresh session; `cleanup`
// returns to created. An enrolment leaves the voice in the streaming state.
//
// Locking: one mutex guards every field and is held for a whole operation,
// model runs included (the bundle's input arrays and the state are shared).
// Sample arrays are resampled before it is taken. The timeline's own lock is
// taken only while holding it (diarizer, then timeline).

#include "speech/diarization/common/Diarizer.hpp"
#include "speech/diarization/sortformer/SortformerMelStream.hpp"
#include "speech/diarization/sortformer/SortformerModels.hpp"
#include "speech/diarization/sortformer/SortformerStateUpdater.hpp"
#include "speech/diarization/sortformer/SortformerStreamingState.hpp"

#include <mutex>
#include <stop_token>

namespace sonarith {

class SortformerDiarizer final : public Diarizer {
public:
    // No bundle yet. The timeline takes `timelineConfig` with the model's slot count.
    explicit SortformerDiarizer(
        SortformerConfig config = SortformerConfig::defaultConfig(),
        const DiarizerTimelineConfig& timelineConfig = DiarizerTimelineConfig::sortformerDefault());

    // Loads the bundle at `mainModelPath` (outside the lock) and installs it
    // with a fresh state and session. Loading errors leave everything as it was.
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<platform::MLComputeUnits> computeUnits = std::nullopt);
    // Installs a bundle loaded elsewhere.
    void initialize(SortformerModels models);

    [[nodiscard]] const SortformerConfig& config() const { return config_; }
    // A copy of the streaming memory.
    [[nodiscard]] SortformerStreamingState state() const;

    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] std::int64_t numFramesProcessed() const override;
    [[nodiscard]] std::optional<std::int64_t> targetSampleRate() const override { return config_.sampleRate; }
    [[nodiscard]] std::optional<double> modelFrameHz() const override {
        return double(1.0F / config_.frameDurationSeconds());
    }
    [[nodiscard]] std::optional<std::int64_t> numSpeakers() const override { return config_.numSpeakers; }
    [[nodiscard]] std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }

    // Buffers audio and computes its mel frames; no model run, no bundle needed.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    // Nothing, at once, when the session was finalized (the audio is dropped).
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    // Runs the chunks still complete, then makes the last tentative frames final.
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

    // A whole recording through the feature loader. With no
    // `keepingEnrolledSpeakers`, the state and the speakers stay exactly when
    // no audio was streamed since the last reset (right after an enrolment).
    // The progress callback runs under the diarizer's lock and must not call
    // back into the diarizer.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override;
    // The same, stopping with tolvane::CancellationError before the next
    // model run once `stop` is requested (chunks already run stay applied).
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback, std::stop_token stop);

    // A fresh state and session; speakers removed.
    void reset() override;
    // Releases the bundle; initialise again before processing.
    void cleanup() override;

    // Runs the reference recording through the model so that the voice enters
    // the streaming state, and names the timeline speaker of the slot with the
    // most speech. Null when nothing was enrolled (too little audio, no
    // speech, or a named slot without `overwritingAssignedSpeakerName`). The
    // streaming state is never restored: it keeps the recording's frames on
    // every way out. The timeline ends without segments, with the speakers it
    // had plus the enrolled one; the next session starts at frame 0.
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio, std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;

private:
    void install(SortformerModels models);
    void validateConfigMatch(const SortformerModels& models) const;
    [[nodiscard]] std::vector<float> normalizeSamples(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate) const;
    void requireModelsLocked() const;
    void resetBuffersLocked(bool keepingSpeakers);
    void resetMelStreamLocked();
    // False when the audio was dropped because the session was finalized.
    bool addSamplesLocked(std::span<const float> samples, bool emitReadyFrames = true);
    // Every ready chunk through the model and the state update; none when no chunk was ready.
    std::optional<DiarizerChunkResult> makeStreamingChunkLocked(std::stop_token stop);
    std::optional<DiarizerTimelineUpdate> processLocked();
    std::shared_ptr<DiarizerTimeline> processCompleteLocked(std::span<const float> samples,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback,
                                                            std::stop_token stop);
    std::shared_ptr<DiarizerSpeaker> enrollSpeakerLocked(std::span<const float> audio, const std::string& who,
                                                         const std::optional<std::string>& name,
                                                         bool overwritingAssignedSpeakerName);
    [[nodiscard]] SortformerModels::MainModelOutput runModelLocked(std::span<const float> chunk, int chunkLength);

    const SortformerConfig config_;
    const SortformerStateUpdater stateUpdater_;
    const std::shared_ptr<DiarizerTimeline> timeline_;

    mutable std::mutex mutex_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    bool finalized_ = false;
    std::optional<SortformerModels> models_;
    SortformerMelStream melStream_;
    bool warnedDroppedAudio_ = false;
    std::int64_t diarizerChunkIndex_ = 0;
};

}  // namespace sonarith
