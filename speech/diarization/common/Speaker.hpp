#pragma once
// The records of the speaker database: a known voice (`Speaker`) with its
// running main embedding and bounded history (`RawEmbedding`), a read-only
// snapshot with a numeric identifier (`SendableSpeaker`), and the ways known
// speakers are loaded into a table that already holds some
// (`SpeakerInitializationMode`).
//
// "Normalised" is `VDSPOperations::l2Normalize`: divided by the Euclidean norm
// floored at 1e-12. The only quality gate of these records is a sum of squares
// above 0.01; lengths, NaN and infinity are the callers' business.
//
// JSON form (for clients that store enrolled speakers): `jsonValue()` gives a
// value to be written with the one `JSONEncoder`; dates are milliseconds since
// 1970. `fromJSON` requires every key, ignores others, checks nothing else and
// throws `DiarizationRecordDecodingError`.

#include "base/Date.hpp"
#include "base/UUID.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sonarith {

// One remembered embedding of one audio segment.
struct RawEmbedding {
    // The embedding is stored normalised.
    RawEmbedding(tolvane::UUID segmentId, const std::vector<float>& embedding, tolvane::Date timestamp);

    tolvane::UUID segmentId;
    std::vector<float> embedding;
    tolvane::Date timestamp;

    [[nodiscard]] nlohmann::json jsonValue() const;
    [[nodiscard]] static RawEmbedding fromJSON(const nlohmann::json& value);

    bool operator==(const RawEmbedding&) const = default;
};

struct SendableSpeaker;

// What a new `Speaker` is built from; absent values get the defaults below.
struct SpeakerParameters {
    std::optional<std::string> id{};    // absent: a fresh upper-case UUID text
    std::optional<std::string> name{};  // absent: the id
    std::vector<float> currentEmbedding{};
    float duration = 0;
    std::optional<tolvane::Date> createdAt{};  // absent dates: one "now" for both
    std::optional<tolvane::Date> updatedAt{};
    bool isPermanent = false;
};

// One known voice. Equality and hashing use `id` only.
struct Speaker {
    static constexpr std::size_t maxRawEmbeddings = 50;

    explicit Speaker(SpeakerParameters parameters);

    std::string id;  // never changed after creation
    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;  // seconds of speech
    tolvane::Date createdAt;
    tolvane::Date updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;  // oldest first when grown by appending
    bool isPermanent = false;

    // Appends one entry unless its sum of squares is 0.01 or less; at 50 or
    // more entries the first one goes. Then recalculates.
    void addRawEmbedding(const RawEmbedding& raw);
    // Folds one segment in: history entry, blend alpha x main + (1 - alpha) x
    // new, duration, `updatedAt` and `updateCount`. Nothing changes when the
    // embedding's sum of squares is 0.01 or less.
    void updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding, const tolvane::UUID& segmentId,
                             float alpha);
    // The main embedding becomes the normalised mean of the history entries
    // that have the first entry's length; no change for an empty history or an
    // empty first entry.
    void recalculateMainEmbedding();
    // Removes the first entry of that segment and recalculates; absent: no change.
    std::optional<RawEmbedding> removeRawEmbedding(const tolvane::UUID& segmentId);
    // Absorbs `other` (unchanged): histories joined (over 50: the 50 newest,
    // newest first), durations and update counts added, `keepName` taken.
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);

    [[nodiscard]] SendableSpeaker toSendable() const;

    [[nodiscard]] nlohmann::json jsonValue() const;
    [[nodiscard]] static Speaker fromJSON(const nlohmann::json& value);

    bool operator==(const Speaker& other) const { return id == other.id; }
};

// An immutable snapshot of a speaker with a numeric identifier. Equal when
// `id` and `name` are; hashing uses `id` only.
struct SendableSpeaker {
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    tolvane::Date createdAt, tolvane::Date updatedAt);
    // `id` is the speaker's id read as a decimal integer ("+7" and "7" give 7,
    // "-3" gives -3); any other text gives a non-negative number from a hash
    // keyed once per process, so it holds within one run only.
    explicit SendableSpeaker(const Speaker& speaker);

    std::int64_t id;
    std::string name;
    float duration;
    std::vector<float> mainEmbedding;
    tolvane::Date createdAt;
    tolvane::Date updatedAt;

    // `name`, or "Speaker #<id>" when it is empty.
    [[nodiscard]] std::string label() const;

    bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
};

// How known speakers are loaded into a table that may hold them already
// (see `SpeakerManager::initializeKnownSpeakers`).
enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

}  // namespace sonarith

template <>
struct std::hash<sonarith::Speaker> {
    std::size_t operator()(const sonarith::Speaker& speaker) const noexcept {
        return std::hash<std::string>{}(speaker.id);
    }
};

template <>
struct std::hash<sonarith::SendableSpeaker> {
    std::size_t operator()(const sonarith::SendableSpeaker& speaker) const noexcept {
        return std::hash<std::int64_t>{}(speaker.id);
    }
};
