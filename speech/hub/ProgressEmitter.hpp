#pragma once
// Publishes the progress of one transcription at a time as a stream of
// fractions from 0 to 1: 0 first, then the reported values, then 1 and the
// end of the stream, or the error the session failed with.

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace sonarith {

// The consumer's side of one progress session.
class ProgressStream {
public:
    // The next fraction; none once the session has finished; rethrows the
    // error of a failed session after the fractions before it. Throws
    // `tolvane::CancellationError` when `stop` is triggered while waiting.
    std::optional<double> next(std::stop_token stop = {});

private:
    friend class ProgressEmitter;
    void yield(double value);
    void finish(std::exception_ptr error);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<double> buffer_;
    bool ended_ = false;
    std::exception_ptr error_;
};

class ProgressEmitter {
public:
    // The current stream, or a new session that has already yielded 0.
    std::shared_ptr<ProgressStream> startSession();
    std::shared_ptr<ProgressStream> ensureSession() { return startSession(); }
    // Yields the value limited to [0, 1] while a session is active.
    void report(double progress);
    // Yields 1 and ends an active session; does nothing otherwise.
    void finishSession();
    // Ends the session, active or not, with `error`.
    void failSession(std::exception_ptr error);

    [[nodiscard]] bool isActive() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ProgressStream> stream_;
    bool isActive_ = false;
};

}  // namespace sonarith
