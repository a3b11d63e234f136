#pragma once
// An in-process HTTP/1.1 server on 127.0.0.1 for tests of network code.
//
// It listens on a free port from construction until `stop()` or destruction,
// records every request and answers through handlers registered per method
// and path (other requests get 404). A response can be plain, slow (a delay
// before the headers), trickled (the body in pieces with pauses), stalled
// (headers and part of the body, then nothing until `releaseStalls()`), cut
// off (the connection dropped part-way), endless, a redirect, or no answer at
// all.
// Every wait watches the server's stop flag, so destruction never hangs.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::testing {

struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // the raw text after "?", empty when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Case-insensitive lookup of the first header of that name.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct HttpTestResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType = "text/plain";

    // Wait this long before sending anything.
    std::chrono::milliseconds delayBeforeHeaders{0};
    // Send the body in pieces of `trickleChunk` bytes with `tricklePause`
    // between them (0: all at once).
    std::size_t trickleChunk = 0;
    std::chrono::milliseconds tricklePause{0};
    // Send the headers and this many body bytes, then send nothing more until
    // `releaseStalls()` (the rest follows) or the server stops.
    std::optional<std::size_t> stallAfter;
    // Send the headers and this many body bytes, then drop the connection.
    std::optional<std::size_t> dropAfter;
    // Never send anything; the request hangs until the server stops.
    bool neverAnswer = false;
    // Send the body chunked instead of with a Content-Length.
    bool chunked = false;
    // Send the body chunked over and over, never ending, until the client
    // closes the connection or the server stops.
    bool endless = false;

    static HttpTestResponse text(int status, std::string body);
    static HttpTestResponse redirect(std::string location, int status = 302);
};

class HttpTestServer {
public:
    using Handler = std::function<HttpTestResponse(const RecordedRequest&)>;

    // By default every connection carries one request and is closed after its
    // answer: a kept-alive idle connection holds a server worker that stop()
    // waits out (about a second). `keepAlive` keeps connections open for the
    // tests that look at a client's connection pool.
    enum class Connections { onePerRequest, keepAlive };
    explicit HttpTestServer(Connections connections = Connections::onePerRequest);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string baseURL() const;
    // baseURL() followed by `path`.
    [[nodiscard]] std::string url(std::string_view path) const;
    [[nodiscard]] int port() const;

    // Answers `method` requests for exactly `path` (a later registration of
    // the same pair replaces the earlier one). HEAD requests use GET handlers.
    void on(std::string method, std::string path, Handler handler);
    void on(std::string method, std::string path, HttpTestResponse response);
    // Answers the requests that no exact registration takes (a server of
    // endlessly many paths); none: 404.
    void otherwise(Handler handler);

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::size_t requestCount() const;
    // Responses whose body could not be written to the end because the client
    // had closed the connection.
    [[nodiscard]] std::size_t abandonedCount() const;

    // Lets every stalled response, current and future, send the rest.
    void releaseStalls();
    // Stops listening and ends every open exchange; idempotent.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tolvane::testing
