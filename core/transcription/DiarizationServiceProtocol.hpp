#pragma once
// The speaker-detection seam of the transcription service. The service
// declares what it needs; the speaker areas above it supply the services and
// the command installs them. Without a service no speakers are detected.

#include "core/transcription/SpeakerCountSelection.hpp"
#include "core/transcription/TranscriptValueTypes.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane {

struct SpeakerSegment {
    std::string speakerId;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    bool operator==(const SpeakerSegment&) const = default;
};

// The speaker turns of one audio file; speaker ids are unique within it.
struct TolvaneDiarizationResult {
    std::vector<SpeakerSegment> segments;
    std::int64_t speakerCount = 0;
    std::vector<SpeakerInfo> speakers;
    bool operator==(const TolvaneDiarizationResult&) const = default;
};

class DiarizationServiceProtocol {
public:
    virtual ~DiarizationServiceProtocol() = default;
    // The speaker turns of a speech-ready audio file, honouring the
    // constraint when one is given. Throws the diarizer's error, or
    // CancellationError on a stop request.
    virtual TolvaneDiarizationResult diarize(const std::filesystem::path& audioURL,
                                             const std::optional<SpeakerDiarizationConstraint>& speakerConstraint,
                                             std::stop_token stop) = 0;
    TolvaneDiarizationResult diarize(const std::filesystem::path& audioURL, std::stop_token stop) {
        return diarize(audioURL, std::nullopt, std::move(stop));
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
