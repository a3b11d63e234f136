#include "speech/diarization/common/SpeakerManager.hpp"

#include "base/NumberText.hpp"
#include "speech/diarization/common/SpeakerUtilities.hpp"
#include "speech/diarization/common/VDSPOperations.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace sonarith {

namespace {

using tolvane::numberText;

constexpr float noMatchDistance = std::numeric_limits<float>::infinity();
constexpr std::int64_t largestIdentifier = std::numeric_limits<std::int64_t>::max();
constexpr float updateAlpha = 0.9f;  // weight of the old main embedding

// Only numeric identifiers of at least 0 take part in counting.
std::optional<std::int64_t> countedNumber(const std::string& id) {
    const auto number = tolvane::parseDecimalInteger(id);
    if (!number || *number < 0) return std::nullopt;
    return number;
}

std::int64_t successor(std::int64_t value) { return value == largestIdentifier ? value : value + 1; }

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

SpeakerManager::SpeakerManager(const Thresholds& thresholds)
    : speakerThreshold(thresholds.speakerThreshold),
      embeddingThreshold(thresholds.embeddingThreshold),
      minSpeechDuration(thresholds.minSpeechDuration),
      minEmbeddingUpdateDuration(thresholds.minEmbeddingUpdateDuration) {}

Speaker* SpeakerManager::find(const std::string& id) {
    const auto it = std::find_if(speakers_.begin(), speakers_.end(), [&](const Speaker& s) { return s.id == id; });
    return it == speakers_.end() ? nullptr : &*it;
}

const Speaker* SpeakerManager::find(const std::string& id) const {
    return const_cast<SpeakerManager*>(this)->find(id);
}

SpeakerManager::SpeakerMatch SpeakerManager::nearest(const std::vector<float>& embedding) const {
    SpeakerMatch best{std::nullopt, noMatchDistance};
    for (const auto& speaker : speakers_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance < best.distance) best = {speaker.id, distance};
    }
    return best;
}

void SpeakerManager::countIdentifier(const std::string& id) {
    if (const auto number = countedNumber(id)) {
        highestSpeakerId_ = std::max(highestSpeakerId_, *number);
        nextSpeakerId_ = std::max(nextSpeakerId_, successor(*number));
    }
}

void SpeakerManager::recountIdentifiers() {
    highestSpeakerId_ = 0;
    for (const auto& speaker : speakers_) {
        if (const auto number = countedNumber(speaker.id)) highestSpeakerId_ = std::max(highestSpeakerId_, *number);
    }
    nextSpeakerId_ = successor(highestSpeakerId_);
}

// MARK: - Assignment and lookup

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     std::optional<float> threshold,
                                                     const std::optional<std::string>& newName) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + numberText(embedding.size()));
        return std::nullopt;
    }
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    const float limit = threshold.value_or(speakerThreshold);
    const SpeakerMatch match = nearest(normalized);
    if (match.id && match.distance < limit) {
        updateMatchedSpeaker(*match.id, normalized, speechDuration, match.distance);
        return getSpeaker(*match.id);
    }
    if (!(speechDuration >= minSpeechDuration)) {
        logger_.debug("Audio segment too short (" + numberText(speechDuration) + "s) to create new speaker");
        return std::nullopt;
    }
    // The counter stays above every numeric identifier; once the largest one
    // is taken there is no next number.
    if (!(nextSpeakerId_ > highestSpeakerId_)) {
        logger_.error("Speaker ID space exhausted");
        return std::nullopt;
    }
    const std::int64_t number = nextSpeakerId_;
    nextSpeakerId_ = successor(number);
    highestSpeakerId_ = std::max(highestSpeakerId_, number);
    const std::string id = numberText(number);
    Speaker speaker({.id = id,
                     .name = newName.value_or("Speaker " + id),
                     .currentEmbedding = normalized,
                     .duration = speechDuration});
    speaker.addRawEmbedding(RawEmbedding(tolvane::UUID(), normalized, tolvane::Date()));
    speakers_.push_back(speaker);
    logger_.info("Created new speaker " + id + " (distance to closest: " + numberText(match.distance) + ")");
    return speaker;
}

void SpeakerManager::updateMatchedSpeaker(const std::string& id, const std::vector<float>& normalized,
                                          float duration, float distance) {
    Speaker* speaker = find(id);
    if (!speaker) {
        logger_.error("Speaker " + id + " not found in database");
        return;
    }
    if (distance < embeddingThreshold) {
        // Changes nothing at all for an embedding whose sum of squares is 0.01 or less.
        speaker->updateMainEmbedding(duration, normalized, tolvane::UUID(), updateAlpha);
    } else {
        speaker->duration += duration;
        speaker->updatedAt = tolvane::Date();
    }
}

