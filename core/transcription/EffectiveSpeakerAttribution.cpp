#include "core/transcription/EffectiveSpeakerAttribution.hpp"

#include "base/JSONFieldReader.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

nlohmann::json SpeakerEditableSegmentID::toJSON() const {
    return nlohmann::json{{"transcriptionId", transcriptionId.uuidString()},
                          {"transcriptFingerprint", transcriptFingerprint.rawValue},
                          {"wordRange", wordRange.toJSON()}};
}

SpeakerEditableSegmentID SpeakerEditableSegmentID::fromJSON(const nlohmann::json& value) {
    const detail::JSONFieldReader<TranscriptValueDecodingError> r(value, "SpeakerEditableSegmentID");
    return SpeakerEditableSegmentID{
        .transcriptionId = r.uuid("transcriptionId"),
        .transcriptFingerprint = TranscriptFingerprint{r.text("transcriptFingerprint")},
        .wordRange = TranscriptSegmentWordRange::fromJSON(r.required("wordRange")),
    };
}

}  // namespace tolvane
