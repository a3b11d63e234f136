#pragma once
// The speaker database of the chunked diarizer: a table of the voices met so
// far. `assignSpeaker` answers one embedding with the nearest known speaker
// (refining it) or a new speaker "1", "2", …, or declines when too little
// speech backs a new voice. Around it: loading known speakers, lookups,
// permanence, merging, pruning, moving one segment between speakers,
// insert-or-update and statistics.
//
// A plain value without locks: every call runs on the caller's thread and the
// owner serialises calls. Results are copies. The table keeps insertion
// order, so the nearest-speaker search (the first strictly smaller distance
// wins), `findSpeakers`, `getSpeakerList` and every log are reproducible.
//
// Automatically created identifiers count up from `nextSpeakerId`, which
// always stays above every numeric identifier ("+7", "7"; negative ones are
// not counted) in the table. Once the identifier 9223372036854775807 is taken
// the counter cannot go further: `assignSpeaker` then creates no speaker and
// logs "Speaker ID space exhausted".

#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/common/Speaker.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonarith {

class SpeakerManager {
public:
    static constexpr std::size_t embeddingSize = 256;

    struct Thresholds {
        float speakerThreshold;            // assignment needs a distance below this
        float embeddingThreshold;          // refining the main embedding needs a distance below this
        float minSpeechDuration;           // seconds needed to create a speaker
        float minEmbeddingUpdateDuration;  // kept for the owner; nothing here reads it
    };

    struct SpeakerMatch {
        std::optional<std::string> id;
        float distance;
    };

    struct MatchingSpeaker {
        std::string id;
        float distance;
        bool operator==(const MatchingSpeaker&) const = default;
    };

    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;
        bool operator==(const MergeablePair&) const = default;
    };

    struct GlobalSpeakerStats {
        std::int64_t totalSpeakers = 0;
        float totalDuration = 0;
        float averageConfidence = 0;
        std::int64_t speakersWithHistory = 0;
        bool operator==(const GlobalSpeakerStats&) const = default;
    };

    // Insert-or-update of a whole record; absent values as `upsertSpeaker` says.
    struct SpeakerUpsert {
        std::string id{};
        std::optional<std::string> name{};
        std::vector<float> currentEmbedding{};
        float duration = 0;
        std::vector<RawEmbedding> rawEmbeddings{};
        std::int64_t updateCount = 1;
        std::optional<tolvane::Date> createdAt{};
        std::optional<tolvane::Date> updatedAt{};
        bool isPermanent = false;
    };

    using Predicate = std::function<bool(const Speaker&)>;

    explicit SpeakerManager(const Thresholds& thresholds);

    // Readable and writable at any time.
    float speakerThreshold;
    float embeddingThreshold;
    float minSpeechDuration;
    float minEmbeddingUpdateDuration;

    // MARK: Assignment and lookup

    // The speaker `embedding` (256 values) belongs to, as it now stands, or a
    // new one ("Speaker <id>" unless `newName`) when none lies below the
    // threshold (default `speakerThreshold`) and `speechDuration` reaches
    // `minSpeechDuration`; otherwise nothing.
    std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                         std::optional<float> threshold = std::nullopt,
                                         const std::optional<std::string>& newName = std::nullopt);
    // The nearest speaker when at most the threshold away, else (none, +inf).
    [[nodiscard]] SpeakerMatch findSpeaker(const std::vector<float>& embedding,
                                           std::optional<float> threshold = std::nullopt) const;
    // Every speaker at most the threshold away, nearest first (ties in table order).
    [[nodiscard]] std::vector<MatchingSpeaker> findMatchingSpeakers(
        const std::vector<float>& embedding, std::optional<float> threshold = std::nullopt) const;
    [[nodiscard]] std::vector<std::string> findSpeakers(const Predicate& predicate) const;

    [[nodiscard]] bool hasSpeaker(const std::string& id) const;
    [[nodiscard]] std::size_t speakerCount() const { return speakers_.size(); }
    [[nodiscard]] std::optional<Speaker> getSpeaker(const std::string& id) const;
    [[nodiscard]] std::map<std::string, Speaker> getAllSpeakers() const;
    [[nodiscard]] std::vector<Speaker> getSpeakerList() const { return speakers_; }
    // Identifiers by code point ("10" before "2").
    [[nodiscard]] std::vector<std::string> speakerIds() const;
    [[nodiscard]] std::vector<std::string> permanentSpeakerIds() const;
    // The identifiers, as `speakerIds`.
    [[nodiscard]] std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }

    // MARK: Loading and storing whole records

    // Speakers whose embedding is not 256 values are skipped; new identifiers
    // are stored as given; known ones follow `mode`. The counters are then
    // recomputed from the table.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent);
    void upsertSpeaker(const Speaker& speaker);
    void upsertSpeaker(const SpeakerUpsert& upsert);
    void reset(bool keepIfPermanent);

    // MARK: Permanence

    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();

    // MARK: Merging, pruning, reassignment, statistics

    void mergeSpeaker(const std::string& source, const std::string& destination,
                      const std::optional<std::string>& mergedName, bool stopIfPermanent);
    [[nodiscard]] std::vector<MergeablePair> findMergeablePairs(std::optional<float> threshold,
                                                                bool excludeIfBothPermanent) const;
    void removeSpeaker(const std::string& id, bool keepIfPermanent);
    void removeSpeakersInactive(const tolvane::Date& since, bool keepIfPermanent);
    void removeSpeakersInactive(double seconds, bool keepIfPermanent);
    void removeSpeakers(const Predicate& predicate, bool keepIfPermanent = true);
    bool reassignSegment(const tolvane::UUID& segmentId, const std::string& from, const std::string& to);
    GlobalSpeakerStats getGlobalSpeakerStats() const;

    [[nodiscard]] const AppLogger& logger() const { return logger_; }

private:
    [[nodiscard]] Speaker* find(const std::string& id);
    [[nodiscard]] const Speaker* find(const std::string& id) const;
    [[nodiscard]] SpeakerMatch nearest(const std::vector<float>& embedding) const;
    void updateMatchedSpeaker(const std::string& id, const std::vector<float>& normalized, float duration,
                              float distance);
    void countIdentifier(const std::string& id);
    void recountIdentifiers();

    AppLogger logger_{"SpeakerManager"};
    std::vector<Speaker> speakers_;  // insertion order; ids unique
    std::int64_t nextSpeakerId_ = 1;
    std::int64_t highestSpeakerId_ = 0;
};

}  // namespace sonarith
