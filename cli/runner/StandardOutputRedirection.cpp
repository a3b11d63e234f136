#include "cli/runner/StandardOutputRedirection.hpp"

#include "cli/contract/CLIJSON.hpp"
#include "platform/net/SystemError.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tolvane {

namespace detail {

int redirectStandardOutput(int target) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    if (saved < 0) throw platform::SystemError::posix(errno);
    const int flags = ::fcntl(saved, F_GETFD);
    if (flags < 0 || ::fcntl(saved, F_SETFD, flags | FD_CLOEXEC) < 0 || ::dup2(target, STDOUT_FILENO) < 0) {
        const int error = errno;
        ::close(saved);
        throw platform::SystemError::posix(error);
    }
    return saved;
}

void restoreStandardOutput(int saved) {
    std::fflush(stdout);
    if (::dup2(saved, STDOUT_FILENO) < 0) {
        const int error = errno;
        ::close(saved);
        throw platform::SystemError::posix(error);
    }
    ::close(saved);
}

void restoreStandardOutputAfterFailure(int saved) noexcept {
    try {
        restoreStandardOutput(saved);
    } catch (const platform::SystemError& error) {
        printErr("Warning: stdout restoration failed: " + error.description());
    } catch (...) {
    }
}

}  // namespace detail

StandardOutputRedirection::StandardOutputRedirection(int target) {
    savedStdout_ = detail::redirectStandardOutput(target);
}

StandardOutputRedirection::~StandardOutputRedirection() {
    if (!savedStdout_) return;
    std::fflush(stdout);
    ::dup2(*savedStdout_, STDOUT_FILENO);
    ::close(*savedStdout_);
    savedStdout_.reset();
}

void StandardOutputRedirection::restore() {
    if (!savedStdout_) return;
    const int saved = *savedStdout_;
    savedStdout_.reset();
    detail::restoreStandardOutput(saved);
}

}  // namespace tolvane
