#include "core/transcription/TranscriptValueTypes.hpp"

#include "base/JSONFieldReader.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <unordered_map>

namespace tolvane {

namespace {

bool sameText(const std::string& a, const std::string& b) { return a == b || platform::canonicallyEquivalent(a, b); }

bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameText(*a, *b);
}

template <typename T, typename Decode>
std::vector<T> arrayFromJSON(const nlohmann::json& value, const char* what, Decode decode) {
    if (!value.is_array()) throw TranscriptValueDecodingError(std::string(what) + " is not an array");
    std::vector<T> result;
    result.reserve(value.size());
    for (const auto& element : value) result.push_back(decode(element));
    return result;
}

template <typename T>
nlohmann::json arrayToJSON(const std::vector<T>& values) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& value : values) array.push_back(value.toJSON());
    return array;
}

using Reader = detail::JSONFieldReader<TranscriptValueDecodingError>;

}  // namespace

// ---------------------------------------------------------------- WordTimestamp

bool WordTimestamp::operator==(const WordTimestamp& other) const {
    return sameText(word, other.word) && startMs == other.startMs && endMs == other.endMs &&
           confidence == other.confidence && sameOptionalText(speakerId, other.speakerId);
}

nlohmann::json WordTimestamp::toJSON() const {
    nlohmann::json o = nlohmann::json::object();
    o["word"] = word;
    o["startMs"] = startMs;
    o["endMs"] = endMs;
    o["confidence"] = confidence;
    if (speakerId) o["speakerId"] = *speakerId;
    return o;
}

WordTimestamp WordTimestamp::fromJSON(const nlohmann::json& value) {
    const Reader r(value, "WordTimestamp");
    WordTimestamp w;
    w.word = r.text("word");
    w.startMs = r.integer("startMs");
    w.endMs = r.integer("endMs");
    w.confidence = r.number("confidence");
    w.speakerId = r.optionalText("speakerId");
    return w;
}

// ---------------------------------------------------------------- SpeakerInfo

bool SpeakerInfo::operator==(const SpeakerInfo& other) const {
    return sameText(id, other.id) && sameText(label, other.label);
}

bool SpeakerInfo::carriesAutomaticLabel() const {
    const std::u32string scalars = platform::toUTF32(platform::trimmed(label, platform::TrimSet::whitespaces));
    for (const std::u32string_view prefix : {std::u32string_view(U"Speaker "), std::u32string_view(U"Others ")}) {
        if (scalars.size() <= prefix.size() || std::u32string_view(scalars).substr(0, prefix.size()) != prefix) continue;
        bool allNumeric = true;
        for (std::size_t i = prefix.size(); i < scalars.size(); ++i) {
            if (!platform::numericType(scalars[i])) {
                allNumeric = false;
                break;
            }
        }
        if (allNumeric) return true;
    }
    return false;
}

std::vector<SpeakerInfo> SpeakerInfo::participants(const std::vector<SpeakerInfo>& speakers) {
    bool dropSystem = false;
    for (const auto& speaker : speakers) {
        if (speaker.id.starts_with("system:") || (speaker.id == "system" && speaker.label == unattributedSystemLabel)) {
            dropSystem = true;
            break;
        }
    }
    if (!dropSystem) return speakers;
    std::vector<SpeakerInfo> result;
    for (const auto& speaker : speakers) {
        if (speaker.id != "system") result.push_back(speaker);
    }
    return result;
}

nlohmann::json SpeakerInfo::toJSON() const { return nlohmann::json{{"id", id}, {"label", label}}; }

SpeakerInfo SpeakerInfo::fromJSON(const nlohmann::json& value) {
    const Reader r(value, "SpeakerInfo");
    return SpeakerInfo{.id = r.text("id"), .label = r.text("label")};
}

// ---------------------------------------------------------------- DiarizationSegmentRecord

bool DiarizationSegmentRecord::operator==(const DiarizationSegmentRecord& other) const {
    return sameText(speakerId, other.speakerId) && startMs == other.startMs && endMs == other.endMs;
}

nlohmann::json DiarizationSegmentRecord::toJSON() const {
    return nlohmann::json{{"speakerId", speakerId}, {"startMs", startMs}, {"endMs", endMs}};
}

DiarizationSegmentRecord DiarizationSegmentRecord::fromJSON(const nlohmann::json& value) {
    const Reader r(value, "DiarizationSegmentRecord");
    return DiarizationSegmentRecord{
        .speakerId = r.text("speakerId"), .startMs = r.integer("startMs"), .endMs = r.integer("endMs")};
}

// ---------------------------------------------------------------- TranscriptSegmentWordRange

nlohmann::json TranscriptSegmentWordRange::toJSON() const {
    return nlohmann::json{{"startIndex", startIndex}, {"endIndexExclusive", endIndexExclusive}};
}

TranscriptSegmentWordRange TranscriptSegmentWordRange::fromJSON(const nlohmann::json& value) {
    const Reader r(value, "TranscriptSegmentWordRange");
    return TranscriptSegmentWordRange{.startIndex = r.integer("startIndex"),
                                      .endIndexExclusive = r.integer("endIndexExclusive")};
}

