#pragma once
// One saved transcription of a media file, a media link, a podcast episode or
// a meeting recording: one row of table "transcriptions".
//
// Column names and JSON keys are the field names. Stored forms: UUIDs as 16
// bytes (hyphenated text read too), dates as UTC text, Booleans 0/1, the two
// enumerations as their raw text, lists and nested records as compact
// sorted-key JSON text (dates inside as milliseconds since 1970), an absent
// optional as NULL. The keyed JSON form leaves absent optionals out.
//
// Decoding (row or JSON object) is lenient where old or damaged data is
// known to exist:
//   - `isFavorite`, `recoveredFromCrash`, `isTranscriptEdited`: missing or
//     null reads as false;
//   - `sourceType`: missing or null reads as `youtube` when `sourceURL` is
//     present, else `file` (an unknown value still fails);
//   - `speakers`: a list of SpeakerInfo, else a legacy list of plain labels
//     (ids S1, S2, ...), else absent with one error line in the log
//     ("Transcription.decode");
//   - `meetingStartContext`, `meetingCaptureReport`, `calendarEventSnapshot`:
//     a value that does not decode is dropped silently.
// Every other field is strict: a missing required key, an unknown status or a
// damaged list fails the whole decoding and no record is produced.
//
// The calendar snapshot is the typed record of the calendar area (dates in
// the holding form: milliseconds since 1970 in the column, the encoder's form
// in the keyed JSON), and the start context the typed record of the meetings
// area. The other nested records whose types belong to the meeting areas
// (capture report, split provenance) are kept as their JSON object text and
// survive a round trip unchanged.

#include "base/EnumTable.hpp"
#include "base/Date.hpp"
#include "base/Error.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"
#include "core/calendar/MeetingCalendarSnapshot.hpp"
#include "core/meetings/MeetingStartContext.hpp"
#include "core/records/ChatMessage.hpp"
#include "core/database/DatabaseValue.hpp"
#include "core/records/TranscriptionSourceType.hpp"
#include "core/transcription/TranscriptValueTypes.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

class Database;
class Row;

class TranscriptionDecodingError final : public Error {
public:
    explicit TranscriptionDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return "The transcription could not be read: " + detail_; }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

// A nested record owned by another area, held as the JSON text of one object
// (as stored in its column). `value()` parses it.
struct NestedRecordJSON {
    std::string text;

    bool operator==(const NestedRecordJSON&) const = default;

    // The parsed object.
    [[nodiscard]] nlohmann::json value() const;
    // The compact sorted-key text of `object`; none unless it is an object.
    [[nodiscard]] static std::optional<NestedRecordJSON> fromValue(const nlohmann::json& object);
    // `text` when it holds a JSON object; none otherwise.
    [[nodiscard]] static std::optional<NestedRecordJSON> fromText(std::string text);
};

struct Transcription {
    enum class TranscriptionStatus { processing, completed, error, cancelled };
    friend constexpr auto enumTable(TranscriptionStatus) {
        using enum TranscriptionStatus;
        return enumRawValues<TranscriptionStatus>({
            {processing, "processing"},
            {completed, "completed"},
            {error, "error"},
            {cancelled, "cancelled"},
        });
    }

    using SourceType = TranscriptionSourceType;

    // One case per column, in the table's declaration order; the raw value is
    // the column name (`rawValue(Columns)`).
    enum class Columns {
        id, createdAt, audioRetentionStartedAt, fileName, filePath, audioTrackOrdinal, meetingArtifactFolderPath,
        fileSizeBytes, durationMs, rawTranscript, cleanTranscript, wordTimestamps, language, speakerCount, speakers,
        diarizationSegments, transcriptSegments, chatMessages, status, errorMessage, exportPath, sourceURL,
        thumbnailURL, channelName, videoDescription, isFavorite, sourceType, meetingTypeId, recoveredFromCrash,
        isTranscriptEdited, userNotes, meetingStartContext, meetingCaptureReport, engine, engineVariant,
        titleOverride, derivedTitle, derivedSnippet, updatedAt, calendarEventSnapshot, splitProvenance,
    };
    friend constexpr auto enumTable(Columns) {
        using enum Columns;
        return enumRawValues<Columns>({
            {id, "id"},
            {createdAt, "createdAt"},
            {audioRetentionStartedAt, "audioRetentionStartedAt"},
            {fileName, "fileName"},
            {filePath, "filePath"},
            {audioTrackOrdinal, "audioTrackOrdinal"},
            {meetingArtifactFolderPath, "meetingArtifactFolderPath"},
            {fileSizeBytes, "fileSizeBytes"},
            {durationMs, "durationMs"},
            {rawTranscript, "rawTranscript"},
            {cleanTranscript, "cleanTranscript"},
            {wordTimestamps, "wordTimestamps"},
            {language, "language"},
            {speakerCount, "speakerCount"},
            {speakers, "speakers"},
            {diarizationSegments, "diarizationSegments"},
            {transcriptSegments, "transcriptSegments"},
            {chatMessages, "chatMessages"},
            {status, "status"},
            {errorMessage, "errorMessage"},
            {exportPath, "exportPath"},
            {sourceURL, "sourceURL"},
            {thumbnailURL, "thumbnailURL"},
            {channelName, "channelName"},
            {videoDescription, "videoDescription"},
            {isFavorite, "isFavorite"},
            {sourceType, "sourceType"},
            {meetingTypeId, "meetingTypeId"},
            {recoveredFromCrash, "recoveredFromCrash"},
            {isTranscriptEdited, "isTranscriptEdited"},
            {userNotes, "userNotes"},
            {meetingStartContext, "meetingStartContext"},
            {meetingCaptureReport, "meetingCaptureReport"},
            {engine, "engine"},
            {engineVariant, "engineVariant"},
            {titleOverride, "titleOverride"},
            {derivedTitle, "derivedTitle"},
            {derivedSnippet, "derivedSnippet"},
            {updatedAt, "updatedAt"},
            {calendarEventSnapshot, "calendarEventSnapshot"},
            {splitProvenance, "splitProvenance"},
        });
    }

