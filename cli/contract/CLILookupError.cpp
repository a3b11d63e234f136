#include "cli/contract/CLILookupError.hpp"

namespace tolvane {

std::string CLILookupError::description() const {
    switch (kind_) {
    case Kind::notFound:
    case Kind::ambiguous:
        return message_;
    case Kind::shortUUIDPrefix:
        return "UUID prefixes must be at least " + std::to_string(minimumLength_) + " characters.";
    case Kind::emptyID:
        return "ID must not be empty.";
    }
    return {};
}

std::string CLIInputError::description() const {
    return kind_ == Kind::empty ? "Input is empty." : "Input must be valid UTF-8.";
}

}  // namespace tolvane
