#include "speech/diarization/nemotron3/Nemotron3Error.hpp"

namespace sonarith {

std::string Nemotron3Error::description() const {
    switch (case_) {
        case Case::modelLoadFailed: return "Failed to load Nemotron 3 diarization model: " + payload_;
        case Case::inferenceFailed: return "Nemotron 3 diarization inference failed: " + payload_;
        case Case::invalidState: return "Invalid Nemotron 3 diarization state: " + payload_;
    }
    return {};
}

}  // namespace sonarith
