#pragma once
// Building the event streams that clients return: one that fails at once, and
// one fed by a producer on a background thread that stops when the consumer
// ends the stream.

#include "base/BackgroundTasks.hpp"
#include "base/ThrowingChannel.hpp"
#include "core/llm/LLMClientProtocol.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

namespace tolvane {

// A stream that ends at once with `error` (for failures found before any
// request is sent).
[[nodiscard]] LLMEventStream failedLLMEventStream(std::exception_ptr error);

// A stream of `T` fed by `produce`, which runs in `BackgroundTasks::shared()`
// under `name`. `produce` sends values and returns normally when it is done
// (the stream then finishes); an exception it throws ends the stream with
// that error. Its stop token fires when the consumer ends the stream (cancel,
// a stopped `next`, destruction) or the process drains its work.
template <class T>
[[nodiscard]] ThrowingChannel<T> producedStream(
    std::string name, std::function<void(const typename ThrowingChannel<T>::Sender& sender, std::stop_token stop)> produce) {
    ThrowingChannel<T> stream;
    typename ThrowingChannel<T>::Sender sender = stream.sender();
    // The consumer's end stops the producer; the hook is released when the
    // channel ends, so it keeps nothing alive past the stream.
    auto stopSource = std::make_shared<std::stop_source>();
    sender.onTermination([stopSource](ChannelTermination reason) {
        if (reason == ChannelTermination::cancelled) stopSource->request_stop();
    });
    BackgroundTasks::shared().run(std::move(name), [sender, stopSource, produce = std::move(produce)](
                                                       std::stop_token drain) {
        std::stop_callback forwardDrain(drain, [&stopSource] { stopSource->request_stop(); });
        std::exception_ptr failure;
        try {
            produce(sender, stopSource->get_token());
        } catch (...) {
            failure = std::current_exception();
        }
        // The error is handed on once this thread has let go of it, so the
        // consumer holds the last reference and destroys it where it read it.
        // After the consumer's end this does nothing.
        if (failure) {
            sender.fail(std::move(failure));
        } else {
            sender.finish();
        }
    });
    return stream;
}

// The event stream of a client, fed by `produce` as `producedStream` is.
[[nodiscard]] LLMEventStream producedLLMEventStream(
    std::string name, std::function<void(const LLMEventStream::Sender& sender, std::stop_token stop)> produce);

}  // namespace tolvane
