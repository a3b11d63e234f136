#pragma once
// Requested speaker counts (exact, minimum, maximum; each optional) turned
// into one consistent set of bounds the clustering can meet with the
// embeddings at hand. Never fails: requests are bounded and an inverted range
// is repaired with a warning.

#include "speech/core/AppLogger.hpp"

#include <optional>

namespace sonarith {

struct SpeakerCountConstraints {
    std::optional<int> numSpeakers;  // set exactly when minSpeakers == maxSpeakers
    int minSpeakers = 1;
    int maxSpeakers = 1;

    [[nodiscard]] static SpeakerCountConstraints resolve(int numEmbeddings, std::optional<int> numSpeakers,
                                                         std::optional<int> minSpeakers,
                                                         std::optional<int> maxSpeakers);
    static const AppLogger& logger();

    bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace sonarith
