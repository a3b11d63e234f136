#pragma once
// The error of every file-system operation in this layer: the operation that
// failed, the path it worked on and the POSIX error number.

#include "base/Error.hpp"

#include <filesystem>
#include <string>

namespace platform {

class FileError : public tolvane::Error {
public:
    // `code` is an errno value; `detail` replaces the system's message when set
    // (for refusals that carry no errno of their own, e.g. a foreign owner).
    FileError(std::string operation, std::filesystem::path path, int code, std::string detail = {});

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "FileError"; }
    // The symbolic errno name ("ENOENT", "EEXIST", ...).
    [[nodiscard]] std::string caseName() const override;

    // The errno value, as a POSIX error object carries it.
    [[nodiscard]] long bridgedCode() const override { return code_; }

    [[nodiscard]] int code() const { return code_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const std::string& operation() const { return operation_; }

private:
    std::string operation_;
    std::filesystem::path path_;
    int code_;
    std::string detail_;
};

// Throws a FileError for the current errno.
[[noreturn]] void throwFileError(const std::string& operation, const std::filesystem::path& path);

}  // namespace platform
