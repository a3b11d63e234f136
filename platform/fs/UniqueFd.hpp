#pragma once
// An owned file descriptor: closed exactly once, by destruction, `reset` or
// `close`. Moving hands the descriptor on; copying is not possible. Every
// descriptor that code above the C library opens and must close is held in
// one of these (the async-signal-safe crash path excepted).

#include <utility>

namespace platform {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Takes ownership of `fd`; a negative value holds nothing.
    explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership without closing.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the held descriptor (the result of close is not looked at) and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes the held descriptor now and reports whether close succeeded
    // (errno tells why not). For written files whose close may report a
    // late write error. True when nothing was held.
    [[nodiscard]] bool close() noexcept;

private:
    int fd_ = -1;
};

}  // namespace platform
