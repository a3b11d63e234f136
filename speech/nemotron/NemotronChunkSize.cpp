#include "speech/nemotron/NemotronChunkSize.hpp"

namespace sonarith {

Repo repo(NemotronChunkSize chunkSize) {
    switch (chunkSize) {
        case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
        case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
        case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
    }
    return Repo::nemotronStreaming2240;
}

std::string subdirectory(NemotronChunkSize chunkSize) {
    return "nemotron_coreml_" + std::to_string(rawValue(chunkSize)) + "ms";
}

}  // namespace sonarith
