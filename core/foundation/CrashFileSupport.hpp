#pragma once
// File helpers of the crash reporter, the crash report store and the crash
// context archive. The foundation sits below the platform file layer, so these
// few POSIX calls live here: an owned descriptor, a POSIX-domain error,
// complete writes and crash-safe replacement of a file.

#include "base/Error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tolvane::crash_files {

// An open descriptor, closed on destruction.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// An error of the POSIX domain: the operation, the path and errno.
class PosixError : public Error {
public:
    PosixError(std::string operation, std::filesystem::path path, int code);
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "NSError"; }
    // "NSPOSIXErrorDomain." and the code.
    [[nodiscard]] std::string caseName() const override;
    [[nodiscard]] int code() const { return code_; }

private:
    std::string operation_;
    std::filesystem::path path_;
    int code_;
};

// Writes all of `data`, retrying interrupted writes; false on failure.
bool writeAll(int fd, std::string_view data);

// Writes `data` to a temporary file in the same folder, flushes it and renames
// it over `file`. Throws PosixError; the temporary file is removed on failure.
void writeAtomically(const std::filesystem::path& file, std::string_view data, mode_t mode);

}  // namespace tolvane::crash_files
