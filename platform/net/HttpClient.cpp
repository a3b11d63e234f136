#include "platform/net/HttpClient.hpp"

#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/net/Curl.hpp"
#include "platform/net/SystemError.hpp"
#include "platform/net/URL.hpp"

#include "base/ASCIIText.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Transport failures: the one table from libcurl results to URL-loading codes.

struct CurlCodeMapping {
    CURLcode curlCode;
    long urlCode;
};

constexpr std::array kCurlCodeTable{
    CurlCodeMapping{CURLE_UNSUPPORTED_PROTOCOL, URLErrorCode::unsupportedURL},
    CurlCodeMapping{CURLE_URL_MALFORMAT, URLErrorCode::badURL},
    CurlCodeMapping{CURLE_COULDNT_RESOLVE_PROXY, URLErrorCode::cannotFindHost},
    CurlCodeMapping{CURLE_COULDNT_RESOLVE_HOST, URLErrorCode::cannotFindHost},
    CurlCodeMapping{CURLE_COULDNT_CONNECT, URLErrorCode::cannotConnectToHost},
    CurlCodeMapping{CURLE_WEIRD_SERVER_REPLY, URLErrorCode::badServerResponse},
    CurlCodeMapping{CURLE_HTTP2, URLErrorCode::networkConnectionLost},
    CurlCodeMapping{CURLE_PARTIAL_FILE, URLErrorCode::networkConnectionLost},
    CurlCodeMapping{CURLE_OPERATION_TIMEDOUT, URLErrorCode::timedOut},
    CurlCodeMapping{CURLE_SSL_CONNECT_ERROR, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_ABORTED_BY_CALLBACK, URLErrorCode::cancelled},
    CurlCodeMapping{CURLE_TOO_MANY_REDIRECTS, URLErrorCode::httpTooManyRedirects},
    CurlCodeMapping{CURLE_GOT_NOTHING, URLErrorCode::networkConnectionLost},
    CurlCodeMapping{CURLE_SSL_ENGINE_NOTFOUND, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_SSL_ENGINE_SETFAILED, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_SEND_ERROR, URLErrorCode::networkConnectionLost},
    CurlCodeMapping{CURLE_RECV_ERROR, URLErrorCode::networkConnectionLost},
    CurlCodeMapping{CURLE_SSL_CERTPROBLEM, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_SSL_CIPHER, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_PEER_FAILED_VERIFICATION, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_BAD_CONTENT_ENCODING, URLErrorCode::badServerResponse},
    CurlCodeMapping{CURLE_USE_SSL_FAILED, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_SSL_ENGINE_INITFAILED, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_SSL_CACERT_BADFILE, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_SSL_SHUTDOWN_FAILED, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_SSL_CRL_BADFILE, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_SSL_ISSUER_ERROR, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_SSL_PINNEDPUBKEYNOTMATCH, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_SSL_INVALIDCERTSTATUS, URLErrorCode::secureConnectionFailed},
    CurlCodeMapping{CURLE_HTTP2_STREAM, URLErrorCode::networkConnectionLost},
    CurlCodeMapping{CURLE_HTTP3, URLErrorCode::networkConnectionLost},
    CurlCodeMapping{CURLE_QUIC_CONNECT_ERROR, URLErrorCode::cannotConnectToHost},
    CurlCodeMapping{CURLE_PROXY, URLErrorCode::cannotConnectToHost},
    CurlCodeMapping{CURLE_SSL_CLIENTCERT, URLErrorCode::secureConnectionFailed},
};

long urlErrorCode(CURLcode code, long osErrno) {
    // A connection that failed because the host has no route to any network
    // means the machine is offline, not that this server is unreachable.
    if (code == CURLE_COULDNT_CONNECT && (osErrno == ENETUNREACH || osErrno == ENETDOWN)) {
        return URLErrorCode::notConnectedToInternet;
    }
    for (const auto& entry : kCurlCodeTable) {
        if (entry.curlCode == code) return entry.urlCode;
    }
    return URLErrorCode::unknown;
}

std::shared_ptr<const tolvane::Error> detail(std::string typeName, std::string caseName, std::string text) {
    return std::make_shared<tolvane::GenericError>(std::move(typeName), std::move(caseName), std::move(text));
}

[[noreturn]] void throwURLError(long code, std::string text) {
    throw SystemError::url(code, detail("HttpClient", urlErrorCodeName(code), std::move(text)));
}

