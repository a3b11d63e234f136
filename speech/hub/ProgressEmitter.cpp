#include "speech/hub/ProgressEmitter.hpp"

#include "base/Error.hpp"

#include <cmath>

namespace sonarith {

std::optional<double> ProgressStream::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const bool ready = changed_.wait(lock, stop, [this] { return !buffer_.empty() || ended_; });
    if (!ready) {
        throw tolvane::CancellationError();
    }
    if (!buffer_.empty()) {
        const double value = buffer_.front();
        buffer_.pop_front();
        return value;
    }
    if (error_) {
        std::rethrow_exception(error_);
    }
    return std::nullopt;
}

void ProgressStream::yield(double value) {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return;
    }
    buffer_.push_back(value);
    changed_.notify_all();
}

void ProgressStream::finish(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return;
    }
    ended_ = true;
    error_ = std::move(error);
    changed_.notify_all();
}

std::shared_ptr<ProgressStream> ProgressEmitter::startSession() {
    std::lock_guard lock(mutex_);
    if (stream_) {
        return stream_;
    }
    stream_ = std::make_shared<ProgressStream>();
    isActive_ = true;
    stream_->yield(0.0);
    return stream_;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    if (!isActive_ || !stream_) {
        return;
    }
    // NaN and values at or below 0 become 0; values above 1 become 1.
    const double clamped = progress > 1.0 ? 1.0 : (progress > 0.0 ? progress : 0.0);
    stream_->yield(clamped);
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!isActive_) {
        return;
    }
    if (stream_) {
        stream_->yield(1.0);
        stream_->finish(nullptr);
    }
    stream_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (stream_) {
        stream_->finish(std::move(error));
    }
    stream_.reset();
    isActive_ = false;
}

bool ProgressEmitter::isActive() const {
    std::lock_guard lock(mutex_);
    return isActive_;
}

}  // namespace sonarith
