#pragma once
// A fake language-model provider on 127.0.0.1 for tests of the HTTP clients:
// the three routes POST /v1/chat/completions, POST /v1/messages and
// POST /api/chat, each answering in its API's form (a whole JSON answer, or
// an SSE / NDJSON stream when the request asks for one), with knobs for
// failures. Requests are recorded.

#include "tests/support/HttpTestServer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

struct FakeLLMBehaviour {
    // The answer: its text pieces (one event each when streamed), model,
    // stop reason (empty: the API's usual one) and token counts.
    std::vector<std::string> pieces{"Hel", "lo"};
    std::string model = "fake-model";
    std::string stopReason;
    std::int64_t promptTokens = 7;
    std::int64_t completionTokens = 3;

    // Sent as it is instead of the answer, with `status`.
    std::optional<std::string> rawBody;
    int status = 200;
    // A redirect to this location with `redirectStatus`.
    std::optional<std::string> redirectTo;
    int redirectStatus = 307;

    std::chrono::milliseconds delayBeforeHeaders{0};
    // Streams: stall after this many pieces (until the server's stalls are
    // released), drop the connection after them, end the body cleanly after
    // them without the terminal events, or send the API's error event after
    // them.
    std::optional<std::size_t> stallAfterPieces;
    std::optional<std::size_t> cutAfterPieces;
    std::optional<std::size_t> endAfterPieces;
    std::optional<std::size_t> errorAfterPieces;
    // Another text piece after the terminal events.
    bool textAfterTerminal = false;
    // Send the body in pieces of this many bytes with a pause between them.
    std::size_t trickleBytes = 0;
    std::chrono::milliseconds tricklePause{0};
};

class FakeLLMProviderServer {
public:
    FakeLLMProviderServer();

    // "http://127.0.0.1:<port>/v1": the base URL of every provider style
    // (Ollama's root drops the "/v1").
    [[nodiscard]] std::string baseURL() const;
    [[nodiscard]] std::string origin() const { return server_->baseURL(); }

    void setBehaviour(FakeLLMBehaviour behaviour);
    [[nodiscard]] std::vector<RecordedRequest> requests() const { return server_->requests(); }
    [[nodiscard]] HttpTestServer& server() { return *server_; }

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<HttpTestServer> server_;
};

}  // namespace tolvane::testing
