#include "speech/diarization/offline/VBxOutput.hpp"

#include <algorithm>
#include <iterator>
#include <set>

namespace sonarith {

int VBxOutput::activeClusterCount() const {
    if (pi.empty()) return numClusters;
    return static_cast<int>(std::count_if(pi.begin(), pi.end(), [](double w) { return w > activeClusterEpsilon; }));
}

int VBxOutput::assignedClusterCount() const {
    std::set<std::ptrdiff_t> winners;
    for (const auto& row : gamma) {
        if (row.empty()) continue;
        winners.insert(std::distance(row.begin(), std::max_element(row.begin(), row.end())));
    }
    return winners.empty() ? activeClusterCount() : static_cast<int>(winners.size());
}

}  // namespace sonarith
