#pragma once
// Building the event streams that clients return: one that fails at once, and
// one fed by a producer on a background thread that stops when the consumer
// ends the stream.

#include "core/llm/LLMClientProtocol.hpp"

#include <exception>
#include <functional>
#include <stop_token>
#include <string>

namespace tolvane {

// A stream that ends at once with `error` (for failures found before any
// request is sent).
[[nodiscard]] LLMEventStream failedLLMEventStream(std::exception_ptr error);

// A stream fed by `produce`, which runs in `BackgroundTasks::shared()` under
// `name`. `produce` sends events and returns normally when its answer is
// complete (the stream then finishes); an exception it throws ends the stream
// with that error. Its stop token fires when the consumer ends the stream
// (cancel, a stopped `next`, destruction) or the process drains its work.
[[nodiscard]] LLMEventStream producedLLMEventStream(
    std::string name, std::function<void(const LLMEventStream::Sender& sender, std::stop_token stop)> produce);

}  // namespace tolvane