// ---------------------------------------------------------------- TranscriptSegmentRecord

bool TranscriptSegmentRecord::operator==(const TranscriptSegmentRecord& other) const {
    return id == other.id && startMs == other.startMs && endMs == other.endMs &&
           sameOptionalText(speakerId, other.speakerId) && sameText(speakerLabel, other.speakerLabel) &&
           sameText(text, other.text) && wordRange == other.wordRange && isTextEdited == other.isTextEdited &&
           anchorTranscriptSegmentIDs == other.anchorTranscriptSegmentIDs;
}

std::optional<std::vector<TranscriptSegmentRecord>> TranscriptSegmentRecord::updatingSpeakerLabels(
    const std::optional<std::vector<TranscriptSegmentRecord>>& segments,
    const std::optional<std::vector<SpeakerInfo>>& speakers) {
    if (!segments || segments->empty() || !speakers || speakers->empty()) return segments;
    std::unordered_map<std::string, std::string> labels;
    for (const auto& speaker : *speakers) labels[speaker.id] = speaker.label;  // later wins
    auto result = *segments;
    for (auto& segment : result) {
        if (!segment.speakerId) continue;
        if (const auto it = labels.find(*segment.speakerId); it != labels.end()) segment.speakerLabel = it->second;
    }
    return result;
}

nlohmann::json TranscriptSegmentRecord::toJSON() const {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id.uuidString();
    o["startMs"] = startMs;
    o["endMs"] = endMs;
    if (speakerId) o["speakerId"] = *speakerId;
    o["speakerLabel"] = speakerLabel;
    o["text"] = text;
    o["wordRange"] = wordRange.toJSON();
    if (isTextEdited) o["isTextEdited"] = *isTextEdited;
    if (anchorTranscriptSegmentIDs) {
        nlohmann::json ids = nlohmann::json::array();
        for (const auto& anchor : *anchorTranscriptSegmentIDs) ids.push_back(anchor.uuidString());
        o["anchorTranscriptSegmentIDs"] = std::move(ids);
    }
    return o;
}

TranscriptSegmentRecord TranscriptSegmentRecord::fromJSON(const nlohmann::json& value) {
    const Reader r(value, "TranscriptSegmentRecord");
    TranscriptSegmentRecord s;
    s.id = r.uuid("id");
    s.startMs = r.integer("startMs");
    s.endMs = r.integer("endMs");
    s.speakerId = r.optionalText("speakerId");
    s.speakerLabel = r.text("speakerLabel");
    s.text = r.text("text");
    s.wordRange = TranscriptSegmentWordRange::fromJSON(r.required("wordRange"));
    s.isTextEdited = r.optionalBoolean("isTextEdited");
    if (const auto* anchors = r.present("anchorTranscriptSegmentIDs")) {
        if (!anchors->is_array()) throw TranscriptValueDecodingError("\"anchorTranscriptSegmentIDs\" is not an array");
        std::vector<UUID> ids;
        for (const auto& element : *anchors) {
            const auto parsed = element.is_string() ? UUID::fromString(element.get_ref<const std::string&>())
                                                    : std::nullopt;
            if (!parsed) throw TranscriptValueDecodingError("\"anchorTranscriptSegmentIDs\" holds a value that is not a UUID");
            ids.push_back(*parsed);
        }
        s.anchorTranscriptSegmentIDs = std::move(ids);
    }
    return s;
}

// ---------------------------------------------------------------- TranscriptTextAlignment

// ---------------------------------------------------------------- arrays

nlohmann::json wordTimestampsToJSON(const std::vector<WordTimestamp>& words) { return arrayToJSON(words); }
std::vector<WordTimestamp> wordTimestampsFromJSON(const nlohmann::json& value) {
    return arrayFromJSON<WordTimestamp>(value, "wordTimestamps", WordTimestamp::fromJSON);
}
nlohmann::json speakersToJSON(const std::vector<SpeakerInfo>& speakers) { return arrayToJSON(speakers); }
std::vector<SpeakerInfo> speakersFromJSON(const nlohmann::json& value) {
    return arrayFromJSON<SpeakerInfo>(value, "speakers", SpeakerInfo::fromJSON);
}
nlohmann::json diarizationSegmentsToJSON(const std::vector<DiarizationSegmentRecord>& segments) {
    return arrayToJSON(segments);
}
std::vector<DiarizationSegmentRecord> diarizationSegmentsFromJSON(const nlohmann::json& value) {
    return arrayFromJSON<DiarizationSegmentRecord>(value, "diarizationSegments", DiarizationSegmentRecord::fromJSON);
}
nlohmann::json transcriptSegmentsToJSON(const std::vector<TranscriptSegmentRecord>& segments) {
    return arrayToJSON(segments);
}
std::vector<TranscriptSegmentRecord> transcriptSegmentsFromJSON(const nlohmann::json& value) {
    return arrayFromJSON<TranscriptSegmentRecord>(value, "transcriptSegments", TranscriptSegmentRecord::fromJSON);
}

}  // namespace tolvane
