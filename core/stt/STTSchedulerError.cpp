#include "core/stt/STTSchedulerError.hpp"

namespace tolvane {

std::string STTSchedulerError::description() const {
    switch (kind_) {
        case Kind::droppedDueToBackpressure:
            return "Speech job dropped due to backpressure: " + std::string(tolvane::caseName(job_));
        case Kind::unavailable: return "Speech scheduler is temporarily unavailable";
    }
    return {};
}

}  // namespace tolvane
