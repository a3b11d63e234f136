#pragma once
// The package's client of the model hub: the shared HTTP session, the
// process-wide offline switch, the access token, and the small readers of hub
// answers (next-page links, HTML error pages, Retry-After).
//
// Every member is static and safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {
class HttpClient;
struct HttpRequest;
struct HttpResponse;
}  // namespace platform

namespace sonarith {

class HFClient {
public:
    HFClient() = delete;

    // Most bytes of one repository file fetched into memory (configuration,
    // vocabulary and tokenizer files), above the HTTP client's default.
    static constexpr std::size_t maximumFileSizeInMemory = std::size_t{64} << 20;

    // Variables tried in order for the access token.
    static constexpr std::string_view tokenVariables[] = {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN",
                                                          "HUGGINGFACEHUB_API_TOKEN"};

    // The shared session of hub traffic, with the registry's proxies; made on first use.
    [[nodiscard]] static platform::HttpClient& session();

    // The offline switch: when on, every listing, fetch and transfer of the
    // hub fails before sending anything. Off at start.
    [[nodiscard]] static bool offlineMode();
    static void setOfflineMode(bool on);

    // The first of the token variables that is set (an empty value counts as set).
    [[nodiscard]] static std::optional<std::string> huggingFaceToken();

    // Marks the request as hub traffic: a redirect from https to http is
    // refused. Sets "Authorization: Bearer <token>" when a token is set and
    // the request's URL is on the registry's own origin (scheme, host and
    // port of `ModelRegistry::baseURL()`) and that origin is https, or plain
    // http to a loopback address; a token is never sent anywhere else.
    static void authorize(platform::HttpRequest& request);
    // The same rule for another token and the origin it belongs to (any URL
    // on it): the header goes only to that origin, over https or plain http
    // to a loopback address. No token: only marks the request.
    static void authorize(platform::HttpRequest& request, const std::optional<std::string>& token,
                          std::string_view origin);

    // The target of the "Link" header's link whose relation includes "next";
    // none when there is none or it is not an absolute http or https URL.
    [[nodiscard]] static std::optional<std::string> nextPageURL(const platform::HttpResponse& response);

    // Whether the first 512 bytes begin like an HTML or XML document.
    [[nodiscard]] static bool looksLikeHTML(std::span<const std::uint8_t> data);

    // Throws DownloadError::htmlErrorResponse(path, first 100 characters) when
    // the body starts with "<" or looks like HTML. An empty body passes.
    static void validateJSONResponse(std::span<const std::uint8_t> data, std::string_view path);

    // Seconds to wait from the "Retry-After" header: a number (negative gives
    // 0) or an HTTP date (past gives 0); none when absent or unreadable.
    [[nodiscard]] static std::optional<double> retryAfter(const platform::HttpResponse& response);
    [[nodiscard]] static std::optional<double> retryAfterValue(std::string_view value);

    // The path of an absolute URL (without query or fragment); "/" when empty.
    [[nodiscard]] static std::string pathOf(std::string_view url);
};

}  // namespace sonarith
