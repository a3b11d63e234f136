#pragma once
// Diarization error rate of a hypothesis against a reference on a uniform
// frame grid: missed speech, false alarm and speaker confusion, after an
// optimal one-to-one mapping of hypothesis to reference labels by common
// speaking time, optionally ignoring a collar around each reference boundary.
// Segments with start >= end are skipped.

#include <map>
#include <string>
#include <vector>

namespace sonarith {

struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;  // seconds
    double end = 0;    // seconds
    bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
    double der = 0;         // (confusion + falseAlarm + miss) / totalRefSpeech; 0 without reference speech
    double confusion = 0;   // seconds
    double falseAlarm = 0;  // seconds
    double miss = 0;        // seconds
    double totalRefSpeech = 0;
    std::map<std::string, std::string> mapping;  // hypothesis label -> reference label
    bool operator==(const DERResult&) const = default;
};

struct DiarizationDER {
    // `frameStep` (seconds) must be greater than 0 and `collar` (total width,
    // seconds; 0 disables it) at least 0; otherwise, NaN included, throws
    // DiarizerError.processingFailed before computing anything.
    [[nodiscard]] static DERResult compute(const std::vector<DERSpeakerSegment>& ref,
                                           const std::vector<DERSpeakerSegment>& hyp, double frameStep,
                                           double collar);
    // The frames that are scored: all but those within collar / 2 of a reference boundary.
    [[nodiscard]] static std::vector<bool> collarMask(const std::vector<DERSpeakerSegment>& ref, std::size_t numFrames,
                                                      double frameStep, double collar);
};

}  // namespace sonarith
