#pragma once
// The one JSON POST of the clients of the maker's web service (feedback,
// discover thoughts): sends an encoded document and sorts what came back into
// a transport failure, a success or an answer with another status, which each
// client then turns into its own error.
//
//     const auto outcome = postJSON(session, {.url = url, .body = body, .timeout = 10s}, stop);
//     if (outcome.networkFailure) throw MyError::network(*outcome.networkFailure);
//     if (!outcome.succeeded()) throw MyError::server(outcome.status, outcome.text);

#include "platform/net/HttpClient.hpp"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace tolvane {

struct JSONPostRequest {
    std::string url;
    // The encoded document, sent with "Content-Type: application/json".
    std::string body;
    // Limit on the whole exchange.
    std::chrono::milliseconds timeout{0};
    // Also asks for a JSON answer ("Accept: application/json").
    bool acceptsJSON = false;
};

struct JSONPostOutcome {
    // The description of the error that kept a response from arriving.
    std::optional<std::string> networkFailure;
    int status = 0;
    // The response body when it is UTF-8 text, else empty.
    std::string text;

    [[nodiscard]] bool succeeded() const { return !networkFailure && status >= 200 && status <= 299; }
};

// Sends the request; every failure but cancellation comes back in the
// outcome. Throws `CancellationError` when `stop` is triggered.
[[nodiscard]] JSONPostOutcome postJSON(platform::HttpClient& session, const JSONPostRequest& request,
                                       std::stop_token stop = {});

}  // namespace tolvane
