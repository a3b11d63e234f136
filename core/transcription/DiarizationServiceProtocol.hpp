#pragma once
// How the core asks for speaker diarization and what it gets back: the
// turns of each speaker, their speaking times and one voice embedding per
// speaker, from a service made for an optional speaker-count constraint. The
// transcription service declares what it needs; the diarization layer above
// it supplies the services and the command installs them. Without a service
// no speakers are detected.

#include "core/speakers/SpeakerEmbedding.hpp"
#include "core/transcription/SpeakerCountSelection.hpp"
#include "core/transcription/TranscriptValueTypes.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct SpeakerSegment {
    std::string speakerId;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    bool operator==(const SpeakerSegment&) const = default;
};

// The speaker turns of one audio file, in ascending order of start; speaker
// ids are unique within it. `speakers` lists one entry per speaker in
// speaker-number order; a speaker without a usable embedding has no entry in
// `speakerEmbeddings`. The empty result (no speech) has nothing at all.
struct TolvaneDiarizationResult {
    std::vector<SpeakerSegment> segments;
    std::int64_t speakerCount = 0;
    std::vector<SpeakerInfo> speakers;
    std::map<std::string, SpeakerEmbedding> speakerEmbeddings;
    std::map<std::string, std::int64_t> speechMsBySpeaker;

    bool operator==(const TolvaneDiarizationResult&) const = default;

    // The speaker's speaking time in seconds; 0 for an unknown id.
    [[nodiscard]] double speechSeconds(std::string_view speakerId) const {
        const auto found = speechMsBySpeaker.find(std::string(speakerId));
        return found == speechMsBySpeaker.end() ? 0.0 : double(found->second) / 1000.0;
    }
};

class DiarizationServiceProtocol {
public:
    using ProgressCallback = std::function<void(const std::string& status)>;

    virtual ~DiarizationServiceProtocol() = default;
    // The speaker turns of a speech-ready audio file, honouring the
    // constraint when one is given (a service built with a constraint applies
    // its own instead). Throws the diarizer's error, or CancellationError on a
    // stop request.
    virtual TolvaneDiarizationResult diarize(const std::filesystem::path& audioURL,
                                             const std::optional<SpeakerDiarizationConstraint>& speakerConstraint,
                                             std::stop_token stop) = 0;
    TolvaneDiarizationResult diarize(const std::filesystem::path& audioURL, std::stop_token stop) {
        return diarize(audioURL, std::nullopt, std::move(stop));
    }
    // Downloads and loads what `diarize` needs; `onProgress` (any thread)
    // receives one status text at a time.
    virtual void prepareModels(const ProgressCallback& onProgress, std::stop_token stop) = 0;
    void prepareModels(std::stop_token stop = {}) { prepareModels(ProgressCallback{}, std::move(stop)); }
    // Whether the models are loaded.
    [[nodiscard]] virtual bool isReady() = 0;
    // Whether the models are on disk, so preparing needs no download.
    [[nodiscard]] virtual bool hasCachedModels() { return false; }
    // The constraint the service was built with, if any.
    [[nodiscard]] virtual std::optional<SpeakerDiarizationConstraint> explicitSpeakerConstraint() {
        return std::nullopt;
    }
};

// Makes a speaker-detection service for a per-run constraint (none: the
// automatic-count service). An empty closure makes none.
struct DiarizationServiceFactory {
    std::function<std::shared_ptr<DiarizationServiceProtocol>(const std::optional<SpeakerDiarizationConstraint>&)>
        makeService;

    [[nodiscard]] std::shared_ptr<DiarizationServiceProtocol> make(
        const std::optional<SpeakerDiarizationConstraint>& constraint) const {
        return makeService ? makeService(constraint) : nullptr;
    }
};

// Gives each timed word the speaker of the detected turns it belongs to.
class SpeakerMerging {
public:
    virtual ~SpeakerMerging() = default;
    // Never throws.
    [[nodiscard]] virtual std::vector<WordTimestamp> mergeWordTimestampsWithSpeakers(
        const std::vector<WordTimestamp>& words, const std::vector<SpeakerSegment>& segments) const = 0;
};

}  // namespace tolvane
