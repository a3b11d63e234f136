#include "speech/diarization/common/DiarizerSegment.hpp"

#include "speech/diarization/common/DiarizerTimelineConfig.hpp"

#include <algorithm>

namespace sonarith {

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    return DiarizerSegment(speakerIndex, framesForSeconds(startTime, frameDurationSeconds),
                           framesForSeconds(endTime, frameDurationSeconds), finalized, frameDurationSeconds, activity);
}

std::string DiarizerSegment::speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    const auto ownLength = static_cast<float>(length());
    const auto otherLength = static_cast<float>(other.length());
    const float total = ownLength + otherLength;
    activity = total > 0 ? (activity * ownLength + other.activity * otherLength) / total : 0.0f;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

void DiarizerSegment::extendEnd(std::int64_t frame) { endFrame = std::max(endFrame, frame); }
void DiarizerSegment::extendStart(std::int64_t frame) { startFrame = std::min(startFrame, frame); }

}  // namespace sonarith
