#include "platform/fs/UniqueFd.hpp"

#include <unistd.h>

namespace platform {

void UniqueFd::reset(int fd) noexcept {
    const int previous = std::exchange(fd_, fd < 0 ? -1 : fd);
    // Linux releases the descriptor even when close fails (also on EINTR), so it is never retried.
    if (previous >= 0) ::close(previous);
}

bool UniqueFd::close() noexcept {
    const int previous = std::exchange(fd_, -1);
    return previous < 0 || ::close(previous) == 0;
}

}  // namespace platform
