#pragma once
// A Channel whose producer can end it with an error: the values sent before
// the error are delivered in order, then `next` throws the error. Streams of
// language-model answers use it, where a provider failure ends the stream.
//
//     ThrowingChannel<std::string> pieces;
//     tasks.start([sender = pieces.sender()](std::stop_token) {
//         try { ... sender.send(piece); ... sender.finish(); }
//         catch (...) { sender.fail(std::current_exception()); }
//     });
//     while (auto piece = pieces.next(stop)) write(*piece);   // throws the producer's error
//
// Ending from the consumer's side (cancel, a stopped `next`, destruction)
// works as for Channel and runs the termination hook, which producers use to
// stop their work.

#include "base/Channel.hpp"

#include <exception>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

namespace tolvane {

template <class T>
class ThrowingChannel {
    using Item = std::variant<T, std::exception_ptr>;

public:
    using TerminationHook = typename Channel<Item>::TerminationHook;

    class Sender {
    public:
        // Adds a value; false (the value dropped) once the channel has ended.
        bool send(T value) const { return sender_.send(Item(std::in_place_index<0>, std::move(value))); }
        // Ends the channel; values already sent are still delivered.
        void finish() const { sender_.finish(); }
        // Ends the channel with `error`, thrown by `next` after the values
        // already sent. Does nothing once the channel has ended.
        void fail(std::exception_ptr error) const {
            if (sender_.send(Item(std::in_place_index<1>, std::move(error)))) sender_.finish();
        }
        void onTermination(TerminationHook hook) const { sender_.onTermination(std::move(hook)); }
        [[nodiscard]] bool isTerminated() const { return sender_.isTerminated(); }

    private:
        friend class ThrowingChannel;
        explicit Sender(typename Channel<Item>::Sender sender) : sender_(std::move(sender)) {}
        typename Channel<Item>::Sender sender_;
    };

    [[nodiscard]] Sender sender() const { return Sender(channel_.sender()); }

    // The next value; nothing once the channel has finished and every value
    // was read. Throws the producer's error where it ended the channel, and
    // CancellationError when `stop` is requested while waiting.
    std::optional<T> next(std::stop_token stop = {}) {
        auto item = channel_.next(std::move(stop));
        if (!item) return std::nullopt;
        if (auto* error = std::get_if<1>(&*item)) std::rethrow_exception(*error);
        return std::optional<T>(std::move(std::get<0>(*item)));
    }

    void onTermination(TerminationHook hook) const { channel_.onTermination(std::move(hook)); }
    [[nodiscard]] bool isTerminated() const { return channel_.isTerminated(); }
    // Ends the channel from the consumer's side; unread values are dropped.
    void cancel() { channel_.cancel(); }

private:
    Channel<Item> channel_;
};

}  // namespace tolvane