    static constexpr std::string_view databaseTableName = "transcriptions";

    UUID id;
    Date createdAt;
    std::optional<Date> audioRetentionStartedAt;
    std::string fileName;
    std::optional<std::string> filePath;
    std::optional<std::int64_t> audioTrackOrdinal;
    std::optional<std::string> meetingArtifactFolderPath;
    std::optional<std::int64_t> fileSizeBytes;
    std::optional<std::int64_t> durationMs;
    std::optional<std::string> rawTranscript;
    std::optional<std::string> cleanTranscript;
    std::optional<std::vector<WordTimestamp>> wordTimestamps;
    std::optional<std::string> language;
    std::optional<std::int64_t> speakerCount;
    std::optional<std::vector<SpeakerInfo>> speakers;
    std::optional<std::vector<DiarizationSegmentRecord>> diarizationSegments;
    std::optional<std::vector<TranscriptSegmentRecord>> transcriptSegments;
    std::optional<std::vector<ChatMessage>> chatMessages;
    TranscriptionStatus status = TranscriptionStatus::processing;
    std::optional<std::string> errorMessage;
    std::optional<std::string> exportPath;
    std::optional<std::string> sourceURL;
    std::optional<std::string> thumbnailURL;
    std::optional<std::string> channelName;
    std::optional<std::string> videoDescription;
    bool isFavorite = false;
    SourceType sourceType = SourceType::file;
    std::optional<UUID> meetingTypeId;
    bool recoveredFromCrash = false;
    bool isTranscriptEdited = false;
    std::optional<std::string> userNotes;
    std::optional<MeetingStartContext> meetingStartContext;
    std::optional<NestedRecordJSON> meetingCaptureReport;
    std::optional<std::string> engine;
    std::optional<std::string> engineVariant;
    std::optional<MeetingCalendarSnapshot> calendarEventSnapshot;
    // Set through `normalizedTitleOverride(from:)`; the encodings write the
    // normalised value whatever this member holds.
    std::optional<std::string> titleOverride;
    std::optional<std::string> derivedTitle;
    std::optional<std::string> derivedSnippet;
    std::optional<NestedRecordJSON> splitProvenance;
    Date updatedAt;

    // Trimmed of white space and line breaks; none when nothing is left.
    [[nodiscard]] static std::optional<std::string> normalizedTitleOverride(const std::optional<std::string>& title);
    [[nodiscard]] std::optional<std::string> normalizedTitleOverride() const {
        return normalizedTitleOverride(titleOverride);
    }
    void setTitleOverride(const std::optional<std::string>& title) { titleOverride = normalizedTitleOverride(title); }

    // Meetings: the trimmed file name (untrimmed when blank). Others: the
    // title override, then for media links and podcasts the trimmed derived
    // title, else the file name.
    [[nodiscard]] std::string effectiveDisplayTitle() const;
    [[nodiscard]] bool hasWordTimestamps() const;
    [[nodiscard]] bool hasSpeakerLabeledWords() const;
    [[nodiscard]] TranscriptTextAlignment transcriptTextAlignment() const;

    // ---- row form
    // Throws RowDecodingError or TranscriptionDecodingError.
    [[nodiscard]] static Transcription fromRow(const Row& row);
    // Every column with its stored value (NULL for absent optionals), in
    // `allCases<Columns>` order. Throws JSONEncodingError for a non-finite number.
    [[nodiscard]] std::vector<std::pair<Columns, DatabaseValue>> databaseValues() const;
    // A plain INSERT of the columns the table has; fails (SQLITE_CONSTRAINT)
    // when the id exists.
    void insert(Database& db) const;
    // A plain UPDATE of the columns the table has, by id; false when no row
    // has the id (nothing written).
    [[nodiscard]] bool update(Database& db) const;

    // ---- keyed JSON form
    // Dates through `encoder.dateValue`.
    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
    // Throws TranscriptionDecodingError.
    [[nodiscard]] static Transcription fromJSON(const nlohmann::json& value, JSONDateForm dateForm);
};

}  // namespace tolvane
