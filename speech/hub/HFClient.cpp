#include "speech/hub/HFClient.hpp"

#include "base/ASCIIText.hpp"
#include "base/UTF8.hpp"
#include "platform/text/Text.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/URL.hpp"
#include "speech/hub/DownloadError.hpp"
#include "speech/hub/ModelRegistry.hpp"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace sonarith {

namespace {

std::atomic<bool>& offlineFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

bool isRetryAfterSpace(char c) { return tolvane::asciiWhitespace.find(c) != std::string_view::npos; }

// Strict decoding: none when any sequence is invalid.
std::optional<std::string> strictUTF8(std::span<const std::uint8_t> s) {
    const std::string_view text(reinterpret_cast<const char*>(s.data()), s.size());
    if (!tolvane::isValidUTF8(text)) {
        return std::nullopt;
    }
    return std::string(text);
}

// Invalid sequences become U+FFFD.
std::string lossyUTF8(std::span<const std::uint8_t> s) {
    const std::string_view text(reinterpret_cast<const char*>(s.data()), s.size());
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = tolvane::utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(reinterpret_cast<const char*>(s.data() + i), n);
            i += n;
        }
    }
    return out;
}

// The first `count` code points of valid UTF-8 text.
std::string prefixCharacters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    std::size_t taken = 0;
    while (i < text.size() && taken < count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
        ++taken;
    }
    return std::string(text.substr(0, i));
}

std::span<const std::uint8_t> responseHead(std::span<const std::uint8_t> data) {
    return data.subspan(0, std::min<std::size_t>(data.size(), 512));
}

}  // namespace

platform::HttpClient& HFClient::session() {
    static platform::HttpClient* shared = [] {
        platform::HttpClientConfiguration configuration;
        if (auto proxies = ModelRegistry::configureProxySettings()) {
            configuration.httpProxy = proxies->http;
            configuration.httpsProxy = proxies->https;
        }
        // Lives for the whole process, like the session it stands for.
        return new platform::HttpClient(configuration);
    }();
    return *shared;
}

bool HFClient::offlineMode() { return offlineFlag().load(); }
void HFClient::setOfflineMode(bool on) { offlineFlag().store(on); }

std::optional<std::string> HFClient::huggingFaceToken() {
    for (std::string_view name : tokenVariables) {
        if (const char* value = std::getenv(std::string(name).c_str())) {
            return std::string(value);
        }
    }
    return std::nullopt;
}

void HFClient::authorize(platform::HttpRequest& request) {
    authorize(request, huggingFaceToken(), ModelRegistry::baseURL());
}

void HFClient::authorize(platform::HttpRequest& request, const std::optional<std::string>& token,
                         std::string_view origin) {
    request.refusesInsecureRedirects = true;
    if (!token) {
        return;
    }
    // The HTTP client's own origin rule, the one that drops credentials on
    // redirects, decides; the token never travels in the clear beyond this
    // machine.
    const auto target = platform::URL::parse(request.url);
    const auto registry = platform::URL::parse(origin);
    if (target && registry && platform::sameOrigin(*target, *registry) && platform::isSecureOrLoopback(*target)) {
        request.headers.set("Authorization", "Bearer " + *token);
    }
}

std::string HFClient::pathOf(std::string_view url) {
    const auto parsed = platform::URL::parse(url);
    return parsed ? parsed->path() : "/";
}

std::optional<std::string> HFClient::nextPageURL(const platform::HttpResponse& response) {
    const auto header = response.headers.value("Link");
    if (!header) {
        return std::nullopt;
    }
    std::string_view rest = *header;
    while (true) {
        const std::size_t open = rest.find('<');
        if (open == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t close = rest.find('>', open + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view target = rest.substr(open + 1, close - open - 1);
        const std::size_t comma = rest.find(',', close + 1);
        const std::string parameters =
            platform::asciiLowercased(rest.substr(
                close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1));
        if (const std::size_t rel = parameters.find("rel="); rel != std::string::npos) {
            std::string_view value = std::string_view(parameters).substr(rel + 4);
            value = value.substr(0, value.find(';'));
            value = tolvane::trimmedASCII(tolvane::trimmedASCII(value, " \t"), "\"");
            bool isNext = false;
            std::size_t start = 0;
            while (start <= value.size()) {
                const std::size_t space = value.find(' ', start);
                const std::string_view word = value.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
                if (word == "next") {
                    isNext = true;
                }
                if (space == std::string_view::npos) {
                    break;
                }
                start = space + 1;
            }
            if (isNext) {
                // Only absolute http and https links are followed.
                const auto link = platform::URL::parseEncoded(target);
                if (!link || (link->scheme() != "http" && link->scheme() != "https") || !link->origin()) {
                    return std::nullopt;
                }
                return std::string(target);
            }
        }
        if (comma == std::string_view::npos) {
            return std::nullopt;
        }
        rest = rest.substr(comma + 1);
        if (rest.empty()) {
            return std::nullopt;
        }
    }
}

bool HFClient::looksLikeHTML(std::span<const std::uint8_t> data) {
    const auto bytes = responseHead(data);
    std::string text = strictUTF8(bytes).value_or(lossyUTF8(bytes));
    text = platform::asciiLowercased(tolvane::trimmedASCII(text));
    return text.starts_with("<!doctype html") || text.starts_with("<html") || text.starts_with("<?xml");
}

void HFClient::validateJSONResponse(std::span<const std::uint8_t> data, std::string_view path) {
    const auto decoded = strictUTF8(responseHead(data));
    const std::string text = decoded ? std::string(tolvane::trimmedASCII(*decoded)) : std::string();
    if (text.starts_with("<") || looksLikeHTML(data)) {
        throw DownloadError::htmlErrorResponse(std::string(path), prefixCharacters(text, 100));
    }
}

std::optional<double> HFClient::retryAfter(const platform::HttpResponse& response) {
    const auto value = response.headers.value("Retry-After");
    if (!value) {
        return std::nullopt;
    }
    return retryAfterValue(*value);
}

std::optional<double> HFClient::retryAfterValue(std::string_view value) {
    const std::string text(value);
    if (!text.empty() && !isRetryAfterSpace(text.front())) {
        errno = 0;
        char* end = nullptr;
        const double seconds = std::strtod(text.c_str(), &end);
        if (end == text.c_str() + text.size() && !std::isnan(seconds)) {
            return seconds < 0 ? 0.0 : seconds;
        }
    }
    // "EEE, dd MMM yyyy HH:mm:ss zzz" in GMT.
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
    if (end == nullptr) {
        return std::nullopt;
    }
    const std::string_view zone = tolvane::trimmedASCII(std::string_view(end));
    if (std::string_view(end).empty() || !isRetryAfterSpace(*end) || (zone != "GMT" && zone != "UTC")) {
        return std::nullopt;
    }
    const std::time_t when = ::timegm(&tm);
    if (when == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    const auto now = std::chrono::system_clock::now();
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::from_time_t(when) - now).count();
    return seconds > 0 ? seconds : 0.0;
}

}  // namespace sonarith
