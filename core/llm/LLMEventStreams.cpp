#include "core/llm/LLMEventStreams.hpp"

#include "base/BackgroundTasks.hpp"

#include <memory>
#include <utility>

namespace tolvane {

LLMEventStream failedLLMEventStream(std::exception_ptr error) {
    LLMEventStream stream;
    stream.sender().fail(std::move(error));
    return stream;
}

LLMEventStream producedLLMEventStream(
    std::string name, std::function<void(const LLMEventStream::Sender& sender, std::stop_token stop)> produce) {
    LLMEventStream stream;
    LLMEventStream::Sender sender = stream.sender();
    // The consumer's end stops the producer; the hook is released when the
    // channel ends, so it keeps nothing alive past the stream.
    auto stopSource = std::make_shared<std::stop_source>();
    sender.onTermination([stopSource](ChannelTermination reason) {
        if (reason == ChannelTermination::cancelled) stopSource->request_stop();
    });
    BackgroundTasks::shared().run(std::move(name), [sender, stopSource, produce = std::move(produce)](
                                                       std::stop_token drain) {
        std::stop_callback forwardDrain(drain, [&stopSource] { stopSource->request_stop(); });
        try {
            produce(sender, stopSource->get_token());
            sender.finish();
        } catch (...) {
            // After the consumer's end this does nothing.
            sender.fail(std::current_exception());
        }
    });
    return stream;
}

}  // namespace tolvane
