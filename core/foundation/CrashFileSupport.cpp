#include "core/foundation/CrashFileSupport.hpp"

#include "base/UUID.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvane::crash_files {

Descriptor::~Descriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

PosixError::PosixError(std::string operation, std::filesystem::path path, int code)
    : operation_(std::move(operation)), path_(std::move(path)), code_(code) {}

std::string PosixError::description() const {
    return "Could not " + operation_ + " " + path_.string() + ": " + std::strerror(code_) + ".";
}

std::string PosixError::caseName() const {
    return "NSPOSIXErrorDomain." + std::to_string(code_);
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void writeAtomically(const std::filesystem::path& file, std::string_view data, mode_t mode) {
    const auto temporary = file.parent_path() / ("." + file.filename().string() + "." + UUID().lowercasedString() + ".tmp");
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        throw PosixError("create", temporary, errno);
    }
    const auto fail = [&](const char* operation, const std::filesystem::path& path) {
        const int code = errno;
        fd = Descriptor();
        ::unlink(temporary.c_str());
        throw PosixError(operation, path, code);
    };
    if (::fchmod(fd.get(), mode) != 0) {
        fail("set permissions of", temporary);
    }
    if (!writeAll(fd.get(), data)) {
        fail("write", temporary);
    }
    if (::fsync(fd.get()) != 0) {
        fail("flush", temporary);
    }
    fd = Descriptor();
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        fail("replace", file);
    }
}

}  // namespace tolvane::crash_files
