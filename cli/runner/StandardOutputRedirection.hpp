#pragma once
// Pointing standard output (descriptor 1) at standard error while core work
// or child programs run, so that only the payload reaches standard output.
//
// Both mechanisms flush the C standard-output stream first (text buffered
// before the redirection still goes where stdout pointed), save a
// close-on-exec duplicate of descriptor 1 and put exactly that back, so
// properly nested redirections unwind like a stack. Failures are
// `platform::SystemError` in the POSIX domain with the failing call's errno.

#include <optional>
#include <type_traits>
#include <utility>

namespace tolvane {

namespace detail {
// Flushes stdout, saves a close-on-exec duplicate of descriptor 1 and points
// descriptor 1 at `target`. Returns the saved descriptor; throws (and leaves
// descriptor 1 unchanged) on failure.
int redirectStandardOutput(int target);
// Flushes stdout, points descriptor 1 back at `saved` and closes `saved`.
// Throws the POSIX error of a failed `dup2` (`saved` is closed either way).
void restoreStandardOutput(int saved);
// The same after a failed operation: a restoration failure is reported as
// "Warning: stdout restoration failed: …" on standard error and not thrown.
void restoreStandardOutputAfterFailure(int saved) noexcept;
}  // namespace detail

// Runs `operation` with descriptor 1 pointing at standard error and returns
// its result. The operation's error always wins over a restoration failure;
// a restoration failure after success is thrown in place of the result.
template <class Operation>
auto withStandardOutputRedirectedToStandardError(Operation&& operation) -> std::invoke_result_t<Operation&> {
    using Result = std::invoke_result_t<Operation&>;
    const int saved = detail::redirectStandardOutput(2);
    if constexpr (std::is_void_v<Result>) {
        try {
            operation();
        } catch (...) {
            detail::restoreStandardOutputAfterFailure(saved);
            throw;
        }
        detail::restoreStandardOutput(saved);
    } else {
        std::optional<Result> result;
        try {
            result.emplace(operation());
        } catch (...) {
            detail::restoreStandardOutputAfterFailure(saved);
            throw;
        }
        detail::restoreStandardOutput(saved);
        return std::move(*result);
    }
}

// Redirects descriptor 1 from construction until `restore()` or destruction.
class StandardOutputRedirection {
public:
    // Points descriptor 1 at `target` (the program always passes 2). Throws
    // the POSIX error of a failed call; descriptor 1 is then unchanged.
    explicit StandardOutputRedirection(int target);
    // Restores when still active; every failure is ignored.
    ~StandardOutputRedirection();
    StandardOutputRedirection(const StandardOutputRedirection&) = delete;
    StandardOutputRedirection& operator=(const StandardOutputRedirection&) = delete;

    // Points descriptor 1 back. Does nothing when inactive. On failure the
    // saved descriptor is closed, the object becomes inactive and the POSIX
    // error is thrown.
    void restore();

    [[nodiscard]] std::optional<int> savedStdout() const { return savedStdout_; }
    [[nodiscard]] bool isActive() const { return savedStdout_.has_value(); }

private:
    std::optional<int> savedStdout_;
};

}  // namespace tolvane