SpeakerManager::SpeakerMatch SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                         std::optional<float> threshold) const {
    const SpeakerMatch match = nearest(embedding);
    if (match.id && match.distance <= threshold.value_or(speakerThreshold)) return match;
    return {std::nullopt, noMatchDistance};
}

std::vector<SpeakerManager::MatchingSpeaker> SpeakerManager::findMatchingSpeakers(
    const std::vector<float>& embedding, std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<MatchingSpeaker> matches;
    for (const auto& speaker : speakers_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance <= limit) matches.push_back({speaker.id, distance});
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const MatchingSpeaker& a, const MatchingSpeaker& b) { return a.distance < b.distance; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const Predicate& predicate) const {
    std::vector<std::string> ids;
    for (const auto& speaker : speakers_) {
        if (predicate(speaker)) ids.push_back(speaker.id);
    }
    return ids;
}

bool SpeakerManager::hasSpeaker(const std::string& id) const { return find(id) != nullptr; }

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    if (const Speaker* speaker = find(id)) return *speaker;
    return std::nullopt;
}

std::map<std::string, Speaker> SpeakerManager::getAllSpeakers() const {
    std::map<std::string, Speaker> table;
    for (const auto& speaker : speakers_) table.emplace(speaker.id, speaker);
    return table;
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    for (const auto& speaker : speakers_) ids.push_back(speaker.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::vector<std::string> ids = findSpeakers([](const Speaker& s) { return s.isPermanent; });
    std::sort(ids.begin(), ids.end());
    return ids;
}

// MARK: - Loading and storing whole records

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    using enum SpeakerInitializationMode;
    if (mode == reset) this->reset(preserveIfPermanent);
    for (const auto& given : speakers) {
        if (given.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + given.id +
                            " - invalid embedding size: " + numberText(given.currentEmbedding.size()));
            continue;
        }
        Speaker* stored = find(given.id);
        if (!stored) {
            speakers_.push_back(given);
        } else if (mode == skip) {
            logger_.warning("Speaker " + given.id + " is already initialized. Skipping new speaker.");
            continue;
        } else if (mode == merge) {
            if (stored->isPermanent && preserveIfPermanent) {
                logger_.warning("Failed to merge Speaker " + given.id + " into Speaker " + stored->id +
                                " because the existing speaker is permanent. Skipping");
                continue;
            }
            logger_.warning("Speaker " + given.id + " is already initialized. Merging with old speaker.");
            stored->mergeWith(given, given.name);
        } else {  // overwrite, reset
            if (stored->isPermanent && preserveIfPermanent) {
                logger_.warning("Failed to overwrite Speaker " + given.id + " because it is permanent. Skipping");
                continue;
            }
            logger_.warning("Speaker " + given.id + " is already initialized. Overwriting old speaker.");
            *stored = given;
        }
        logger_.info("Initialized known speaker: " + given.id + " with " + numberText(given.rawEmbeddings.size()) +
                     " raw embeddings");
    }
    recountIdentifiers();
    logger_.info("Initialized with " + numberText(speakers_.size()) +
                 " known speakers, next ID will be: " + numberText(nextSpeakerId_));
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    upsertSpeaker(SpeakerUpsert{.id = speaker.id,
                                .name = speaker.name,
                                .currentEmbedding = speaker.currentEmbedding,
                                .duration = speaker.duration,
                                .rawEmbeddings = speaker.rawEmbeddings,
                                .updateCount = speaker.updateCount,
                                .createdAt = speaker.createdAt,
                                .updatedAt = speaker.updatedAt,
                                .isPermanent = speaker.isPermanent});
}

void SpeakerManager::upsertSpeaker(const SpeakerUpsert& upsert) {
    if (Speaker* stored = find(upsert.id)) {
        stored->currentEmbedding = upsert.currentEmbedding;  // as passed, not normalised
        stored->duration = upsert.duration;
        stored->rawEmbeddings = upsert.rawEmbeddings;
        stored->updateCount = upsert.updateCount;
        stored->updatedAt = upsert.updatedAt.value_or(tolvane::Date());
        if (upsert.name) stored->name = *upsert.name;
        if (upsert.isPermanent) stored->isPermanent = true;
        logger_.info("Updated existing speaker: " + upsert.id);
        return;
    }
    Speaker speaker({.id = upsert.id,
                     .name = upsert.name,
                     .currentEmbedding = upsert.currentEmbedding,
                     .duration = upsert.duration,
                     .createdAt = upsert.createdAt,
                     .updatedAt = upsert.updatedAt,
                     .isPermanent = upsert.isPermanent});
    speaker.updateCount = upsert.updateCount;
    speaker.rawEmbeddings = upsert.rawEmbeddings;
    speakers_.push_back(std::move(speaker));
    countIdentifier(upsert.id);
    logger_.info("Inserted new speaker: " + upsert.id);
}

