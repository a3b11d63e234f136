#include "speech/diarization/common/SpeakerUtilities.hpp"

#include "base/NumberText.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/common/VDSPOperations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace sonarith {

namespace {

constexpr float infiniteDistance = std::numeric_limits<float>::infinity();
constexpr float minMagnitude = 0.1f;
constexpr std::size_t historyCapacity = 50;

const AppLogger& speakerUtilitiesLogger() {
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

using tolvane::numberText;

}  // namespace

SpeakerUtilities::SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name,
                                                               float duration, std::vector<float> embedding,
                                                               tolvane::Date createdAt, tolvane::Date updatedAt)
    : id(std::move(id)),
      name(name ? std::move(*name) : "Speaker " + this->id),
      duration(duration),
      embedding(std::move(embedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

float SpeakerUtilities::cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) {
        speakerUtilitiesLogger().error("Invalid embeddings: a.count=" + numberText(a.size()) + ", b.count=" + numberText(b.size()));
        return infiniteDistance;
    }
    float dot = 0;
    float squaresA = 0;
    float squaresB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        squaresA += a[i] * a[i];
        squaresB += b[i] * b[i];
    }
    if (!(squaresA > 0) || !(squaresB > 0)) {
        speakerUtilitiesLogger().warning("Zero magnitude embedding detected");
        return infiniteDistance;
    }
    const bool unitLength = std::fabs(squaresA - 1) <= 0.001f && std::fabs(squaresB - 1) <= 0.001f;
    const float similarity = unitLength ? dot : dot / (std::sqrt(squaresA) * std::sqrt(squaresB));
    if (similarity <= -1) return 2;
    return 1 - std::min(similarity, 1.0f);  // a NaN similarity stays NaN: never closer than anything
}

bool SpeakerUtilities::validateEmbedding(const std::vector<float>& embedding, float minimum) {
    if (embedding.empty()) {
        speakerUtilitiesLogger().error("Empty embedding");
        return false;
    }
    float squares = 0;
    for (float x : embedding) squares += x * x;
    const float magnitude = std::sqrt(squares);
    if (!(minimum < magnitude)) {
        speakerUtilitiesLogger().warning("Low magnitude embedding: " + numberText(magnitude));
        return false;
    }
    if (std::any_of(embedding.begin(), embedding.end(), [](float x) { return !std::isfinite(x); })) {
        speakerUtilitiesLogger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

SpeakerUtilities::AssignmentDecision SpeakerUtilities::shouldAssignSpeaker(float distance, float duration,
                                                                           const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    if (distance < 0.2f) {
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    }
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
        const bool update = duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate;
        return {true, update, confidence, "Sufficient confidence and duration"};
    }
    if (distance < config.maxDistanceForAssignment) return {false, false, confidence, "Duration too short"};
    return {false, false, confidence, "Distance too far"};
}

SpeakerUtilities::ClosestSpeaker SpeakerUtilities::findClosestSpeaker(const std::vector<float>& embedding,
                                                                      const std::vector<Speaker>& candidates) {
    ClosestSpeaker closest{std::nullopt, infiniteDistance};
    for (const auto& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        if (distance < closest.distance) closest = {candidate, distance};
    }
    return closest;
}

SpeakerUtilities::SpeakerCreationResult SpeakerUtilities::validateSpeakerCreation(
    const std::string& id, const std::optional<std::string>& name, float duration, const std::vector<float>& embedding,
    const AssignmentConfig& config) {
    if (duration < config.minSpeakerDuration) {
        return CreationFailure{"Duration " + numberText(duration) + " < minimum " +
                               numberText(config.minSpeakerDuration)};
    }
    if (!validateEmbedding(embedding, minMagnitude)) return CreationFailure{"Invalid embedding: failed quality checks"};
    const tolvane::Date now;
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), now, now);
}

