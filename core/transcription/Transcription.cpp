#include "core/transcription/Transcription.hpp"

#include "core/database/Database.hpp"
#include "core/database/DatabaseJSON.hpp"
#include "core/database/Row.hpp"
#include "base/JSONFieldReader.hpp"
#include "platform/log/Logger.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <unordered_set>

namespace tolvane {

namespace {

using Status = Transcription::TranscriptionStatus;
using Columns = Transcription::Columns;

const platform::Logger& decodeLogger() {
    static const platform::Logger logger("com.tolvane.core", "Transcription.decode");
    return logger;
}

// ---------------------------------------------------------------- keyed sources

// Reads the keys of a fetched row. List and nested-record columns hold JSON text.
class RowSource {
public:
    explicit RowSource(const Row& row) : row_(row) {}

    [[nodiscard]] bool isPresent(const char* key) const { return !row_.valueIfPresent(key).isNull(); }
    [[nodiscard]] UUID uuid(const char* key) const { return row_.uuid(key); }
    [[nodiscard]] Date date(const char* key) const { return row_.date(key); }
    [[nodiscard]] std::string text(const char* key) const { return row_.text(key); }
    [[nodiscard]] std::int64_t integer(const char* key) const { return row_.integer(key); }
    [[nodiscard]] bool boolean(const char* key) const { return row_.boolean(key); }
    // The parsed JSON of a list or nested-record column; none when the text is not JSON.
    [[nodiscard]] std::optional<nlohmann::json> json(const char* key) const {
        const auto text = row_.valueIfPresent(key).asText();
        if (!text) return std::nullopt;
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    }
    // The nested record exactly as stored, when it holds a JSON object.
    [[nodiscard]] std::optional<NestedRecordJSON> nested(const char* key) const {
        auto text = row_.valueIfPresent(key).asText();
        if (!text) return std::nullopt;
        return NestedRecordJSON::fromText(std::move(*text));
    }
    // The calendar snapshot of a column (dates in milliseconds); none when it does not decode.
    [[nodiscard]] std::optional<MeetingCalendarSnapshot> calendarSnapshot(const char* key) const {
        const auto value = json(key);
        if (!value) return std::nullopt;
        return MeetingCalendarSnapshot::decodeLeniently(*value, JSONDateForm::millisecondsSince1970);
    }
    // The start context of a column; none when it does not decode.
    [[nodiscard]] std::optional<MeetingStartContext> startContext(const char* key) const {
        const auto value = json(key);
        if (!value) return std::nullopt;
        return MeetingStartContext::decodeLeniently(*value);
    }

private:
    const Row& row_;
};

// Reads the keys of a JSON object (the keyed JSON form).
class JSONSource {
public:
    JSONSource(const nlohmann::json& object, JSONDateForm dateForm) : reader_(object, "Transcription"), dateForm_(dateForm) {}

