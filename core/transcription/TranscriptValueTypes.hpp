#pragma once
// The timed content of a saved transcript: recognised words, speakers,
// diarization turns, displayed transcript lines with the words they cover,
// and how the text lines up with its timing.
//
// The JSON keys are the field names and are part of the stored database
// format (the list columns of `transcriptions`) and of the command line's
// output. An absent optional is left out when encoding; on decoding an
// optional may be missing or null, while a missing or mistyped required key
// fails the whole record with `TranscriptValueDecodingError`. UUIDs are
// written upper-case and read in either case. Times are whole milliseconds
// from the start of the recording.
//
// Equality compares every field; texts compare under Unicode canonical
// equivalence, `confidence` as a double (a NaN never equals anything).

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class TranscriptValueDecodingError final : public Error {
public:
    explicit TranscriptValueDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return "The transcript data could not be read: " + detail_; }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

// One recognised word of a saved transcript.
struct WordTimestamp {
    std::string word;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    double confidence = 0;
    // `id` of the SpeakerInfo who spoke the word.
    std::optional<std::string> speakerId{};

    bool operator==(const WordTimestamp& other) const;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static WordTimestamp fromJSON(const nlohmann::json& value);
};

// One speaker of a saved transcript.
struct SpeakerInfo {
    // In meetings, "system" stands for the computer's own audio as a whole.
    static constexpr std::string_view unattributedSystemLabel = "Unattributed";

    std::string id;
    std::string label;

    bool operator==(const SpeakerInfo& other) const;

    // "Speaker <n>" or "Others <n>" with n one or more numeric characters,
    // after trimming surrounding spaces and tabs (line breaks are kept, so
    // they make the label non-automatic). Case-sensitive.
    [[nodiscard]] bool carriesAutomaticLabel() const;

    // Without the "system" entry when individual speakers of the computer's
    // audio exist ("system:..." ids) or it is the "Unattributed" collector;
    // otherwise unchanged.
    [[nodiscard]] static std::vector<SpeakerInfo> participants(const std::vector<SpeakerInfo>& speakers);

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static SpeakerInfo fromJSON(const nlohmann::json& value);
};

// One speaker turn found by diarization.
struct DiarizationSegmentRecord {
    std::string speakerId;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;

    bool operator==(const DiarizationSegmentRecord& other) const;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static DiarizationSegmentRecord fromJSON(const nlohmann::json& value);
};

// Half-open word indices [startIndex, endIndexExclusive) of a transcript line
// into `Transcription::wordTimestamps`. Not checked here: a range is valid for
// n words when 0 <= startIndex < endIndexExclusive <= n.
struct TranscriptSegmentWordRange {
    std::int64_t startIndex = 0;
    std::int64_t endIndexExclusive = 0;

    bool operator==(const TranscriptSegmentWordRange&) const = default;

    [[nodiscard]] bool isValid(std::size_t wordCount) const {
        return startIndex >= 0 && startIndex < endIndexExclusive &&
               static_cast<std::uint64_t>(endIndexExclusive) <= wordCount;
    }

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static TranscriptSegmentWordRange fromJSON(const nlohmann::json& value);
};

// One displayed transcript line.
struct TranscriptSegmentRecord {
    UUID id;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::optional<std::string> speakerId{};
    std::string speakerLabel;
    std::string text;
    TranscriptSegmentWordRange wordRange;
    std::optional<bool> isTextEdited{};
    std::optional<std::vector<UUID>> anchorTranscriptSegmentIDs{};

    bool operator==(const TranscriptSegmentRecord& other) const;

    // The lines with `speakerLabel` refreshed from the speakers (by id; the
    // later of two speakers with one id wins). Absent or empty lines or
    // speakers: the lines unchanged.
    [[nodiscard]] static std::optional<std::vector<TranscriptSegmentRecord>> updatingSpeakerLabels(
        const std::optional<std::vector<TranscriptSegmentRecord>>& segments,
        const std::optional<std::vector<SpeakerInfo>>& speakers);

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static TranscriptSegmentRecord fromJSON(const nlohmann::json& value);
};

// How a transcript's text lines up with its timing.
enum class TranscriptTextAlignment { automatic, segment, untimed };
constexpr auto enumTable(TranscriptTextAlignment) {
    using enum TranscriptTextAlignment;
    return enumRawValues<TranscriptTextAlignment>({
        {automatic, "automatic"},
        {segment, "segment"},
        {untimed, "untimed"},
    });
}

// JSON arrays of the records above; a non-array or a bad element throws
// TranscriptValueDecodingError.
[[nodiscard]] nlohmann::json wordTimestampsToJSON(const std::vector<WordTimestamp>& words);
[[nodiscard]] std::vector<WordTimestamp> wordTimestampsFromJSON(const nlohmann::json& value);
[[nodiscard]] nlohmann::json speakersToJSON(const std::vector<SpeakerInfo>& speakers);
[[nodiscard]] std::vector<SpeakerInfo> speakersFromJSON(const nlohmann::json& value);
[[nodiscard]] nlohmann::json diarizationSegmentsToJSON(const std::vector<DiarizationSegmentRecord>& segments);
[[nodiscard]] std::vector<DiarizationSegmentRecord> diarizationSegmentsFromJSON(const nlohmann::json& value);
[[nodiscard]] nlohmann::json transcriptSegmentsToJSON(const std::vector<TranscriptSegmentRecord>& segments);
[[nodiscard]] std::vector<TranscriptSegmentRecord> transcriptSegmentsFromJSON(const nlohmann::json& value);

}  // namespace tolvane

template <>
struct std::hash<tolvane::TranscriptSegmentWordRange> {
    std::size_t operator()(const tolvane::TranscriptSegmentWordRange& range) const noexcept {
        const auto a = std::hash<std::int64_t>{}(range.startIndex);
        const auto b = std::hash<std::int64_t>{}(range.endIndexExclusive);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
