#include "core/llm/LLMEventStreams.hpp"

#include <utility>

namespace tolvane {

LLMEventStream failedLLMEventStream(std::exception_ptr error) {
    LLMEventStream stream;
    stream.sender().fail(std::move(error));
    return stream;
}

LLMEventStream producedLLMEventStream(
    std::string name, std::function<void(const LLMEventStream::Sender& sender, std::stop_token stop)> produce) {
    return producedStream<LLMStreamEvent>(std::move(name), std::move(produce));
}

}  // namespace tolvane
