#include "platform/fs/FileError.hpp"

#include <cerrno>
#include <cstring>

namespace platform {

FileError::FileError(std::string operation, std::filesystem::path path, int code, std::string detail)
    : operation_(std::move(operation)), path_(std::move(path)), code_(code), detail_(std::move(detail)) {}

std::string FileError::description() const {
    std::string reason = detail_.empty() ? std::string(std::strerror(code_)) : detail_;
    return "Could not " + operation_ + " \"" + path_.string() + "\": " + reason + " (errno " +
           std::to_string(code_) + ").";
}

std::string FileError::caseName() const {
    const char* name = strerrorname_np(code_);
    return name != nullptr ? std::string(name) : std::string("E").append(std::to_string(code_));
}

void throwFileError(const std::string& operation, const std::filesystem::path& path) {
    throw FileError(operation, path, errno);
}

}  // namespace platform
