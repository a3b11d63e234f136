#pragma once
// URL loading over HTTP and HTTPS.
//
// One `HttpClient` serves any number of threads at once; each call blocks the
// calling thread until the response is complete and reuses idle connections
// of earlier calls.
//
// Non-success statuses are responses, not errors. Transport failures throw
// `platform::SystemError` in the URL-loading domain (timed out −1001, cannot
// find host −1003, cannot connect −1004, connection lost −1005, not connected
// −1009, TLS −1200, bad URL −1000, unsupported URL −1002, too many redirects
// −1007, a body in memory or a download over its limit −1103); file failures
// of `download` throw POSIX-domain errors, except a full disk, which throws a
// FileError naming the folder. When the caller's stop token is triggered the
// call throws
// `tolvane::CancellationError`; the URL-loading code −999 (cancelled) is used
// only when a stream handler asks to abort.
//
// Redirects are followed hop by hop by the client itself: only http and https
// targets are accepted, response headers start over on each hop, and
// credential headers are dropped as soon as a hop leaves the origin (scheme,
// host and port) the request was made for.

#include "platform/net/HttpHeaders.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HttpRequest {
    // The default of `maximumBodySize`.
    static constexpr std::size_t defaultMaximumBodySize = std::size_t{8} << 20;

    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::vector<std::uint8_t> body;

    // Limit on the whole exchange, redirects included. None: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    // Limit on a period without any bytes sent or received, connection set-up
    // included. None: the client's default.
    std::optional<std::chrono::milliseconds> idleTimeout;
    // Limit on setting up the connection (TLS included). None: the idle limit.
    std::optional<std::chrono::milliseconds> connectTimeout;

    // When false, a redirect answer is returned as the response.
    bool followRedirects = true;
    // When true, a redirect from https to http fails the call with −1200
    // instead of being followed.
    bool refusesInsecureRedirects = false;
    // More header names that carry credentials, besides the standard ones
    // (Authorization, Proxy-Authorization, Cookie, x-api-key, api-key). Such
    // headers are sent only to the request's own origin.
    std::vector<std::string> credentialHeaders;
    // Most bytes of a response body that `send` holds in memory; a longer body
    // ends the call with −1103 as soon as it passes the limit. Streams are not
    // limited; downloads to a file have `maximumDownloadSize`.
    std::size_t maximumBodySize = defaultMaximumBodySize;
    // Most bytes `download` writes to its file. A success answer whose
    // Content-Length is larger ends the call with −1103 before any byte is
    // written; a body that turns out larger ends it as soon as it passes the
    // limit, and the partial file is removed. None: no limit.
    std::optional<std::uint64_t> maximumDownloadSize;

    void setBody(std::string_view text) { body.assign(text.begin(), text.end()); }
};

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    // The URL that gave this response, after redirects.
    std::string url;
    // Empty when the body went to a stream handler or a file.
    std::vector<std::uint8_t> body;

    [[nodiscard]] std::string bodyText() const { return std::string(body.begin(), body.end()); }
    [[nodiscard]] bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
    // The Content-Length header as a number, or -1 when absent or unreadable.
    [[nodiscard]] std::int64_t expectedContentLength() const;
};

enum class HttpStreamAction { proceed, abort };

// Receives a response as it arrives: first the final response's status and
// headers (body empty), then its body in chunks. Returning `abort` from
// either ends the transfer with the URL-loading code −999; an exception thrown
// by either ends the transfer and leaves the call unchanged.
struct HttpStreamHandler {
    std::function<HttpStreamAction(const HttpResponse&)> onResponse;
    std::function<HttpStreamAction(std::span<const std::uint8_t>)> onData;
};

// Called after each written chunk with the bytes written so far and the
// expected total (-1 when the response does not tell it).
using HttpProgressHandler = std::function<void(std::int64_t bytesWritten, std::int64_t expectedTotal)>;

struct HttpProxy {
    std::string host;
    int port = 0;
    bool operator==(const HttpProxy&) const = default;
};

struct HttpClientConfiguration {
    // Proxy for http URLs and for https URLs (tunnelled). Without one, the
    // connection is direct: proxy variables of the environment are not read.
    std::optional<HttpProxy> httpProxy;
    std::optional<HttpProxy> httpsProxy;
    std::chrono::milliseconds defaultIdleTimeout = std::chrono::seconds(60);
    // Most hops one request may take before it fails with −1007.
    int maximumRedirects = 16;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientConfiguration configuration = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The process-wide client with the default configuration.
    static HttpClient& shared();

    [[nodiscard]] const HttpClientConfiguration& configuration() const { return configuration_; }

    // The whole response, body in memory (at most `request.maximumBodySize`
    // bytes).
    HttpResponse send(const HttpRequest& request, std::stop_token stop = {});

    // The response without its body, which went to `handler`.
    HttpResponse stream(const HttpRequest& request, const HttpStreamHandler& handler, std::stop_token stop = {});

    // Writes a success (2xx) body to `destination` through a temporary file in
    // the same folder, renamed into place when the body is complete (replacing
    // an existing file); on failure the temporary file is removed and the
    // destination is untouched. Any other status leaves the destination alone
    // and returns the response with its body (up to 1 MiB) in memory. The file
    // holds at most `request.maximumDownloadSize` bytes.
    HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination,
                          const HttpProgressHandler& onProgress = {}, std::stop_token stop = {});

private:
    class Connection;
    struct Pool;

    HttpClientConfiguration configuration_;
    std::unique_ptr<Pool> pool_;
};

}  // namespace platform
