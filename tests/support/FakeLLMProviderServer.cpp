#include "tests/support/FakeLLMProviderServer.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace tolvane::testing {

namespace {

using nlohmann::json;

enum class Style { chatCompletions, messages, ollama };

// A stream body and the byte offset after each text piece.
struct StreamBody {
    std::string text;
    std::vector<std::size_t> afterPiece;
};

std::string sse(const json& data) { return "data: " + data.dump() + "\n\n"; }

std::string sseEvent(const std::string& name, const json& data) { return "event: " + name + "\n" + sse(data); }

std::string textChunk(Style style, const std::string& model, const std::string& piece) {
    switch (style) {
    case Style::chatCompletions:
        return sse({{"model", model},
                    {"choices", json::array({{{"index", 0}, {"delta", {{"content", piece}}}, {"finish_reason", nullptr}}})}});
    case Style::messages:
        return sseEvent("content_block_delta", {{"type", "content_block_delta"},
                                                {"index", 0},
                                                {"delta", {{"type", "text_delta"}, {"text", piece}}}});
    case Style::ollama:
        return json{{"model", model}, {"message", {{"role", "assistant"}, {"content", piece}}}, {"done", false}}.dump() +
               "\n";
    }
    return {};
}

std::string errorChunk(Style style) {
    switch (style) {
    case Style::chatCompletions: return sse({{"error", {{"message", "The server is overloaded."}, {"type", "server_error"}}}});
    case Style::messages:
        return sseEvent("error", {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "The server is overloaded."}}}});
    case Style::ollama: return json{{"error", "The server is overloaded."}}.dump() + "\n";
    }
    return {};
}

std::string stopReasonFor(Style style, const FakeLLMBehaviour& behaviour) {
    if (!behaviour.stopReason.empty()) return behaviour.stopReason;
    return style == Style::messages ? "end_turn" : "stop";
}

StreamBody streamBody(Style style, const FakeLLMBehaviour& b) {
    StreamBody body;
    if (style == Style::messages) {
        body.text += sseEvent("message_start", {{"type", "message_start"},
                                                {"message", {{"model", b.model}, {"usage", {{"input_tokens", b.promptTokens}, {"output_tokens", 1}}}}}});
        body.text += sseEvent("content_block_start", {{"type", "content_block_start"}, {"index", 0},
                                                      {"content_block", {{"type", "text"}, {"text", ""}}}});
        body.text += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
    }
    for (std::size_t i = 0; i < b.pieces.size(); ++i) {
        if (b.errorAfterPieces == i) {
            body.text += errorChunk(style);
            return body;
        }
        if (b.endAfterPieces == i) return body;
        body.text += textChunk(style, b.model, b.pieces[i]);
        body.afterPiece.push_back(body.text.size());
    }
    if (b.errorAfterPieces == b.pieces.size()) {
        body.text += errorChunk(style);
        return body;
    }
    if (b.endAfterPieces == b.pieces.size()) return body;
    const std::string reason = stopReasonFor(style, b);
    switch (style) {
    case Style::chatCompletions:
        body.text += sse({{"model", b.model}, {"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", reason}}})}});
        body.text += sse({{"model", b.model},
                          {"choices", json::array()},
                          {"usage", {{"prompt_tokens", b.promptTokens}, {"completion_tokens", b.completionTokens},
                                     {"total_tokens", b.promptTokens + b.completionTokens}}}});
        body.text += "data: [DONE]\n\n";
        break;
    case Style::messages:
        body.text += sseEvent("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
        body.text += sseEvent("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", reason}}},
                                                {"usage", {{"output_tokens", b.completionTokens}}}});
        body.text += sseEvent("message_stop", {{"type", "message_stop"}});
        break;
    case Style::ollama:
        body.text += json{{"model", b.model}, {"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true},
                          {"done_reason", reason}, {"prompt_eval_count", b.promptTokens}, {"eval_count", b.completionTokens}}
                         .dump() +
                     "\n";
        break;
    }
    if (b.textAfterTerminal) body.text += textChunk(style, b.model, "late");
    return body;
}

