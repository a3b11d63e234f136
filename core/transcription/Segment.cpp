#include "core/transcription/Segment.hpp"

#include "core/database/Database.hpp"
#include "core/database/Row.hpp"
#include "base/JSONFieldReader.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

Segment Segment::fromRow(const Row& row) {
    // Initialised in place (members in order, read left to right): a default
    // transcription id would be drawn at random first.
    return Segment{.id = row.optionalInteger("id"),
                   .transcriptionId = row.uuid("transcriptionId"),
                   .seq = row.integer("seq"),
                   .startMs = row.optionalInteger("startMs"),
                   .endMs = row.optionalInteger("endMs"),
                   .speaker = row.optionalText("speaker"),
                   .text = row.text("text"),
                   .segmenterVersion = row.integer("segmenterVersion")};
}

void Segment::insert(Database& db) {
    db.execute(
        "INSERT INTO segments (id, transcriptionId, seq, startMs, endMs, speaker, text, segmenterVersion) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, transcriptionId, seq, startMs, endMs, speaker, text, segmenterVersion});
    id = db.lastInsertedRowID();
}

nlohmann::json Segment::toJSON() const {
    nlohmann::json o = nlohmann::json::object();
    if (id) o["id"] = *id;
    o["transcriptionId"] = transcriptionId.uuidString();
    o["seq"] = seq;
    if (startMs) o["startMs"] = *startMs;
    if (endMs) o["endMs"] = *endMs;
    if (speaker) o["speaker"] = *speaker;
    o["text"] = text;
    o["segmenterVersion"] = segmenterVersion;
    return o;
}

Segment Segment::fromJSON(const nlohmann::json& value) {
    const detail::JSONFieldReader<SegmentDecodingError> r(value, "Segment");
    Segment s;
    s.id = r.optionalInteger("id");
    s.transcriptionId = r.uuid("transcriptionId");
    s.seq = r.integer("seq");
    s.startMs = r.optionalInteger("startMs");
    s.endMs = r.optionalInteger("endMs");
    s.speaker = r.optionalText("speaker");
    s.text = r.text("text");
    s.segmenterVersion = r.integer("segmenterVersion");
    return s;
}

}  // namespace tolvane
