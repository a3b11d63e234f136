#include "speech/parakeet_streaming/PunctuationCommitLayer.hpp"

#include <cmath>
#include <condition_variable>
#include <utility>
#include <vector>

#include "base/Error.hpp"
#include "platform/text/Text.hpp"

namespace sonarith {

namespace {

class SystemCommitLayerClock final : public CommitLayerClock {
public:
    tolvane::Date now() override { return tolvane::Date::now(); }

    void sleep(Duration duration, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, duration, [] { return false; });
    }
};

class FollowingCommitLayerClock final : public CommitLayerClock {
public:
    explicit FollowingCommitLayerClock(std::shared_ptr<tolvane::Clock> clock) : clock_(std::move(clock)) {}

    tolvane::Date now() override {
        return tolvane::Date::fromSecondsSinceReferenceDate(static_cast<double>(clock_->uptimeNanoseconds()) / 1e9);
    }

    void sleep(Duration duration, std::stop_token stop) override {
        struct Wake {
            std::mutex mutex;
            std::condition_variable_any condition;
            bool fired = false;
        };
        auto wake = std::make_shared<Wake>();
        auto timer = clock_->start("punctuation_commit_debounce", duration, [wake] {
            std::lock_guard lock(wake->mutex);
            wake->fired = true;
            wake->condition.notify_all();
        });
        std::unique_lock lock(wake->mutex);
        wake->condition.wait(lock, stop, [&] { return wake->fired; });
        lock.unlock();
        timer->cancel();
    }

private:
    std::shared_ptr<tolvane::Clock> clock_;
};

// A character is whitespace when each of its scalars has White_Space ("\r\n" is one character).
bool isWhiteSpaceCharacter(std::string_view character) {
    const std::u32string scalars = platform::toUTF32(character);
    if (scalars.empty()) return false;
    for (char32_t scalar : scalars) {
        if (!platform::isWhiteSpace(scalar)) return false;
    }
    return true;
}

std::chrono::nanoseconds debounceNanoseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        tolvane::fatal("the punctuation commit debounce timeout must be finite and not negative");
    }
    const double nanoseconds = std::trunc(seconds * 1e9);
    // 2^63 and above do not fit: such a wait never ends in practice.
    if (nanoseconds >= 9223372036854775808.0) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

}  // namespace

std::shared_ptr<CommitLayerClock> CommitLayerClock::system() { return std::make_shared<SystemCommitLayerClock>(); }

std::shared_ptr<CommitLayerClock> CommitLayerClock::following(std::shared_ptr<tolvane::Clock> clock) {
    return std::make_shared<FollowingCommitLayerClock>(std::move(clock));
}

// Holds the layer's mutex for one operation, refuses a call from the layer's
// own callback, and joins the timers the operation retired once the mutex is
// released.
class PunctuationCommitLayer::Operation {
public:
    explicit Operation(PunctuationCommitLayer& layer) : layer_(layer) {
        if (layer.operatingThread_.load() == std::this_thread::get_id()) {
            tolvane::fatal("the punctuation commit layer was called from its own update callback");
        }
        lock_ = std::unique_lock(layer.mutex_);
        layer.operatingThread_.store(std::this_thread::get_id());
    }

    ~Operation() {
        layer_.operatingThread_.store({});
        lock_.unlock();
        retired_.clear();
    }

    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    void retire(std::optional<tolvane::Task<>> task) {
        if (task) retired_.push_back(std::move(*task));
    }

private:
    PunctuationCommitLayer& layer_;
    std::unique_lock<std::mutex> lock_;
    std::vector<tolvane::Task<>> retired_;
};

std::shared_ptr<PunctuationCommitLayer> PunctuationCommitLayer::create(double debounceTimeout,
                                                                       std::set<std::string> punctuationMarks,
                                                                       bool commitOnTimeout,
                                                                       std::shared_ptr<CommitLayerClock> clock) {
    return std::make_shared<PunctuationCommitLayer>(Private{}, debounceTimeout, std::move(punctuationMarks),
                                                    commitOnTimeout, std::move(clock));
}

PunctuationCommitLayer::PunctuationCommitLayer(Private, double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, std::shared_ptr<CommitLayerClock> clock)
    : debounceTimeout_(debounceNanoseconds(debounceTimeout)),
      punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout),
      clock_(std::move(clock)) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    // A pending timer wakes up and ends; one running this destructor itself
    // (it held the last reference) is handed to the background tasks.
    if (debounceTask_) debounceTask_->cancel();
}

