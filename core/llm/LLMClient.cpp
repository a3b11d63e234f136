#include "core/llm/LLMClient.hpp"

#include "core/llm/LLMEventStreams.hpp"
#include "core/llm/LLMHTTPAdapters.hpp"

#include <algorithm>
#include <utility>

namespace tolvane {

namespace {

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// One exchange read through the stream interface, so that a success body and
// an error body each get their own limit.
struct Exchange {
    int status = 0;
    std::string errorBody;
    bool errorBodyFull = false;
    bool bodyStarted = false;
    // The transfer was ended on purpose (the terminal was read, or the error
    // body is long enough); the −999 it gives is no failure.
    bool endedOnPurpose = false;
};

platform::HttpStreamHandler handlerFor(Exchange& exchange, const LLMTransportLimits& limits,
                                       std::function<platform::HttpStreamAction(std::span<const std::uint8_t>)> onSuccessData) {
    platform::HttpStreamHandler handler;
    handler.onResponse = [&exchange](const platform::HttpResponse& response) {
        exchange.status = response.statusCode;
        return platform::HttpStreamAction::proceed;
    };
    handler.onData = [&exchange, &limits, onSuccessData = std::move(onSuccessData)](std::span<const std::uint8_t> chunk) {
        if (isSuccess(exchange.status)) {
            exchange.bodyStarted = true;
            const auto action = onSuccessData(chunk);
            if (action == platform::HttpStreamAction::abort) exchange.endedOnPurpose = true;
            return action;
        }
        const std::size_t room = limits.maximumErrorBodySize - std::min(limits.maximumErrorBodySize, exchange.errorBody.size());
        exchange.errorBody.append(reinterpret_cast<const char*>(chunk.data()), std::min(room, chunk.size()));
        if (chunk.size() >= room) {
            exchange.endedOnPurpose = true;
            return platform::HttpStreamAction::abort;
        }
        return platform::HttpStreamAction::proceed;
    };
    return handler;
}

void applyLimits(platform::HttpRequest& request, const LLMTransportLimits& limits) {
    request.idleTimeout = limits.idleTimeout;
    request.connectTimeout = limits.connectTimeout;
}

}  // namespace

LLMClient::LLMClient(std::shared_ptr<platform::HttpClient> session, LLMTransportLimits limits)
    : session_(session ? std::move(session)
                       : std::shared_ptr<platform::HttpClient>(&platform::HttpClient::shared(), [](platform::HttpClient*) {})),
      limits_(limits) {}

LLMStructuredOutputCapability LLMClient::structuredOutputCapability(const LLMExecutionContext& context) {
    return apiStyle(context.providerConfig.id) == LLMAPIStyle::messages
               ? LLMStructuredOutputCapability::promptEmbeddedJSONSchema
               : LLMStructuredOutputCapability::nativeJSONSchema;
}

ChatCompletionResponse LLMClient::chatCompletion(const std::vector<ChatMessage>& messages,
                                                 const LLMExecutionContext& context,
                                                 const ChatCompletionOptions& options, std::stop_token stop) {
    const LLMProviderConfig& config = context.providerConfig;
    platform::HttpRequest request = buildLLMRequest(messages, config, options, false);
    applyLimits(request, limits_);

    Exchange exchange;
    std::string body;
    const auto handler = handlerFor(exchange, limits_, [&](std::span<const std::uint8_t> chunk) {
        if (chunk.size() > limits_.maximumAnswerSize - body.size()) throw LLMError(LLMError::Kind::invalidResponse);
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return platform::HttpStreamAction::proceed;
    });
    try {
        (void)session_->stream(request, handler, std::move(stop));
    } catch (const platform::SystemError& error) {
        if (!(exchange.endedOnPurpose && error.isURLError(platform::URLErrorCode::cancelled))) {
            throw llmErrorForTransport(config, error);
        }
    }
    if (!isSuccess(exchange.status)) throw llmErrorForStatus(config, exchange.status, exchange.errorBody);
    return parseLLMResponse(body, config, options);
}

LLMEventStream LLMClient::chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                       const LLMExecutionContext& context,
                                                       const ChatCompletionOptions& options) {
    platform::HttpRequest request;
    try {
        request = buildLLMRequest(messages, context.providerConfig, options, true);
    } catch (...) {
        return failedLLMEventStream(std::current_exception());
    }
    applyLimits(request, limits_);
    return producedLLMEventStream(
        "llm stream", [session = session_, limits = limits_, request = std::move(request), config = context.providerConfig,
                       options](const LLMEventStream::Sender& sender, std::stop_token stop) {
            LLMStreamDecoder decoder(config, options);
            const LLMStreamDecoder::Emit emit = [&sender](LLMStreamEvent event) { sender.send(std::move(event)); };
            Exchange exchange;
            const auto handler = handlerFor(exchange, limits, [&](std::span<const std::uint8_t> chunk) {
                // Nothing after the terminal event is read.
                return decoder.feed(chunk, emit) ? platform::HttpStreamAction::abort : platform::HttpStreamAction::proceed;
            });
            bool cleanEnd = true;
            try {
                (void)session->stream(request, handler, std::move(stop));
            } catch (const platform::SystemError& error) {
                const bool purposeful = exchange.endedOnPurpose && error.isURLError(platform::URLErrorCode::cancelled);
                // A connection lost once the answer is flowing ends the body
                // like a close: the consumer sees no completion.
                const bool lostMidAnswer = exchange.bodyStarted && isSuccess(exchange.status) &&
                                           error.isURLError(platform::URLErrorCode::networkConnectionLost);
                if (!purposeful && !lostMidAnswer) throw llmErrorForTransport(config, error);
                cleanEnd = purposeful;
            }
            if (!isSuccess(exchange.status)) throw llmErrorForStatus(config, exchange.status, exchange.errorBody);
            decoder.finish(emit, cleanEnd);
        });
}

void LLMClient::testConnection(const LLMExecutionContext& context, std::stop_token stop) {
    ChatCompletionOptions options;
    options.maxTokens = testConnectionTokenLimit(context.providerConfig);
    (void)chatCompletion({{ChatMessage::Role::user, "Hi", std::nullopt}}, context, options, std::move(stop));
}

}  // namespace tolvane
