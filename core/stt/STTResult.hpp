#pragma once
// What every recognition takes and gives: the kind of job, the result and
// its timed words. Times are integer milliseconds from the start of the
// audio handed in; audio handed in as samples is 16 kHz mono 32-bit float.

#include "base/EnumTable.hpp"
#include "core/speechengine/SpeechEnginePreference.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// What a recognition job is for; the scheduler picks slot and priority from it.
enum class STTJobKind {
    // A push-to-talk dictation clip.
    dictation,
    // The final transcription of a finished meeting recording.
    meetingFinalize,
    // One chunk of a meeting transcribed while recording.
    meetingLiveChunk,
    // A media file, media link or podcast episode.
    fileTranscription,
};

// `caseName` gives the name written in messages ("meetingLiveChunk").
constexpr auto enumTable(STTJobKind) {
    using enum STTJobKind;
    return enumCaseNames<STTJobKind>({{dictation, "dictation"},
                                      {meetingFinalize, "meetingFinalize"},
                                      {meetingLiveChunk, "meetingLiveChunk"},
                                      {fileTranscription, "fileTranscription"}});
}

struct TimestampedWord {
    std::string word;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    double confidence = 0;
    bool operator==(const TimestampedWord&) const = default;
};

// The answer of every recognition.
struct STTResult {
    std::string text;
    // May be empty.
    std::vector<TimestampedWord> words;
    // Absent when the engine gives none.
    std::optional<std::string> language;
    SpeechEnginePreference engine = SpeechEnginePreference::parakeet;
    // The engine's model variant; absent when not applicable.
    std::optional<std::string> engineVariant;
};

}  // namespace tolvane