std::optional<tolvane::Task<>> PunctuationCommitLayer::invalidateDebounce() {
    std::optional<tolvane::Task<>> retired = std::exchange(debounceTask_, std::nullopt);
    if (retired) retired->cancel();
    ++debounceGeneration_;  // unsigned: wraps around
    return retired;
}

std::optional<tolvane::Task<>> PunctuationCommitLayer::startDebounceTimer() {
    std::optional<tolvane::Task<>> retired = invalidateDebounce();
    debounceTask_.emplace([weak = weak_from_this(), clock = clock_, timeout = debounceTimeout_,
                           commitOnTimeout = commitOnTimeout_,
                           generation = debounceGeneration_](std::stop_token stop) {
        clock->sleep(timeout, stop);
        if (stop.stop_requested()) return;
        const std::shared_ptr<PunctuationCommitLayer> layer = weak.lock();
        if (!layer || !commitOnTimeout || stop.stop_requested()) return;
        layer->commitAfterTimeout(generation);
    });
    return retired;
}

void PunctuationCommitLayer::appendGhostToCommitted() {
    if (ghostText_.empty()) return;
    if (!committedText_.empty()) {
        const std::size_t last = platform::graphemeBoundaryAtOrBefore(committedText_, committedText_.size() - 1);
        if (!isWhiteSpaceCharacter(std::string_view(committedText_).substr(last))) committedText_ += ' ';
    }
    committedText_ += ghostText_;
    ghostText_.clear();
}

CommitLayerUpdate PunctuationCommitLayer::finishUpdate(std::optional<CommitReason> reason) {
    CommitLayerUpdate update{committedText_, ghostText_, committedText_ + ghostText_, std::move(reason), clock_->now()};
    if (updateCallback_) updateCallback_(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(std::string_view text) {
    Operation operation(*this);
    operation.retire(invalidateDebounce());

    // The last mark, searched character by character from the end.
    const std::vector<std::size_t> boundaries = platform::graphemeBoundaries(text);
    for (std::size_t index = boundaries.size() - 1; index > 0; --index) {
        const std::size_t start = boundaries[index - 1];
        const std::size_t afterMark = boundaries[index];
        const std::string mark(text.substr(start, afterMark - start));
        if (!punctuationMarks_.contains(mark)) continue;

        std::size_t ghostStart = afterMark;
        for (std::size_t next = index + 1; next < boundaries.size(); ++next) {
            const std::size_t end = boundaries[next];
            if (!isWhiteSpaceCharacter(text.substr(ghostStart, end - ghostStart))) break;
            ghostStart = end;
        }
        committedText_ += text.substr(0, afterMark);
        if (ghostStart == afterMark) {
            committedText_ += ' ';
        } else {
            committedText_ += text.substr(afterMark, ghostStart - afterMark);
        }
        ghostText_ = std::string(text.substr(ghostStart));
        return finishUpdate(CommitReason::punctuation(mark));
    }

    ghostText_ = std::string(text);
    operation.retire(startDebounceTimer());
    return finishUpdate(std::nullopt);
}

CommitLayerUpdate PunctuationCommitLayer::commitGhostByHand(CommitReason reason) {
    Operation operation(*this);
    operation.retire(invalidateDebounce());
    appendGhostToCommitted();
    return finishUpdate(std::move(reason));
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return commitGhostByHand(CommitReason::endOfUtterance()); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return commitGhostByHand(CommitReason::manualCommit()); }

void PunctuationCommitLayer::reset() {
    Operation operation(*this);
    operation.retire(invalidateDebounce());
    committedText_.clear();
    ghostText_.clear();
    (void)finishUpdate(std::nullopt);
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    Operation operation(*this);
    updateCallback_ = std::move(callback);
}

void PunctuationCommitLayer::commitAfterTimeout(std::uint64_t generation) {
    Operation operation(*this);
    // A later operation invalidated this timer after it passed its cancellation checks.
    if (generation != debounceGeneration_ || ghostText_.empty()) return;
    appendGhostToCommitted();
    (void)finishUpdate(CommitReason::debounceTimeout());
}

}  // namespace sonarith