[[noreturn]] void throwPOSIXError(int errorNumber) { throw SystemError::posix(errorNumber); }

// ---------------------------------------------------------------------------
// Targets.

// Parses `text`, resolved against `base` when given; only absolute http and
// https URLs with a host are accepted.
URL parseTarget(const std::string& text, const URL* base) {
    std::optional<URL> url = base != nullptr ? base->resolving(text) : URL::parse(text);
    if (!url) {
        throwURLError(URLErrorCode::badURL, base ? "The redirect location could not be parsed."
                                                 : "The URL could not be parsed.");
    }
    if (url->scheme() != "http" && url->scheme() != "https") {
        throwURLError(URLErrorCode::unsupportedURL,
                      base ? "A redirect to a URL scheme other than http or https was refused."
                           : "Only http and https URLs are supported.");
    }
    if (url->host().empty()) throwURLError(URLErrorCode::badURL, "The URL has no host.");
    return std::move(*url);
}

// ---------------------------------------------------------------------------
// Request checks.

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// A method or header that could smuggle a line break into the request head is
// refused rather than sent.
void validateRequestHead(const HttpRequest& request) {
    if (!isToken(request.method)) throwURLError(URLErrorCode::badURL, "The request method is not valid.");
    for (const auto& [name, value] : request.headers.fields()) {
        if (!isToken(name)) throwURLError(URLErrorCode::badURL, "A request header name is not valid.");
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            throwURLError(URLErrorCode::badURL, "A request header value contains a line break.");
        }
    }
}

constexpr std::array<std::string_view, 5> kCredentialHeaders{"Authorization", "Proxy-Authorization", "Cookie",
                                                             "x-api-key", "api-key"};

bool isCredentialHeader(std::string_view name, const std::vector<std::string>& extra) {
    for (auto known : kCredentialHeaders) {
        if (HttpHeaders::namesEqual(name, known)) return true;
    }
    return std::any_of(extra.begin(), extra.end(), [&](const std::string& e) { return HttpHeaders::namesEqual(name, e); });
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Field values lose the blanks around them and the line end.
std::string_view trimmedFieldValue(std::string_view text) { return tolvane::trimmedASCII(text, " \t\r\n"); }

// ---------------------------------------------------------------------------
// One hop: a single request/response exchange on the wire.

struct Hop {
    const HttpStreamHandler* handler = nullptr;
    bool followRedirects = true;

    HttpResponse response;
    std::vector<HttpHeaders::Field> fields;  // of the response being read
    bool headersComplete = false;
    std::optional<std::string> redirectLocation;
    bool abortedByHandler = false;
    std::exception_ptr failure;

    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t length = size * count;
    hop.lastActivity = Clock::now();
    if (hop.headersComplete) return length;  // trailers
    try {
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

        if (line.starts_with("HTTP/")) {
            // A new status line: an interim response or the next response.
            hop.fields.clear();
            hop.response.statusCode = 0;
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                auto codeText = line.substr(space + 1, 3);
                int code = 0;
                auto [end, ec] = std::from_chars(codeText.data(), codeText.data() + codeText.size(), code);
                if (ec == std::errc() && end == codeText.data() + codeText.size()) hop.response.statusCode = code;
            }
            return length;
        }
        if (line.empty()) {
            if (hop.response.statusCode < 200) {
                hop.fields.clear();  // end of an interim (1xx) response
                return length;
            }
            hop.headersComplete = true;
            for (auto& field : hop.fields) hop.response.headers.add(std::move(field.first), std::move(field.second));
            hop.fields.clear();
            if (hop.followRedirects && isRedirectStatus(hop.response.statusCode)) {
                if (auto location = hop.response.headers.value("Location")) {
                    // Ends this hop at once; its body is of no interest.
                    hop.redirectLocation = std::move(location);
                    return 0;
                }
            }
            if (hop.handler->onResponse && hop.handler->onResponse(hop.response) == HttpStreamAction::abort) {
                hop.abortedByHandler = true;
                return 0;
            }
            return length;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            // An obsolete folded continuation of the previous field.
            if (!hop.fields.empty()) {
                hop.fields.back().second += " ";
                hop.fields.back().second += trimmedFieldValue(line);
            }
            return length;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return length;  // not a field; ignored
        hop.fields.emplace_back(std::string(line.substr(0, colon)), std::string(trimmedFieldValue(line.substr(colon + 1))));
        return length;
    } catch (...) {
        hop.failure = std::current_exception();
        return 0;
    }
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t length = size * count;
    hop.lastActivity = Clock::now();
    if (!hop.headersComplete || !hop.handler->onData) return length;
    try {
        std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(data), length);
        if (hop.handler->onData(chunk) == HttpStreamAction::abort) {
            hop.abortedByHandler = true;
            return 0;
        }
        return length;
    } catch (...) {
        hop.failure = std::current_exception();
        return 0;
    }
}

