#include "speech/diarization/offline/SpeakerCountConstraints.hpp"

#include <algorithm>
#include <string>

namespace sonarith {

const AppLogger& SpeakerCountConstraints::logger() {
    static const AppLogger instance("SpeakerCountConstraints");
    return instance;
}

SpeakerCountConstraints SpeakerCountConstraints::resolve(int numEmbeddings, std::optional<int> numSpeakers,
                                                         std::optional<int> minSpeakers,
                                                         std::optional<int> maxSpeakers) {
    const auto bounded = [&](int value) { return std::max(std::min(value, numEmbeddings), 1); };
    const int upper = bounded(numSpeakers.value_or(maxSpeakers.value_or(numEmbeddings)));
    int lower = bounded(numSpeakers.value_or(minSpeakers.value_or(1)));
    if (upper < lower) {
        logger().warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" + std::to_string(upper) +
                         "); clamping minSpeakers to " + std::to_string(upper));
        lower = upper;
    }
    SpeakerCountConstraints constraints;
    constraints.minSpeakers = lower;
    constraints.maxSpeakers = upper;
    if (lower == upper) constraints.numSpeakers = lower;
    logger().debug("Resolved constraints: numSpeakers=" +
                   (constraints.numSpeakers ? std::to_string(*constraints.numSpeakers) : std::string("nil")) +
                   ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
    return constraints;
}

}  // namespace sonarith
