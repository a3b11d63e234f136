#include "core/meetings/MeetingClassificationRepositoryError.hpp"

namespace tolvane {

std::string MeetingClassificationRepositoryError::description() const {
    switch (kind_) {
    case Kind::emptyName: return "Meeting classification names cannot be empty.";
    case Kind::invalidPolicyScope:
        return "A meeting prompt policy must target either all meetings or exactly one meeting type.";
    }
    return {};
}

}  // namespace tolvane