int onTransferInfo(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& hop = *static_cast<Hop*>(user);
    if (downloaded != hop.lastDownloaded || uploaded != hop.lastUploaded) {
        hop.lastDownloaded = downloaded;
        hop.lastUploaded = uploaded;
        hop.lastActivity = Clock::now();
    }
    return 0;
}

// Connection sockets are close-on-exec, so that children started while a
// connection sits in the pool do not inherit it.
curl_socket_t openCloseOnExecSocket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

void appendHeaderLine(CurlHeaderList& list, const std::string& line) {
    curl_slist* next = curl().slist_append(list.get(), line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    (void)list.release();
    list.reset(next);
}

}  // namespace

// ---------------------------------------------------------------------------

std::int64_t HttpResponse::expectedContentLength() const {
    auto text = headers.value("Content-Length");
    if (!text) return -1;
    auto view = trimmedFieldValue(*text);
    std::int64_t length = -1;
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), length);
    if (ec != std::errc() || end != view.data() + view.size() || length < 0) return -1;
    return length;
}

// A multi handle with its one easy handle; the multi handle keeps the cache of
// open connections between requests.
class HttpClient::Connection {
public:
    Connection() : multi_(curl().multi_init()), easy_(curl().easy_init()) {
        if (multi_ == nullptr || easy_ == nullptr) throw std::bad_alloc();
    }
    ~Connection() {
        curl().easy_cleanup(easy_);
        curl().multi_cleanup(multi_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    CURLM* multi() const { return multi_; }
    CURL* easy() const { return easy_; }

private:
    CURLM* multi_;
    CURL* easy_;
};

struct HttpClient::Pool {
    static constexpr std::size_t kMaximumIdle = 8;
    std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> idle;

    std::unique_ptr<Connection> take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                auto connection = std::move(idle.back());
                idle.pop_back();
                return connection;
            }
        }
        return std::make_unique<Connection>();
    }

    void give(std::unique_ptr<Connection> connection) {
        std::lock_guard lock(mutex);
        if (idle.size() < kMaximumIdle) idle.push_back(std::move(connection));
    }
};

// libcurl is loaded and initialised by the first request (Curl.hpp).
HttpClient::HttpClient(HttpClientConfiguration configuration)
    : configuration_(std::move(configuration)), pool_(std::make_unique<Pool>()) {}

HttpClient::~HttpClient() = default;

HttpClient& HttpClient::shared() {
    // Never destroyed: requests on background threads may outlive static objects.
    static auto* client = new HttpClient;
    return *client;
}

namespace {

struct Limits {
    std::optional<Clock::time_point> deadline;
    std::optional<Clock::duration> idle;
};

struct HopOutcome {
    CURLcode result = CURLE_OK;
    long osErrno = 0;
    bool cancelled = false;
    bool timedOut = false;
};

// Runs the transfer configured on `easy` until it ends, the caller cancels or
// a limit passes.
HopOutcome runHop(CURLM* multi, CURL* easy, Hop& hop, const Limits& limits, const std::stop_token& stop) {
    HopOutcome outcome;
    if (curl().multi_add_handle(multi, easy) != CURLM_OK) {
        outcome.result = CURLE_FAILED_INIT;
        return outcome;
    }
    {
        std::stop_callback wake(stop, [multi] { curl().multi_wakeup(multi); });
        while (true) {
            int running = 0;
            if (curl().multi_perform(multi, &running) != CURLM_OK) {
                outcome.result = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int queued = 0;
                while (CURLMsg* message = curl().multi_info_read(multi, &queued)) {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) outcome.result = message->data.result;
                }
                break;
            }
            if (stop.stop_requested()) {
                outcome.cancelled = true;
                break;
            }
            const auto now = Clock::now();
            auto wait = Clock::duration(std::chrono::seconds(1));
            if (limits.deadline) {
                if (now >= *limits.deadline) {
                    outcome.timedOut = true;
                    break;
                }
                wait = std::min(wait, *limits.deadline - now);
            }
            if (limits.idle) {
                const auto quietFor = now - hop.lastActivity;
                if (quietFor >= *limits.idle) {
                    outcome.timedOut = true;
                    break;
                }
                wait = std::min(wait, *limits.idle - quietFor);
            }
            const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            curl().multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(1, waitMs)), nullptr);
        }
    }
    if (outcome.result != CURLE_OK) curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &outcome.osErrno);
    curl().multi_remove_handle(multi, easy);
    return outcome;
}

}  // namespace

