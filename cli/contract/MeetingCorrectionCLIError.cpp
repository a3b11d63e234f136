#include "cli/contract/MeetingCorrectionCLIError.hpp"

namespace tolvane {

std::string MeetingCorrectionCLIError::description() const {
    if (kind_ == Kind::invalidSegment) {
        return "No current editable transcript line matches segment '" + segment_ +
               "'. Read the latest transcript JSON and retry.";
    }
    return "Transcript line '" + segment_ +
           "' cannot be targeted at line granularity because it does not map to one editable range.";
}

}  // namespace tolvane
