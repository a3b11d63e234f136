#include "speech/diarization/lseend/LSEENDError.hpp"

namespace sonarith {

std::string LSEENDError::description() const {
    if (message_.empty()) return caseName();
    return caseName() + ": " + message_;
}

}  // namespace sonarith
