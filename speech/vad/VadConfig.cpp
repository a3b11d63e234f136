#include "speech/vad/VadConfig.hpp"

namespace sonarith {

VadState VadState::initial() {
    return {std::vector<float>(stateSize, 0.0F), std::vector<float>(stateSize, 0.0F),
            std::vector<float>(contextLength, 0.0F)};
}

}  // namespace sonarith
