#pragma once
// An unbounded stream of values from any number of producers to one consumer.
//
//     Channel<Level> levels;
//     levels.onTermination([engine](ChannelTermination) { engine->stopMetering(); });
//     engine->onLevel([sender = levels.sender()](Level level) { sender.send(level); });
//     while (auto level = levels.next(stop)) show(*level);
//
// The consumer owns the `Channel`; producers hold `Sender`s. The channel ends
// once, either finished by a producer (values already sent are still
// delivered, then `next` returns nothing) or cancelled by the consumer
// (cancelling a waiting `next`, calling `cancel`, or destroying the channel;
// values not yet read are dropped). The termination hook runs exactly once,
// on the thread that ended the channel, with no lock held.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/Error.hpp"

namespace tolvane {

enum class ChannelTermination { finished, cancelled };

namespace detail {

template <class T>
class ChannelState {
public:
    using Hook = std::function<void(ChannelTermination)>;

    bool send(T&& value) {
        std::lock_guard lock(mutex_);
        if (termination_) return false;
        buffer_.push_back(std::move(value));
        changed_.notify_all();
        return true;
    }

    void terminate(ChannelTermination reason) {
        std::deque<T> dropped;
        Hook hook;
        {
            std::lock_guard lock(mutex_);
            if (termination_) return;
            termination_ = reason;
            if (reason == ChannelTermination::cancelled) dropped.swap(buffer_);
            hook.swap(hook_);
            changed_.notify_all();
        }
        if (hook) hook(reason);
    }

    void setHook(Hook hook) {
        std::optional<ChannelTermination> ended;
        {
            std::lock_guard lock(mutex_);
            if (!termination_) {
                hook_.swap(hook);  // the replaced hook is destroyed outside the lock
                return;
            }
            ended = termination_;
        }
        if (hook) hook(*ended);
    }

    std::optional<T> next(const std::stop_token& stop) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, stop, [this] { return !buffer_.empty() || termination_.has_value(); });
            if (!buffer_.empty()) {
                std::optional<T> value(std::move(buffer_.front()));
                buffer_.pop_front();
                return value;
            }
            if (termination_) return std::nullopt;
        }
        terminate(ChannelTermination::cancelled);
        throw CancellationError();
    }

    [[nodiscard]] bool isTerminated() const {
        std::lock_guard lock(mutex_);
        return termination_.has_value();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<T> buffer_;
    std::optional<ChannelTermination> termination_;
    Hook hook_;
};

}  // namespace detail

template <class T>
class Channel {
    using State = detail::ChannelState<T>;

public:
    using TerminationHook = std::function<void(ChannelTermination)>;

    // The producer's side: copyable, callable from any thread. Holding a
    // sender does not keep the consumer's side open.
    class Sender {
    public:
        // Adds a value. Returns false, dropping the value, once the channel
        // has ended.
        bool send(T value) const { return state_->send(std::move(value)); }
        // Ends the channel; values already sent are still delivered.
        void finish() const { state_->terminate(ChannelTermination::finished); }
        // Sets the hook run when the channel ends (at once if it has ended),
        // replacing any earlier hook.
        void onTermination(TerminationHook hook) const { state_->setHook(std::move(hook)); }
        [[nodiscard]] bool isTerminated() const { return state_->isTerminated(); }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    Channel() : state_(std::make_shared<State>()) {}

    Channel(Channel&& other) noexcept = default;
    Channel& operator=(Channel&& other) noexcept {
        if (this != &other) {
            if (state_) state_->terminate(ChannelTermination::cancelled);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // The consumer is gone: the channel ends as cancelled.
    ~Channel() {
        if (state_) state_->terminate(ChannelTermination::cancelled);
    }

    [[nodiscard]] Sender sender() const {
        state();
        return Sender(state_);
    }

    bool send(T value) const { return state().send(std::move(value)); }
    void finish() const { state().terminate(ChannelTermination::finished); }
    void onTermination(TerminationHook hook) const { state().setHook(std::move(hook)); }
    [[nodiscard]] bool isTerminated() const { return state().isTerminated(); }

    // The next value, waiting for one if needed; nothing once the channel has
    // ended and every delivered value was read. When `stop` is requested while
    // it waits, the channel ends as cancelled and `CancellationError` is
    // thrown. A value that is already there is returned even after stop.
    std::optional<T> next(std::stop_token stop = {}) { return state().next(stop); }

    // Ends the channel from the consumer's side; unread values are dropped.
    void cancel() { state().terminate(ChannelTermination::cancelled); }

private:
    State& state() const {
        if (!state_) fatal("an empty Channel was used");
        return *state_;
    }

    std::shared_ptr<State> state_;
};

}  // namespace tolvane
