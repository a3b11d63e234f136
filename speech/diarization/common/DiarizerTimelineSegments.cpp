// The hysteresis segment builder of the speaker timeline. Runs with the
// timeline's lock held.
//
// Per slot, the state after the last finalized frame lives in the slot's
// scratch: either silent or inside an open run (`speaking`, with the run's
// padded start and activity in the unmerged fields), and possibly a closed
// pending segment (`hasSegment`) that is held back while a later run could
// still merge with it. Finalized blocks write the scratch back; tentative
// blocks work on a copy, so they can be recomputed for every chunk.

#include "speech/diarization/common/DiarizerTimeline.hpp"

namespace sonarith {

void DiarizerTimeline::updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                                      std::vector<DiarizerSegment>& finalizedOut,
                                      std::vector<DiarizerSegment>& tentativeOut) {
    if (predictions.empty() && !addTrailingTentative) return;

    const std::int64_t n = config_.numSpeakers;
    const auto frameCount = static_cast<std::int64_t>(predictions.size()) / n;
    const std::int64_t first = cursor_;
    const std::int64_t blockEnd = first + frameCount;
    const std::int64_t onsetPad = config_.onsetPadFrames;
    const std::int64_t offsetPad = config_.offsetPadFrames;
    const std::int64_t minimumSpan = onsetPad + offsetPad + config_.minFramesOn;
    const std::int64_t finalizationLimit = blockEnd - config_.minFramesOff - onsetPad - offsetPad;
    std::vector<DiarizerSegment>& out = isFinalized ? finalizedOut : tentativeOut;

    for (std::int64_t slot = 0; slot < n; ++slot) {
        SegmentScratch s = scratches_[static_cast<std::size_t>(slot)];

        const auto emit = [&](std::int64_t start, std::int64_t end, float activitySum, std::int64_t activeFrames) {
            const float activity = activeFrames >= 1 ? activitySum / static_cast<float>(activeFrames) : 0.0f;
            DiarizerSegment segment(slot, start, end, isFinalized, config_.frameDurationSeconds, activity);
            if (config_.storeSegments) {
                auto& speaker = speakers_[slot];
                if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(tolvane::UUID(), slot, std::nullopt);
                speaker->append(segment);
            }
            out.push_back(std::move(segment));
        };

        for (std::int64_t offset = 0; offset < frameCount; ++offset) {
            const float p = predictions[static_cast<std::size_t>(offset * n + slot)];
            const std::int64_t frame = first + offset;
            if (s.speaking) {
                if (p >= config_.offsetThreshold) {
                    s.unmergedActiveFrameCount += 1;
                    s.unmergedActivitySum += evaluateActivity(config_.activityType, p);
                    continue;
                }
                // The run ends here (NaN included).
                s.speaking = false;
                const std::int64_t end = frame + offsetPad;
                if (end >= s.unmergedStartFrame + minimumSpan) {
                    s.endFrame = end;
                    s.activitySum += s.unmergedActivitySum;
                    s.activeFrameCount += s.unmergedActiveFrameCount;
                    s.hasSegment = true;
                } else {
                    // Too short: a reopened pending segment is held again; a fresh start leaves nothing.
                    s.hasSegment = s.endFrame >= s.startFrame + minimumSpan;
                }
            } else if (p > config_.onsetThreshold) {
                s.speaking = true;
                s.unmergedStartFrame = frame - onsetPad;
                s.unmergedActivitySum = evaluateActivity(config_.activityType, p);
                s.unmergedActiveFrameCount = 1;
                if (s.hasSegment) {
                    if (s.endFrame + config_.minFramesOff >= s.unmergedStartFrame) {
                        s.hasSegment = false;  // reopened: an accepted run extends it
                    } else {
                        emit(s.startFrame, s.endFrame, s.activitySum, s.activeFrameCount);
                        s.startFrame = s.unmergedStartFrame;
                        s.activitySum = 0;
                        s.activeFrameCount = 0;
                        s.hasSegment = false;
                    }
                } else {
                    s.startFrame = s.unmergedStartFrame;
                }
            }
        }

        if (isFinalized) {
            // A pending segment at or after the limit stays held: a run in the next frames could still merge.
            if (s.hasSegment && s.endFrame < finalizationLimit) {
                emit(s.startFrame, s.endFrame, s.activitySum, s.activeFrameCount);
                s.hasSegment = false;
                s.activitySum = 0;
                s.activeFrameCount = 0;
            }
            scratches_[static_cast<std::size_t>(slot)] = s;
            continue;
        }

        if (s.hasSegment) emit(s.startFrame, s.endFrame, s.activitySum, s.activeFrameCount);
        if (addTrailingTentative && s.speaking) {
            const std::int64_t end = blockEnd + offsetPad;
            if (end < s.startFrame + minimumSpan) continue;
            if (end >= s.unmergedStartFrame + minimumSpan) {
                emit(s.startFrame, end, s.activitySum + s.unmergedActivitySum,
                     s.activeFrameCount + s.unmergedActiveFrameCount);
            } else {
                emit(s.startFrame, s.endFrame, s.activitySum, s.activeFrameCount);
            }
        }
    }
}

}  // namespace sonarith