std::string wholeBody(Style style, const FakeLLMBehaviour& b) {
    std::string text;
    for (const auto& piece : b.pieces) text += piece;
    const std::string reason = stopReasonFor(style, b);
    switch (style) {
    case Style::chatCompletions:
        return json{{"id", "chatcmpl-1"},
                    {"model", b.model},
                    {"choices", json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", reason}}})},
                    {"usage", {{"prompt_tokens", b.promptTokens}, {"completion_tokens", b.completionTokens},
                               {"total_tokens", b.promptTokens + b.completionTokens}}}}
            .dump();
    case Style::messages:
        return json{{"type", "message"},
                    {"model", b.model},
                    {"content", json::array({{{"type", "text"}, {"text", text}}})},
                    {"stop_reason", reason},
                    {"usage", {{"input_tokens", b.promptTokens}, {"output_tokens", b.completionTokens}}}}
            .dump();
    case Style::ollama:
        return json{{"model", b.model}, {"message", {{"role", "assistant"}, {"content", text}}}, {"done", true},
                    {"done_reason", reason}, {"prompt_eval_count", b.promptTokens}, {"eval_count", b.completionTokens}}
            .dump();
    }
    return {};
}

}  // namespace

struct FakeLLMProviderServer::Shared {
    std::mutex mutex;
    FakeLLMBehaviour behaviour;

    HttpTestResponse answer(Style style, const RecordedRequest& request) {
        FakeLLMBehaviour b;
        {
            std::lock_guard lock(mutex);
            b = behaviour;
        }
        HttpTestResponse response;
        response.delayBeforeHeaders = b.delayBeforeHeaders;
        if (b.redirectTo) {
            response = HttpTestResponse::redirect(*b.redirectTo, b.redirectStatus);
            return response;
        }
        response.status = b.status;
        response.contentType = "application/json";
        if (b.rawBody) {
            response.body = *b.rawBody;
            return response;
        }
        const json requestBody = json::parse(request.body, nullptr, false);
        const bool stream = requestBody.is_object() && requestBody.value("stream", false);
        if (!stream) {
            response.body = wholeBody(style, b);
            return response;
        }
        StreamBody body = streamBody(style, b);
        response.contentType = style == Style::ollama ? "application/x-ndjson" : "text/event-stream";
        response.chunked = true;
        const auto offsetAfter = [&](std::size_t pieces) {
            return pieces == 0 || body.afterPiece.empty() ? std::size_t{0} : body.afterPiece[std::min(pieces, body.afterPiece.size()) - 1];
        };
        if (b.stallAfterPieces) response.stallAfter = offsetAfter(*b.stallAfterPieces);
        if (b.cutAfterPieces) response.dropAfter = offsetAfter(*b.cutAfterPieces);
        response.trickleChunk = b.trickleBytes;
        response.tricklePause = b.tricklePause;
        response.body = std::move(body.text);
        return response;
    }
};

FakeLLMProviderServer::FakeLLMProviderServer()
    : shared_(std::make_shared<Shared>()), server_(std::make_unique<HttpTestServer>()) {
    auto route = [this](Style style) {
        return [shared = shared_, style](const RecordedRequest& request) { return shared->answer(style, request); };
    };
    server_->on("POST", "/v1/chat/completions", route(Style::chatCompletions));
    server_->on("POST", "/v1/messages", route(Style::messages));
    server_->on("POST", "/api/chat", route(Style::ollama));
}

std::string FakeLLMProviderServer::baseURL() const { return server_->baseURL() + "/v1"; }

void FakeLLMProviderServer::setBehaviour(FakeLLMBehaviour behaviour) {
    std::lock_guard lock(shared_->mutex);
    shared_->behaviour = std::move(behaviour);
}

}  // namespace tolvane::testing
