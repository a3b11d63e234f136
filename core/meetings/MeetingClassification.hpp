#pragma once
// The classification of saved meetings: the user's meeting types and labels
// (tables `meeting_types` and `meeting_labels`), one label on one
// transcription (`transcription_meeting_labels`), and the type and labels of
// one transcription together (`MeetingClassification`, never stored).
//
// Rows: column names are the field names; ids are bound as 16-byte blobs in
// the TEXT columns (the 36-character text form is read too), dates in the
// database text form, Booleans 0/1; an absent `colorToken` or `iconName` is
// NULL on insert and update alike. Any other NULL or unreadable column fails
// with RowDecodingError. `save` updates the row with the record's id, else
// inserts it (never INSERT OR REPLACE: other tables refer to these rows).
// Nothing here trims names or stamps times; the repositories and callers do.
//
// JSON: keys are the field names, ids upper-case text, dates in the
// encoder's form; absent `colorToken`/`iconName` keys are left out, and a
// missing or null one reads as absent; every other key is required
// (MeetingClassificationDecodingError).
//
// Listing order everywhere: `sortOrder` ascending, then `name` under SQLite's
// NOCASE collation (ASCII letters folded).

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class Database;
class Row;

// A classification record's JSON that does not decode. Description: "The
// meeting classification record could not be read: <detail>".
class MeetingClassificationDecodingError final : public Error {
public:
    explicit MeetingClassificationDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override {
        return "The meeting classification record could not be read: " + detail_;
    }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }

private:
    std::string detail_;
};

// The order of listed types and labels, as an SQL ORDER BY clause.
inline constexpr std::string_view meetingClassificationListingOrder = "ORDER BY sortOrder ASC, name COLLATE NOCASE ASC";

struct MeetingType {
    static constexpr std::string_view databaseTableName = "meeting_types";
    enum class Columns { id, name, colorToken, iconName, sortOrder, isArchived, createdAt, updatedAt };
    friend constexpr auto enumTable(Columns) {
        using enum Columns;
        return enumRawValues<Columns>({{id, "id"}, {name, "name"}, {colorToken, "colorToken"}, {iconName, "iconName"},
                                       {sortOrder, "sortOrder"}, {isArchived, "isArchived"}, {createdAt, "createdAt"},
                                       {updatedAt, "updatedAt"}});
    }

    UUID id;
    std::string name;
    std::optional<std::string> colorToken;
    std::optional<std::string> iconName;
    std::int64_t sortOrder = 0;
    bool isArchived = false;
    Date createdAt;
    Date updatedAt;

    bool operator==(const MeetingType&) const = default;

    [[nodiscard]] static MeetingType fromRow(const Row& row);
    // The row with this id, archived or not.
    [[nodiscard]] static std::optional<MeetingType> fetchOne(Database& db, const UUID& id);
    void insert(Database& db) const;
    // Every column of the row with this id; false when there is none.
    bool update(Database& db) const;
    void save(Database& db) const;
    // Deletes the row with this id; false when there was none.
    static bool deleteOne(Database& db, const UUID& id);

    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
    [[nodiscard]] static MeetingType fromJSON(const nlohmann::json& object, JSONDateForm dateForm);
};

struct MeetingLabel {
    static constexpr std::string_view databaseTableName = "meeting_labels";
    enum class Columns { id, name, colorToken, sortOrder, isArchived, createdAt, updatedAt };
    friend constexpr auto enumTable(Columns) {
        using enum Columns;
        return enumRawValues<Columns>({{id, "id"}, {name, "name"}, {colorToken, "colorToken"}, {sortOrder, "sortOrder"},
                                       {isArchived, "isArchived"}, {createdAt, "createdAt"}, {updatedAt, "updatedAt"}});
    }

    UUID id;
    std::string name;
    std::optional<std::string> colorToken;
    std::int64_t sortOrder = 0;
    bool isArchived = false;
    Date createdAt;
    Date updatedAt;

    bool operator==(const MeetingLabel&) const = default;

    [[nodiscard]] static MeetingLabel fromRow(const Row& row);
    [[nodiscard]] static std::optional<MeetingLabel> fetchOne(Database& db, const UUID& id);
    void insert(Database& db) const;
    bool update(Database& db) const;
    void save(Database& db) const;
    static bool deleteOne(Database& db, const UUID& id);

    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
    [[nodiscard]] static MeetingLabel fromJSON(const nlohmann::json& object, JSONDateForm dateForm);
};

struct TranscriptionMeetingLabel {
    static constexpr std::string_view databaseTableName = "transcription_meeting_labels";
    enum class Columns { transcriptionId, labelId };
    friend constexpr auto enumTable(Columns) {
        using enum Columns;
        return enumRawValues<Columns>({{transcriptionId, "transcriptionId"}, {labelId, "labelId"}});
    }

    UUID transcriptionId;
    UUID labelId;

    bool operator==(const TranscriptionMeetingLabel&) const = default;

    [[nodiscard]] static TranscriptionMeetingLabel fromRow(const Row& row);
    void insert(Database& db) const;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static TranscriptionMeetingLabel fromJSON(const nlohmann::json& object);
};

// The type and the labels (in listing order) of one transcription.
struct MeetingClassification {
    std::optional<MeetingType> meetingType;
    std::vector<MeetingLabel> labels;

    bool operator==(const MeetingClassification&) const = default;
};

}  // namespace tolvane
