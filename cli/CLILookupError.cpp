#include "cli/CLILookupError.hpp"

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

std::string CLILookupError::caseName() const {
    switch (kind_) {
    case Kind::notFound: return "notFound";
    case Kind::ambiguous: return "ambiguous";
    case Kind::shortUUIDPrefix: return "shortUUIDPrefix";
    case Kind::emptyID: return "emptyID";
    }
    return {};
}

std::string CLIInputError::description() const {
    return kind_ == Kind::empty ? "Input is empty." : "Input must be valid UTF-8.";
}

std::string CLIInputError::caseName() const { return kind_ == Kind::empty ? "empty" : "invalidEncoding"; }

}  // namespace tolvane