void SpeakerManager::reset(bool keepIfPermanent) {
    if (keepIfPermanent) {
        std::erase_if(speakers_, [](const Speaker& s) { return !s.isPermanent; });
    } else {
        speakers_.clear();
    }
    recountIdentifiers();
    logger_.info("Speaker database reset");
}

// MARK: - Permanence

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    if (Speaker* speaker = find(id)) {
        logger_.info("Marking speaker " + id + " as permanent.");
        speaker->isPermanent = true;
    } else {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
    }
}

void SpeakerManager::revokePermanence(const std::string& id) {
    if (Speaker* speaker = find(id)) {
        logger_.info("Revoking permanence from speaker " + id + ".");
        speaker->isPermanent = false;
    } else {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
    }
}

void SpeakerManager::resetPermanentFlags() {
    for (auto& speaker : speakers_) speaker.isPermanent = false;
}

// MARK: - Merging, pruning, reassignment, statistics

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    if (source == destination) return;
    const Speaker* from = find(source);
    Speaker* into = find(destination);
    if (!from || !into) return;
    if (stopIfPermanent && from->isPermanent) return;
    into->mergeWith(*from, mergedName);
    std::erase_if(speakers_, [&](const Speaker& s) { return s.id == source; });
}

std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                                              bool excludeIfBothPermanent) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<MergeablePair> pairs;
    for (std::size_t i = 0; i < speakers_.size(); ++i) {
        for (std::size_t j = i + 1; j < speakers_.size(); ++j) {
            const Speaker& first = speakers_[i];
            const Speaker& second = speakers_[j];
            if (excludeIfBothPermanent && first.isPermanent && second.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + first.id + " and " + second.id +
                             " as both are permanent");
                continue;
            }
            if (SpeakerUtilities::cosineDistance(first.currentEmbedding, second.currentEmbedding) < limit) {
                if (second.isPermanent) {
                    pairs.push_back({first.id, second.id});
                } else {
                    pairs.push_back({second.id, first.id});
                }
            }
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    const Speaker* speaker = find(id);
    if (keepIfPermanent && speaker && speaker->isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (!speaker) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    logger_.info("Removing speaker: " + id);
    std::erase_if(speakers_, [&](const Speaker& s) { return s.id == id; });
}

void SpeakerManager::removeSpeakersInactive(const tolvane::Date& since, bool keepIfPermanent) {
    std::erase_if(speakers_, [&](const Speaker& s) {
        if (!(s.updatedAt < since) || (keepIfPermanent && s.isPermanent)) return false;
        logger_.info("Removing speaker " + s.id + " due to inactivity");
        return true;
    });
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    const auto span = std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    removeSpeakersInactive(tolvane::Date() - span, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const Predicate& predicate, bool keepIfPermanent) {
    // The predicate is asked about every speaker, permanent ones included.
    std::erase_if(speakers_, [&](const Speaker& s) {
        if (!predicate(s) || (keepIfPermanent && s.isPermanent)) return false;
        logger_.info("Removing speaker " + s.id + " based on predicate");
        return true;
    });
}

bool SpeakerManager::reassignSegment(const tolvane::UUID& segmentId, const std::string& from, const std::string& to) {
    Speaker* source = find(from);
    Speaker* destination = find(to);
    if (!source || !destination) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& history = source->rawEmbeddings;
    const auto it = std::find_if(history.begin(), history.end(),
                                 [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (it == history.end()) {
        logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + from);
        return false;
    }
    RawEmbedding moved = *it;
    history.erase(it);
    destination->rawEmbeddings.push_back(std::move(moved));
    logger_.info("Reassigned segment " + segmentId.uuidString() + " from " + from + " to " + to);
    return true;
}

SpeakerManager::GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
    if (speakers_.empty()) return {};
    GlobalSpeakerStats stats;
    stats.totalSpeakers = static_cast<std::int64_t>(speakers_.size());
    double updates = 0;  // stored counts may be anything: no integer overflow
    for (const auto& speaker : speakers_) {
        stats.totalDuration += speaker.duration;
        updates += static_cast<double>(speaker.updateCount);
        if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
    }
    const auto average = static_cast<float>(updates / static_cast<double>(stats.totalSpeakers) / 10.0);
    logger_.info("Global stats - Speakers: " + numberText(stats.totalSpeakers) +
                 ", Duration: " + fixed(stats.totalDuration, 1) + "s, Avg confidence: " + fixed(average, 2) +
                 ", With history: " + numberText(stats.speakersWithHistory));
    stats.averageConfidence = std::min(average, 1.0f);
    return stats;
}

}  // namespace sonarith
