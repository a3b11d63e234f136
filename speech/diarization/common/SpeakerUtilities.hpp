#pragma once
// The rules of speaker tracking as stateless functions: the cosine distance
// every speaker comparison uses, the embedding quality test, a two-threshold
// assignment decision with presets, validated speaker creation, the running
// update of a main embedding, bounded histories, merging and averaging.
// Every function works on copies; messages go to the "SpeakerUtilities"
// logger. Safe to call from any thread.

#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "speech/diarization/common/Speaker.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sonarith {

struct SpeakerUtilities {
    struct AssignmentConfig {
        float maxDistanceForAssignment;  // joining needs a distance below this
        float maxDistanceForUpdate;      // refining needs a distance at most this
        float minSpeakerDuration;        // seconds to refine, and to create, a speaker
        float minSegmentDuration;        // seconds a segment needs to join at an ordinary distance

        static AssignmentConfig macOS() { return {0.65f, 0.45f, 4.0f, 1.0f}; }
        static AssignmentConfig iOS() { return {0.55f, 0.45f, 4.0f, 1.0f}; }
        static AssignmentConfig current() { return macOS(); }

        bool operator==(const AssignmentConfig&) const = default;
    };

    struct AssignmentDecision {
        bool shouldAssign = false;
        bool shouldUpdate = false;
        float confidence = 0;  // 1 - distance
        std::string reason;
        bool operator==(const AssignmentDecision&) const = default;
    };

    struct SpeakerCreationParams {
        // An absent name becomes "Speaker <id>".
        SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                              std::vector<float> embedding, tolvane::Date createdAt, tolvane::Date updatedAt);

        std::string id;
        std::string name;
        float duration;
        std::vector<float> embedding;
        tolvane::Date createdAt;
        tolvane::Date updatedAt;
        bool operator==(const SpeakerCreationParams&) const = default;
    };

    struct CreationFailure {
        std::string reason;
        bool operator==(const CreationFailure&) const = default;
    };
    // `success` carries the parameters, `failure` a reason.
    using SpeakerCreationResult = std::variant<SpeakerCreationParams, CreationFailure>;

    struct SpeakerUpdateResult {
        std::optional<std::vector<float>> updatedMainEmbedding;
        std::vector<RawEmbedding> updatedRawEmbeddings;
        float updatedDuration = 0;
        bool shouldRecalculate = false;
    };

    struct ClosestSpeaker {
        std::optional<Speaker> speaker;
        float distance;
    };

    struct RawEmbeddingAddition {
        std::vector<RawEmbedding> updated;
        bool shouldRecalculate;
    };

    struct RawEmbeddingRemoval {
        std::vector<RawEmbedding> updated;
        std::optional<RawEmbedding> removed;
        bool shouldRecalculate;
    };

    struct MergedSpeakers {
        std::vector<RawEmbedding> mergedRaw;
        float mergedDuration;
        std::optional<std::vector<float>> newMainEmbedding;
    };

    struct SegmentUpdate {
        std::vector<float> currentMainEmbedding{};
        std::vector<RawEmbedding> currentRawEmbeddings{};
        float currentDuration = 0;
        float segmentDuration = 0;
        std::vector<float> segmentEmbedding{};
        tolvane::UUID segmentId{};
        float alpha = 0.9f;
        float minSegmentDuration = 0;
    };

    // 0 for the same direction, 1 orthogonal, 2 opposite; +infinity (logged)
    // for an empty vector, different lengths or a zero vector.
    [[nodiscard]] static float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
    // Non-empty, magnitude above `minMagnitude`, every element finite.
    [[nodiscard]] static bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude = 0.1f);
    [[nodiscard]] static AssignmentDecision shouldAssignSpeaker(float distance, float duration,
                                                                const AssignmentConfig& config);
    // The first candidate with the strictly smallest finite distance.
    [[nodiscard]] static ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding,
                                                           const std::vector<Speaker>& candidates);
    [[nodiscard]] static SpeakerCreationResult validateSpeakerCreation(const std::string& id,
                                                                       const std::optional<std::string>& name,
                                                                       float duration,
                                                                       const std::vector<float>& embedding,
                                                                       const AssignmentConfig& config);
    // The validated speaker, or nothing with an error log.
    [[nodiscard]] static std::optional<Speaker> createSpeaker(const std::string& id,
                                                              const std::optional<std::string>& name, float duration,
                                                              const std::vector<float>& embedding,
                                                              const AssignmentConfig& config);
    // normalise(alpha x normalise(current) + (1 - alpha) x normalise(new)).
    [[nodiscard]] static std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current,
                                                                           const std::vector<float>& newEmbedding,
                                                                           float alpha);
    // `maxCapacity` must be at least 1.
    [[nodiscard]] static std::optional<RawEmbeddingAddition> addRawEmbedding(std::vector<RawEmbedding> history,
                                                                             const tolvane::UUID& segmentId,
                                                                             const std::vector<float>& embedding,
                                                                             const tolvane::Date& timestamp,
                                                                             std::size_t maxCapacity);
    [[nodiscard]] static RawEmbeddingRemoval removeRawEmbedding(std::vector<RawEmbedding> history,
                                                                const tolvane::UUID& segmentId);
    [[nodiscard]] static std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const SegmentUpdate& update);
    [[nodiscard]] static MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                      float speaker1Duration,
                                                      const std::vector<RawEmbedding>& speaker2Raw,
                                                      float speaker2Duration, std::size_t maxCapacity);
    // The normalised mean of the embeddings that have the first one's length.
    [[nodiscard]] static std::optional<std::vector<float>> averageEmbeddings(
        const std::vector<std::vector<float>>& embeddings);
};

}  // namespace sonarith
