#pragma once
// The interface of the package's streaming end-to-end diarizers: audio in,
// speaker-activity frames into a `DiarizerTimeline` out. A live stream is
// `addAudio` + `process` repeated and `finalizeSession` at its end; a whole
// recording is one `processComplete`. `enrollSpeaker` binds a name to the
// speaker slot that a voice sample activates, mid-stream.
//
// Implementations assume one caller at a time.

#include "speech/diarization/common/DiarizerSpeaker.hpp"
#include "speech/diarization/common/DiarizerTimeline.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace sonarith {

class Diarizer {
public:
    // (samples processed so far in this step, samples expected in this step,
    // chunks done), called once per chunk; samples at the model's rate.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

    virtual ~Diarizer() = default;

    [[nodiscard]] virtual bool isAvailable() const = 0;
    // Finalized frames in the timeline.
    [[nodiscard]] virtual std::int64_t numFramesProcessed() const = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> targetSampleRate() const = 0;
    [[nodiscard]] virtual std::optional<double> modelFrameHz() const = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> numSpeakers() const = 0;
    [[nodiscard]] virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Samples at `sourceSampleRate` (none: already at the model's rate).
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
    // Runs every complete chunk; nothing when no chunk was ready.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) = 0;
    // A whole recording from a fresh stream; returns the timeline. With no
    // `keepingEnrolledSpeakers`, speakers stay exactly when the timeline has
    // no segments yet (freshly enrolled ones, not those of an earlier run).
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback) = 0;
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback) = 0;
    virtual void reset() = 0;
    virtual void cleanup() = 0;
    // The enrolled speaker, or null when the sample activated no usable slot
    // (everything is then as before the call).
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> name,
                                                           bool overwritingAssignedSpeakerName) = 0;
    // Ends the stream; nothing when it has already ended.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace sonarith