std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                       float duration, const std::vector<float>& embedding,
                                                       const AssignmentConfig& config) {
    auto result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (const auto* failure = std::get_if<CreationFailure>(&result)) {
        speakerUtilitiesLogger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    auto& params = std::get<SpeakerCreationParams>(result);
    return Speaker({.id = params.id,
                    .name = params.name,
                    .currentEmbedding = params.embedding,
                    .duration = params.duration,
                    .createdAt = params.createdAt,
                    .updatedAt = params.updatedAt});
}

std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(const std::vector<float>& current,
                                                                    const std::vector<float>& newEmbedding,
                                                                    float alpha) {
    if (current.empty() || current.size() != newEmbedding.size() || !validateEmbedding(newEmbedding, minMagnitude)) {
        speakerUtilitiesLogger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const std::vector<float> a = VDSPOperations::l2Normalize(current);
    const std::vector<float> b = VDSPOperations::l2Normalize(newEmbedding);
    std::vector<float> blended(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) blended[i] = alpha * a[i] + (1 - alpha) * b[i];
    return VDSPOperations::l2Normalize(blended);
}

std::optional<SpeakerUtilities::RawEmbeddingAddition> SpeakerUtilities::addRawEmbedding(
    std::vector<RawEmbedding> history, const tolvane::UUID& segmentId, const std::vector<float>& embedding,
    const tolvane::Date& timestamp, std::size_t maxCapacity) {
    if (!validateEmbedding(embedding, minMagnitude)) {
        speakerUtilitiesLogger().warning("Invalid embedding for segment " + segmentId.uuidString());
        return std::nullopt;
    }
    // One entry goes at most, even when the list is over capacity; an empty
    // list has nothing to give up whatever the capacity.
    if (!history.empty() && history.size() >= maxCapacity) history.erase(history.begin());
    const bool shouldRecalculate = history.size() > 1;
    history.emplace_back(segmentId, embedding, timestamp);
    return RawEmbeddingAddition{std::move(history), shouldRecalculate};
}

SpeakerUtilities::RawEmbeddingRemoval SpeakerUtilities::removeRawEmbedding(std::vector<RawEmbedding> history,
                                                                           const tolvane::UUID& segmentId) {
    const auto it = std::find_if(history.begin(), history.end(),
                                 [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (it == history.end()) return {std::move(history), std::nullopt, false};
    RawEmbedding removed = *it;
    history.erase(it);
    const bool rest = !history.empty();
    return {std::move(history), std::move(removed), rest};
}

std::optional<SpeakerUtilities::SpeakerUpdateResult> SpeakerUtilities::updateSpeakerWithSegment(
    const SegmentUpdate& update) {
    if (update.segmentDuration < update.minSegmentDuration ||
        !validateEmbedding(update.segmentEmbedding, minMagnitude)) {
        return std::nullopt;
    }
    const std::vector<float> normalized = VDSPOperations::l2Normalize(update.segmentEmbedding);
    auto added = addRawEmbedding(update.currentRawEmbeddings, update.segmentId, normalized, tolvane::Date(),
                                 historyCapacity);
    SpeakerUpdateResult result;
    result.updatedMainEmbedding = updateEmbedding(update.currentMainEmbedding, normalized, update.alpha);
    result.updatedRawEmbeddings = added ? std::move(added->updated) : update.currentRawEmbeddings;
    result.updatedDuration = update.currentDuration + update.segmentDuration;
    result.shouldRecalculate = added && added->shouldRecalculate;
    return result;
}

SpeakerUtilities::MergedSpeakers SpeakerUtilities::mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                                 float speaker1Duration,
                                                                 const std::vector<RawEmbedding>& speaker2Raw,
                                                                 float speaker2Duration, std::size_t maxCapacity) {
    std::vector<RawEmbedding> merged = speaker1Raw;
    merged.insert(merged.end(), speaker2Raw.begin(), speaker2Raw.end());
    if (merged.size() > maxCapacity) {
        std::stable_sort(merged.begin(), merged.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(maxCapacity), merged.end());
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(merged.size());
    for (const auto& raw : merged) embeddings.push_back(raw.embedding);
    return {std::move(merged), speaker1Duration + speaker2Duration, averageEmbeddings(embeddings)};
}

std::optional<std::vector<float>> SpeakerUtilities::averageEmbeddings(
    const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const std::size_t length = embeddings.front().size();
    std::vector<float> sum(length, 0);
    std::size_t counted = 0;
    for (const auto& embedding : embeddings) {
        if (embedding.size() != length) continue;
        for (std::size_t i = 0; i < length; ++i) sum[i] += embedding[i];
        ++counted;
    }
    for (float& x : sum) x /= static_cast<float>(counted);
    return VDSPOperations::l2Normalize(sum);
}

}  // namespace sonarith
