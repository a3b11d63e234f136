#include "cli/contract/CLIError.hpp"

namespace tolvane {

std::string CLIError::description() const {
    if (kind_ == Kind::fileNotFound) return "File not found: " + value_;
    return "Unsupported format: ." + value_ + ". Supported: " + std::string(supportedMediaExtensionsText);
}

}  // namespace tolvane