    [[nodiscard]] bool isPresent(const char* key) const { return reader_.present(key) != nullptr; }
    [[nodiscard]] UUID uuid(const char* key) const { return reader_.uuid(key); }
    [[nodiscard]] std::string text(const char* key) const { return reader_.text(key); }
    [[nodiscard]] std::int64_t integer(const char* key) const { return reader_.integer(key); }
    [[nodiscard]] bool boolean(const char* key) const { return reader_.boolean(key); }
    [[nodiscard]] Date date(const char* key) const {
        const auto& field = reader_.required(key);
        std::optional<Date> parsed;
        if (dateForm_ == JSONDateForm::iso8601 && field.is_string()) {
            parsed = Date::fromISO8601(field.get_ref<const std::string&>());
        } else if (dateForm_ == JSONDateForm::millisecondsSince1970 && field.is_number()) {
            const double ms = field.get<double>();
            if (std::isfinite(ms) && std::fabs(ms) < 9.0e15) {
                parsed = Date::fromMillisecondsSince1970(static_cast<std::int64_t>(std::llround(ms)));
            }
        } else if (dateForm_ == JSONDateForm::secondsSinceReferenceDate && field.is_number()) {
            const double seconds = field.get<double>();
            if (std::isfinite(seconds) && std::fabs(seconds) < 9.0e12) parsed = Date::fromSecondsSinceReferenceDate(seconds);
        }
        if (!parsed) throw TranscriptionDecodingError(std::string("\"") + key + "\" is not a date");
        return *parsed;
    }
    [[nodiscard]] std::optional<nlohmann::json> json(const char* key) const {
        if (const auto* value = reader_.present(key)) return *value;
        return std::nullopt;
    }
    [[nodiscard]] std::optional<NestedRecordJSON> nested(const char* key) const {
        if (const auto* value = reader_.present(key)) return NestedRecordJSON::fromValue(*value);
        return std::nullopt;
    }
    [[nodiscard]] std::optional<MeetingCalendarSnapshot> calendarSnapshot(const char* key) const {
        if (const auto* value = reader_.present(key)) return MeetingCalendarSnapshot::decodeLeniently(*value, dateForm_);
        return std::nullopt;
    }
    [[nodiscard]] std::optional<MeetingStartContext> startContext(const char* key) const {
        if (const auto* value = reader_.present(key)) return MeetingStartContext::decodeLeniently(*value);
        return std::nullopt;
    }

private:
    detail::JSONFieldReader<TranscriptionDecodingError> reader_;
    JSONDateForm dateForm_;
};

template <typename Source>
std::optional<std::string> optionalText(const Source& source, const char* key) {
    if (!source.isPresent(key)) return std::nullopt;
    return source.text(key);
}

template <typename Source>
std::optional<std::int64_t> optionalInteger(const Source& source, const char* key) {
    if (!source.isPresent(key)) return std::nullopt;
    return source.integer(key);
}

template <typename Source>
bool flag(const Source& source, const char* key) {
    return source.isPresent(key) && source.boolean(key);
}

// A strictly read list column: absent when missing or null, an error when damaged.
template <typename T, typename Source, typename Decode>
std::optional<std::vector<T>> strictList(const Source& source, const char* key, Decode decode) {
    if (!source.isPresent(key)) return std::nullopt;
    const auto value = source.json(key);
    if (!value) throw TranscriptionDecodingError(std::string("\"") + key + "\" is not valid JSON");
    try {
        return decode(*value);
    } catch (const TranscriptValueDecodingError& error) {
        throw TranscriptionDecodingError(std::string("\"") + key + "\": " + error.detail());
    } catch (const ChatMessageDecodingError& error) {
        throw TranscriptionDecodingError(std::string("\"") + key + "\": " + error.description());
    }
}

template <typename Source>
std::optional<std::vector<SpeakerInfo>> lenientSpeakers(const Source& source, const UUID& id) {
    if (!source.isPresent("speakers")) return std::nullopt;
    if (const std::optional<nlohmann::json> value = source.json("speakers")) {
        try {
            return speakersFromJSON(*value);
        } catch (const TranscriptValueDecodingError&) {
        }
        if (value->is_array()) {
            bool allTexts = true;
            for (const auto& element : *value) allTexts = allTexts && element.is_string();
            if (allTexts) {
                std::vector<SpeakerInfo> speakers;
                std::size_t index = 0;
                for (const auto& element : *value) {
                    ++index;
                    speakers.push_back({.id = "S" + std::to_string(index), .label = element.get<std::string>()});
                }
                return speakers;
            }
        }
    }
    decodeLogger().error("transcription_speakers_decode_failed", {{"id", id.uuidString()}});
    return std::nullopt;
}

template <typename Source>
Transcription decodeKeyed(const Source& source) {
    Transcription t;
    t.id = source.uuid("id");
    t.createdAt = source.date("createdAt");
    if (source.isPresent("audioRetentionStartedAt")) t.audioRetentionStartedAt = source.date("audioRetentionStartedAt");
    t.fileName = source.text("fileName");
    t.filePath = optionalText(source, "filePath");
    t.audioTrackOrdinal = optionalInteger(source, "audioTrackOrdinal");
    t.meetingArtifactFolderPath = optionalText(source, "meetingArtifactFolderPath");
    t.fileSizeBytes = optionalInteger(source, "fileSizeBytes");
    t.durationMs = optionalInteger(source, "durationMs");
    t.rawTranscript = optionalText(source, "rawTranscript");
    t.cleanTranscript = optionalText(source, "cleanTranscript");
    t.wordTimestamps = strictList<WordTimestamp>(source, "wordTimestamps", wordTimestampsFromJSON);
    t.language = optionalText(source, "language");
    t.speakerCount = optionalInteger(source, "speakerCount");
    t.speakers = lenientSpeakers(source, t.id);
    t.diarizationSegments =
        strictList<DiarizationSegmentRecord>(source, "diarizationSegments", diarizationSegmentsFromJSON);
    t.transcriptSegments = strictList<TranscriptSegmentRecord>(source, "transcriptSegments", transcriptSegmentsFromJSON);
    t.chatMessages = strictList<ChatMessage>(source, "chatMessages", [](const nlohmann::json& value) {
        if (!value.is_array()) throw ChatMessageDecodingError("not an array");
        std::vector<ChatMessage> messages;
        for (const auto& element : value) messages.push_back(ChatMessage::fromJSON(element));
        return messages;
    });
    const auto statusText = source.text("status");
    const auto status = fromRaw<Transcription::TranscriptionStatus>(statusText);
    if (!status) throw TranscriptionDecodingError("unknown status \"" + statusText + "\"");
    t.status = *status;
    t.errorMessage = optionalText(source, "errorMessage");
    t.exportPath = optionalText(source, "exportPath");
    t.sourceURL = optionalText(source, "sourceURL");
    t.thumbnailURL = optionalText(source, "thumbnailURL");
    t.channelName = optionalText(source, "channelName");
    t.videoDescription = optionalText(source, "videoDescription");
    t.isFavorite = flag(source, "isFavorite");
    if (source.isPresent("sourceType")) {
        const auto raw = source.text("sourceType");
        const auto type = fromRaw<TranscriptionSourceType>(raw);
        if (!type) throw TranscriptionDecodingError("unknown source type \"" + raw + "\"");
        t.sourceType = *type;
    } else {
        t.sourceType = t.sourceURL ? Transcription::SourceType::youtube : Transcription::SourceType::file;
    }
    if (source.isPresent("meetingTypeId")) t.meetingTypeId = source.uuid("meetingTypeId");
    t.recoveredFromCrash = flag(source, "recoveredFromCrash");
    t.isTranscriptEdited = flag(source, "isTranscriptEdited");
    t.userNotes = optionalText(source, "userNotes");
    t.meetingStartContext = source.startContext("meetingStartContext");
    t.meetingCaptureReport = source.nested("meetingCaptureReport");
    t.engine = optionalText(source, "engine");
    t.engineVariant = optionalText(source, "engineVariant");
    t.calendarEventSnapshot = source.calendarSnapshot("calendarEventSnapshot");
    t.titleOverride = Transcription::normalizedTitleOverride(optionalText(source, "titleOverride"));
    t.derivedTitle = optionalText(source, "derivedTitle");
    t.derivedSnippet = optionalText(source, "derivedSnippet");
    if (source.isPresent("splitProvenance")) {
        t.splitProvenance = source.nested("splitProvenance");
        if (!t.splitProvenance) throw TranscriptionDecodingError("\"splitProvenance\" is not a JSON object");
    }
    t.updatedAt = source.date("updatedAt");
    return t;
}

template <typename T>
nlohmann::json listJSON(const std::vector<T>& values) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& value : values) array.push_back(value.toJSON());
    return array;
}

}  // namespace

