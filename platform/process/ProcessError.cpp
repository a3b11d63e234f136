#include "platform/process/ProcessError.hpp"

#include <cstring>

namespace platform {

ProcessError::ProcessError(Case kind, std::filesystem::path path, int code, std::string detail)
    : case_(kind), path_(std::move(path)), code_(code), detail_(std::move(detail)) {}

std::string ProcessError::description() const {
    std::string text;
    const std::string p = path_.string();
    switch (case_) {
        case Case::executableNotFound:
            text = "The executable " + p + " was not found.";
            break;
        case Case::notExecutable:
            text = "The file " + p + " is not an executable file.";
            break;
        case Case::launchFailed:
            text = "The program " + p + " could not be started";
            break;
        case Case::outputFileFailed:
            text = "The output file " + p + " could not be opened";
            break;
        case Case::systemCallFailed:
            text = "Running the program " + p + " failed";
            break;
    }
    if (case_ == Case::launchFailed || case_ == Case::outputFileFailed || case_ == Case::systemCallFailed) {
        if (!detail_.empty()) {
            text += ": " + detail_;
        }
        if (code_ != 0) {
            text += detail_.empty() ? ": " : " (";
            text += std::strerror(code_);
            if (!detail_.empty()) text += ")";
        }
        text += ".";
    }
    return text;
}

}  // namespace platform
