#pragma once
// Splits changing partial recognition text into a committed text that only
// grows and a provisional ghost tail.
//
//     auto layer = PunctuationCommitLayer::create(1.5, {".", "?", "!"}, true);
//     layer->setUpdateCallback([](const CommitLayerUpdate& update) { show(update.totalText); });
//     layer->processPartialText("Hello world. How are");  // commits "Hello world. ", ghost "How are"
//     layer->processEOU();                                  // commits the ghost
//
// Text through the last punctuation mark of a partial text is committed at
// once; the rest stays ghost text until a later mark, the debounce timer, an
// end of utterance or a manual commit. Operations are serialised: each runs
// to completion and hands its update to the callback on the calling thread
// before returning it. The debounce timer runs as its own task, holds the
// layer weakly and commits only if no later operation invalidated it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <atomic>

#include "base/Clock.hpp"
#include "base/Date.hpp"
#include "base/Task.hpp"

namespace sonarith {

struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };

    Kind kind = Kind::manualCommit;
    // The mark (one whole character) that caused a punctuation commit; empty otherwise.
    std::string mark{};

    [[nodiscard]] static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    [[nodiscard]] static CommitReason debounceTimeout() { return {Kind::debounceTimeout}; }
    [[nodiscard]] static CommitReason manualCommit() { return {Kind::manualCommit}; }
    [[nodiscard]] static CommitReason endOfUtterance() { return {Kind::endOfUtterance}; }

    bool operator==(const CommitReason&) const = default;
};

struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    // committedText immediately followed by ghostText.
    std::string totalText;
    std::optional<CommitReason> lastCommitReason;
    tolvane::Date timestamp;

    bool operator==(const CommitLayerUpdate&) const = default;
};

// The time the layer reads for its updates and waits on for its timer.
class CommitLayerClock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~CommitLayerClock() = default;
    [[nodiscard]] virtual tolvane::Date now() = 0;
    // Returns once `duration` has passed or stop was requested, whichever is first.
    virtual void sleep(Duration duration, std::stop_token stop) = 0;

    // Wall-clock time for dates, steady time for waiting.
    [[nodiscard]] static std::shared_ptr<CommitLayerClock> system();
    // Dates and waits follow `clock` (a `ManualClock` in tests): a date is the
    // reference date plus the clock's uptime, and a wait ends when a timer
    // of the clock fires.
    [[nodiscard]] static std::shared_ptr<CommitLayerClock> following(std::shared_ptr<tolvane::Clock> clock);
};

class PunctuationCommitLayer : public std::enable_shared_from_this<PunctuationCommitLayer> {
    struct Private {};

public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // `debounceTimeout` in seconds must be finite and not negative; each mark
    // is one whole character.
    [[nodiscard]] static std::shared_ptr<PunctuationCommitLayer> create(
        double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
        std::shared_ptr<CommitLayerClock> clock = CommitLayerClock::system());

    PunctuationCommitLayer(Private, double debounceTimeout, std::set<std::string> punctuationMarks,
                           bool commitOnTimeout, std::shared_ptr<CommitLayerClock> clock);
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    // `text` is the whole uncommitted stretch recognised so far.
    CommitLayerUpdate processPartialText(std::string_view text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    // Empties both texts; the callback stays.
    void reset();
    // Replaces any earlier callback. The callback must not call back into the layer.
    void setUpdateCallback(UpdateCallback callback);

private:
    class Operation;

    // The pending timer, cancelled and moved out: the caller joins it once
    // the layer's mutex is released (the timer may be waiting for it).
    [[nodiscard]] std::optional<tolvane::Task<>> invalidateDebounce();
    [[nodiscard]] std::optional<tolvane::Task<>> startDebounceTimer();
    void appendGhostToCommitted();
    CommitLayerUpdate finishUpdate(std::optional<CommitReason> reason);
    CommitLayerUpdate commitGhostByHand(CommitReason reason);
    void commitAfterTimeout(std::uint64_t generation);

    const std::chrono::nanoseconds debounceTimeout_;
    const std::set<std::string> punctuationMarks_;
    const bool commitOnTimeout_;
    const std::shared_ptr<CommitLayerClock> clock_;

    std::mutex mutex_;  // serialises the operations; guards the members below
    std::atomic<std::thread::id> operatingThread_{};
    std::string committedText_;
    std::string ghostText_;
    std::optional<tolvane::Task<>> debounceTask_;
    std::uint64_t debounceGeneration_ = 0;
    UpdateCallback updateCallback_;
};

}  // namespace sonarith
