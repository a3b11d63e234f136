#include "cli/contract/CLIError.hpp"

#include <climits>

namespace tolvane {

std::string CLIError::description() const {
    switch (kind_) {
    case Kind::fileNotFound: return "File not found: " + value_;
    case Kind::pathTooLong: {
        std::string text = "Path too long (";
        text += std::to_string(value_.size());
        text += " bytes; the system opens paths of at most ";
        text += std::to_string(PATH_MAX - 1);
        text += " bytes): ";
        return text + value_;
    }
    case Kind::unsupportedFormat: break;
    }
    return "Unsupported format: ." + value_ + ". Supported: " + std::string(supportedMediaExtensionsText);
}

}  // namespace tolvane