HttpResponse HttpClient::stream(const HttpRequest& request, const HttpStreamHandler& handler, std::stop_token stop) {
    if (stop.stop_requested()) throw tolvane::CancellationError();
    validateRequestHead(request);
    URL target = parseTarget(request.url, nullptr);

    Limits limits;
    const auto start = Clock::now();
    if (request.timeout && request.timeout->count() > 0) limits.deadline = start + *request.timeout;
    const auto idle = request.idleTimeout.value_or(configuration_.defaultIdleTimeout);
    if (idle.count() > 0) limits.idle = idle;

    std::string method = request.method;
    const std::vector<std::uint8_t>* body = &request.body;
    HttpHeaders headers = request.headers;

    struct Return {
        Pool& pool;
        std::unique_ptr<Connection> connection;
        ~Return() {
            curl().easy_reset(connection->easy());  // forget this call's buffers
            pool.give(std::move(connection));
        }
    } lease{*pool_, pool_->take()};
    CURL* easy = lease.connection->easy();
    CURLM* multi = lease.connection->multi();

    for (int redirects = 0;; ++redirects) {
        Hop hop;
        hop.handler = &handler;
        hop.followRedirects = request.followRedirects;
        hop.response.url = target.string();

        std::array<char, CURL_ERROR_SIZE> errorBuffer{};
        CurlHeaderList headerList;
        for (const auto& [name, value] : headers.fields()) {
            appendHeaderLine(headerList, value.empty() ? name + ";" : name + ": " + value);
        }
        appendHeaderLine(headerList, "Expect:");  // no 100-continue round trip before bodies

        curl().easy_reset(easy);
        curl().easy_setopt(easy, CURLOPT_URL, target.string().c_str());
        curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer.data());
        curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.get());
        curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeaderLine);
        curl().easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
        curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBodyData);
        curl().easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
        curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onTransferInfo);
        curl().easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
        curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl().easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openCloseOnExecSocket);
        if (request.connectTimeout && request.connectTimeout->count() > 0) {
            curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout->count()));
        } else if (limits.idle) {
            curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(*limits.idle).count()));
        }

        // The proxy comes only from the configuration; an empty proxy keeps
        // libcurl from taking one from the environment.
        const auto& proxy = target.scheme() == "https" ? configuration_.httpsProxy : configuration_.httpProxy;
        std::string proxyText =
            proxy ? "http://" + hostInURL(proxy->host) + ":" + std::to_string(proxy->port) : std::string();
        curl().easy_setopt(easy, CURLOPT_PROXY, proxyText.c_str());
        curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

        if (method == "GET") {
            curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (method == "POST" || !body->empty()) {
            curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            curl().easy_setopt(easy, CURLOPT_POSTFIELDS, body->empty() ? "" : reinterpret_cast<const char*>(body->data()));
            if (method != "POST") curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        const HopOutcome outcome = runHop(multi, easy, hop, limits, stop);

        if (hop.failure) std::rethrow_exception(hop.failure);
        if (outcome.cancelled) throw tolvane::CancellationError();
        if (outcome.timedOut) throwURLError(URLErrorCode::timedOut, "No response within the time limit.");

        if (hop.redirectLocation) {
            if (redirects + 1 > configuration_.maximumRedirects) {
                throwURLError(URLErrorCode::httpTooManyRedirects, "The request was redirected too many times.");
            }
            URL next = parseTarget(*hop.redirectLocation, &target);
            if (request.refusesInsecureRedirects && target.scheme() == "https" && next.scheme() == "http") {
                throwURLError(URLErrorCode::secureConnectionFailed, "A redirect from https to http was refused.");
            }
            const int status = hop.response.statusCode;
            const bool dropsBody = (status == 303 && method != "HEAD") ||
                                   ((status == 301 || status == 302) && method == "POST");
            if (dropsBody) {
                method = "GET";
                static const std::vector<std::uint8_t> kNoBody;
                body = &kNoBody;
                headers.remove("Content-Type");
                headers.remove("Content-Length");
            }
            if (!sameOrigin(next, target)) {
                HttpHeaders kept;
                for (const auto& [name, value] : headers.fields()) {
                    if (!isCredentialHeader(name, request.credentialHeaders)) kept.add(name, value);
                }
                headers = std::move(kept);
            }
            target = std::move(next);
            continue;
        }
        if (hop.abortedByHandler) throwURLError(URLErrorCode::cancelled, "The transfer was stopped by its receiver.");
        if (outcome.result != CURLE_OK) {
            std::string text = errorBuffer[0] != '\0' ? std::string(errorBuffer.data()) : curl().easy_strerror(outcome.result);
            throw SystemError::url(urlErrorCode(outcome.result, outcome.osErrno),
                                   detail("libcurl", std::to_string(static_cast<int>(outcome.result)), std::move(text)));
        }
        if (!hop.headersComplete) throwURLError(URLErrorCode::badServerResponse, "The server sent no response.");
        return std::move(hop.response);
    }
}

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) {
    const std::size_t limit = request.maximumBodySize;
    std::vector<std::uint8_t> body;
    HttpStreamHandler handler;
    handler.onData = [&body, limit](std::span<const std::uint8_t> chunk) {
        if (chunk.size() > limit - body.size()) {
            throwURLError(URLErrorCode::dataLengthExceedsMaximum, "The response body is longer than " +
                                                                      std::to_string(limit) +
                                                                      " bytes, the most this request accepts.");
        }
        body.insert(body.end(), chunk.begin(), chunk.end());
        return HttpStreamAction::proceed;
    };
    HttpResponse response = stream(request, handler, std::move(stop));
    response.body = std::move(body);
    return response;
}