// ---------------------------------------------------------------- enumerations

// ---------------------------------------------------------------- NestedRecordJSON

nlohmann::json NestedRecordJSON::value() const {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json::object() : parsed;
}

std::optional<NestedRecordJSON> NestedRecordJSON::fromValue(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    try {
        return NestedRecordJSON{databaseJSONText(object)};
    } catch (const JSONEncodingError&) {
        return std::nullopt;
    }
}

std::optional<NestedRecordJSON> NestedRecordJSON::fromText(std::string text) {
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return NestedRecordJSON{std::move(text)};
}

// ---------------------------------------------------------------- derived members

std::optional<std::string> Transcription::normalizedTitleOverride(const std::optional<std::string>& title) {
    if (!title) return std::nullopt;
    auto trimmed = platform::trimmed(*title);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string Transcription::effectiveDisplayTitle() const {
    if (sourceType == SourceType::meeting) {
        auto trimmed = platform::trimmed(fileName);
        return trimmed.empty() ? fileName : trimmed;
    }
    if (auto title = normalizedTitleOverride()) return *title;
    if ((sourceType == SourceType::youtube || sourceType == SourceType::podcast) && derivedTitle) {
        auto trimmed = platform::trimmed(*derivedTitle);
        if (!trimmed.empty()) return trimmed;
    }
    return fileName;
}

bool Transcription::hasWordTimestamps() const { return wordTimestamps && !wordTimestamps->empty(); }

bool Transcription::hasSpeakerLabeledWords() const {
    if (!speakers || speakers->empty() || !wordTimestamps) return false;
    for (const auto& word : *wordTimestamps) {
        if (word.speakerId) return true;
    }
    return false;
}

TranscriptTextAlignment Transcription::transcriptTextAlignment() const {
    if (isTranscriptEdited || !hasWordTimestamps()) return TranscriptTextAlignment::untimed;
    if (!transcriptSegments) return TranscriptTextAlignment::automatic;
    for (const auto& segment : *transcriptSegments) {
        if (segment.isTextEdited.value_or(false)) return TranscriptTextAlignment::segment;
    }
    const std::size_t n = wordTimestamps->size();
    std::vector<bool> covered(n, false);
    for (const auto& segment : *transcriptSegments) {
        if (!segment.wordRange.isValid(n)) continue;
        for (auto i = segment.wordRange.startIndex; i < segment.wordRange.endIndexExclusive; ++i) {
            covered[static_cast<std::size_t>(i)] = true;
        }
    }
    for (const bool isCovered : covered) {
        if (!isCovered) return TranscriptTextAlignment::segment;
    }
    return TranscriptTextAlignment::automatic;
}

// ---------------------------------------------------------------- row form

Transcription Transcription::fromRow(const Row& row) { return decodeKeyed(RowSource(row)); }

std::vector<std::pair<Columns, DatabaseValue>> Transcription::databaseValues() const {
    const auto listText = [](const auto& list) -> DatabaseValue {
        if (!list) return DatabaseValue();
        return DatabaseValue(databaseJSONText(listJSON(*list)));
    };
    const auto nestedText = [](const std::optional<NestedRecordJSON>& nested) -> DatabaseValue {
        if (!nested) return DatabaseValue();
        return DatabaseValue(nested->text);
    };
    std::vector<std::pair<Columns, DatabaseValue>> values;
    values.reserve(allCases<Columns>.size());
    for (const auto column : allCases<Columns>) {
        DatabaseValue value;
        switch (column) {
            case Columns::id: value = id; break;
            case Columns::createdAt: value = createdAt; break;
            case Columns::audioRetentionStartedAt: value = audioRetentionStartedAt; break;
            case Columns::fileName: value = fileName; break;
            case Columns::filePath: value = filePath; break;
            case Columns::audioTrackOrdinal: value = audioTrackOrdinal; break;
            case Columns::meetingArtifactFolderPath: value = meetingArtifactFolderPath; break;
            case Columns::fileSizeBytes: value = fileSizeBytes; break;
            case Columns::durationMs: value = durationMs; break;
            case Columns::rawTranscript: value = rawTranscript; break;
            case Columns::cleanTranscript: value = cleanTranscript; break;
            case Columns::wordTimestamps: value = listText(wordTimestamps); break;
            case Columns::language: value = language; break;
            case Columns::speakerCount: value = speakerCount; break;
            case Columns::speakers: value = listText(speakers); break;
            case Columns::diarizationSegments: value = listText(diarizationSegments); break;
            case Columns::transcriptSegments: value = listText(transcriptSegments); break;
            case Columns::chatMessages: value = listText(chatMessages); break;
            case Columns::status: value = std::string(rawValue(status)); break;
            case Columns::errorMessage: value = errorMessage; break;
            case Columns::exportPath: value = exportPath; break;
            case Columns::sourceURL: value = sourceURL; break;
            case Columns::thumbnailURL: value = thumbnailURL; break;
            case Columns::channelName: value = channelName; break;
            case Columns::videoDescription: value = videoDescription; break;
            case Columns::isFavorite: value = isFavorite; break;
            case Columns::sourceType: value = std::string(rawValue(sourceType)); break;
            case Columns::meetingTypeId: value = meetingTypeId; break;
            case Columns::recoveredFromCrash: value = recoveredFromCrash; break;
            case Columns::isTranscriptEdited: value = isTranscriptEdited; break;
            case Columns::userNotes: value = userNotes; break;
            case Columns::meetingStartContext:
                if (meetingStartContext) value = DatabaseValue(databaseJSONText(meetingStartContext->toJSON()));
                break;
            case Columns::meetingCaptureReport: value = nestedText(meetingCaptureReport); break;
            case Columns::engine: value = engine; break;
            case Columns::engineVariant: value = engineVariant; break;
            case Columns::titleOverride: value = normalizedTitleOverride(); break;
            case Columns::derivedTitle: value = derivedTitle; break;
            case Columns::derivedSnippet: value = derivedSnippet; break;
            case Columns::updatedAt: value = updatedAt; break;
            case Columns::calendarEventSnapshot:
                if (calendarEventSnapshot) {
                    value = DatabaseValue(databaseJSONText(calendarEventSnapshot->toJSON(databaseJSONEncoder())));
                }
                break;
            case Columns::splitProvenance: value = nestedText(splitProvenance); break;
        }
        values.emplace_back(column, std::move(value));
    }
    return values;
}

namespace {

std::vector<std::pair<Columns, DatabaseValue>> valuesForTable(const Transcription& t, Database& db) {
    auto values = t.databaseValues();
    const auto names = db.columnNames(Transcription::databaseTableName);
    const std::unordered_set<std::string> existing(names.begin(), names.end());
    std::erase_if(values, [&](const auto& entry) { return !existing.contains(std::string(rawValue(entry.first))); });
    return values;
}

}  // namespace

void Transcription::insert(Database& db) const {
    const auto values = valuesForTable(*this, db);
    std::string columns;
    std::string placeholders;
    StatementArguments arguments;
    for (const auto& [column, value] : values) {
        if (!columns.empty()) {
            columns += ", ";
            placeholders += ", ";
        }
        columns += Database::quotedIdentifier(rawValue(column));
        placeholders += "?";
        arguments.push_back(value);
    }
    db.execute("INSERT INTO \"transcriptions\" (" + columns + ") VALUES (" + placeholders + ")", arguments);
}

bool Transcription::update(Database& db) const {
    const auto values = valuesForTable(*this, db);
    std::string assignments;
    StatementArguments arguments;
    for (const auto& [column, value] : values) {
        if (column == Columns::id) continue;
        if (!assignments.empty()) assignments += ", ";
        assignments += Database::quotedIdentifier(rawValue(column)) + " = ?";
        arguments.push_back(value);
    }
    arguments.emplace_back(id);
    db.execute("UPDATE \"transcriptions\" SET " + assignments + " WHERE \"id\" = ?", arguments);
    return db.changesCount() > 0;
}

// ---------------------------------------------------------------- keyed JSON form

nlohmann::json Transcription::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id.uuidString();
    o["createdAt"] = encoder.dateValue(createdAt);
    if (audioRetentionStartedAt) o["audioRetentionStartedAt"] = encoder.dateValue(*audioRetentionStartedAt);
    o["fileName"] = fileName;
    if (filePath) o["filePath"] = *filePath;
    if (audioTrackOrdinal) o["audioTrackOrdinal"] = *audioTrackOrdinal;
    if (meetingArtifactFolderPath) o["meetingArtifactFolderPath"] = *meetingArtifactFolderPath;
    if (fileSizeBytes) o["fileSizeBytes"] = *fileSizeBytes;
    if (durationMs) o["durationMs"] = *durationMs;
    if (rawTranscript) o["rawTranscript"] = *rawTranscript;
    if (cleanTranscript) o["cleanTranscript"] = *cleanTranscript;
    if (wordTimestamps) o["wordTimestamps"] = listJSON(*wordTimestamps);
    if (language) o["language"] = *language;
    if (speakerCount) o["speakerCount"] = *speakerCount;
    if (speakers) o["speakers"] = listJSON(*speakers);
    if (diarizationSegments) o["diarizationSegments"] = listJSON(*diarizationSegments);
    if (transcriptSegments) o["transcriptSegments"] = listJSON(*transcriptSegments);
    if (chatMessages) o["chatMessages"] = listJSON(*chatMessages);
    o["status"] = std::string(rawValue(status));
    if (errorMessage) o["errorMessage"] = *errorMessage;
    if (exportPath) o["exportPath"] = *exportPath;
    if (sourceURL) o["sourceURL"] = *sourceURL;
    if (thumbnailURL) o["thumbnailURL"] = *thumbnailURL;
    if (channelName) o["channelName"] = *channelName;
    if (videoDescription) o["videoDescription"] = *videoDescription;
    o["isFavorite"] = isFavorite;
    o["sourceType"] = std::string(rawValue(sourceType));
    if (meetingTypeId) o["meetingTypeId"] = meetingTypeId->uuidString();
    o["recoveredFromCrash"] = recoveredFromCrash;
    o["isTranscriptEdited"] = isTranscriptEdited;
    if (userNotes) o["userNotes"] = *userNotes;
    if (meetingStartContext) o["meetingStartContext"] = meetingStartContext->toJSON();
    if (meetingCaptureReport) o["meetingCaptureReport"] = meetingCaptureReport->value();
    if (engine) o["engine"] = *engine;
    if (engineVariant) o["engineVariant"] = *engineVariant;
    if (calendarEventSnapshot) o["calendarEventSnapshot"] = calendarEventSnapshot->toJSON(encoder);
    if (const auto title = normalizedTitleOverride()) o["titleOverride"] = *title;
    if (derivedTitle) o["derivedTitle"] = *derivedTitle;
    if (derivedSnippet) o["derivedSnippet"] = *derivedSnippet;
    if (splitProvenance) o["splitProvenance"] = splitProvenance->value();
    o["updatedAt"] = encoder.dateValue(updatedAt);
    return o;
}

Transcription Transcription::fromJSON(const nlohmann::json& value, JSONDateForm dateForm) {
    return decodeKeyed(JSONSource(value, dateForm));
}

}  // namespace tolvane
