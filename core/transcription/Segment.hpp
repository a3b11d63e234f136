#pragma once
// One searchable line of a saved transcription (table "segments", indexed by
// the external-content full-text table "segments_fts" through triggers).
// Lines are derived data: they are rebuilt from the transcription at will.
//
// Columns and JSON keys are the field names. `transcriptionId` is stored as
// the UUID's 16 bytes, like `transcriptions.id`, so joins compare equal
// values; in JSON it is the upper-case text. Nil optionals are NULL in the
// row and left out of JSON.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class Database;
class Row;

struct Segment {
    enum class Columns { id, transcriptionId, seq, startMs, endMs, speaker, text, segmenterVersion };
    friend constexpr auto enumTable(Columns) {
        using enum Columns;
        return enumRawValues<Columns>({
            {id, "id"},
            {transcriptionId, "transcriptionId"},
            {seq, "seq"},
            {startMs, "startMs"},
            {endMs, "endMs"},
            {speaker, "speaker"},
            {text, "text"},
            {segmenterVersion, "segmenterVersion"},
        });
    }
    static constexpr std::string_view databaseTableName = "segments";

    // Row id; nil until inserted.
    std::optional<std::int64_t> id{};
    UUID transcriptionId;
    std::int64_t seq = 0;
    std::optional<std::int64_t> startMs{};
    std::optional<std::int64_t> endMs{};
    std::optional<std::string> speaker{};
    std::string text;
    std::int64_t segmenterVersion = 0;

    bool operator==(const Segment&) const = default;

    // Throws RowDecodingError.
    [[nodiscard]] static Segment fromRow(const Row& row);
    // INSERT of all eight columns (a nil id lets SQLite choose); sets `id` to
    // the new row id. A duplicate (transcriptionId, seq) fails with SQLite's
    // unique-constraint error and writes nothing.
    void insert(Database& db);

    [[nodiscard]] nlohmann::json toJSON() const;
    // Throws SegmentDecodingError.
    [[nodiscard]] static Segment fromJSON(const nlohmann::json& value);
};

class SegmentDecodingError final : public Error {
public:
    explicit SegmentDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return "The transcript segment could not be read: " + detail_; }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }

private:
    std::string detail_;
};

}  // namespace tolvane