HttpResponse HttpClient::download(const HttpRequest& request, const std::filesystem::path& destination,
                                  const HttpProgressHandler& onProgress, std::stop_token stop) {
    constexpr std::size_t kMaximumErrorBody = 1 << 20;

    // The temporary file beside the destination: removed unless it replaced it.
    std::optional<ReplacementFile> partial;
    // File failures are reported in the POSIX domain; a full disk as a
    // sentence that names the folder.
    const auto onFile = [&destination](const auto& body) {
        try {
            body();
        } catch (const FileError& error) {
            if (error.code() == ENOSPC || error.code() == EDQUOT) {
                const std::filesystem::path folder =
                    destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
                throw FileError("save the download in", folder, error.code(),
                                error.code() == ENOSPC ? "the disk is full" : "the disk quota is used up");
            }
            throwPOSIXError(error.code());
        }
    };
    const auto throwTooLarge = [&request](std::string_view what) {
        throwURLError(URLErrorCode::dataLengthExceedsMaximum,
                      std::string(what) + " more than " + std::to_string(*request.maximumDownloadSize) +
                          " bytes, the most this download accepts.");
    };

    bool toFile = false;
    std::int64_t written = 0;
    std::int64_t expected = -1;
    std::vector<std::uint8_t> errorBody;

    HttpStreamHandler handler;
    handler.onResponse = [&](const HttpResponse& response) {
        toFile = response.isSuccess();
        if (!toFile) return HttpStreamAction::proceed;
        expected = response.expectedContentLength();
        if (request.maximumDownloadSize && expected > 0 &&
            static_cast<std::uint64_t>(expected) > *request.maximumDownloadSize) {
            throwTooLarge("The response announces");
        }
        onFile([&] { partial.emplace(destination, ReplaceOptions{.mode = 0600}); });
        return HttpStreamAction::proceed;
    };
    handler.onData = [&](std::span<const std::uint8_t> chunk) {
        if (!toFile) {
            const auto room = kMaximumErrorBody - std::min(kMaximumErrorBody, errorBody.size());
            errorBody.insert(errorBody.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min(room, chunk.size())));
            return HttpStreamAction::proceed;
        }
        if (request.maximumDownloadSize &&
            chunk.size() > *request.maximumDownloadSize - static_cast<std::uint64_t>(written)) {
            throwTooLarge("The response body holds");
        }
        onFile([&] { partial->write(chunk); });
        written += static_cast<std::int64_t>(chunk.size());
        if (onProgress) onProgress(written, expected);
        return HttpStreamAction::proceed;
    };

    HttpResponse response = stream(request, handler, std::move(stop));
    if (!toFile) {
        response.body = std::move(errorBody);
        return response;
    }
    onFile([&] { partial->commit(); });
    return response;
}

}  // namespace platform
