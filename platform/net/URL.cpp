#include "platform/net/URL.hpp"

#include "platform/net/Curl.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>

namespace platform {

namespace {

struct CurlURLDeleter {
    void operator()(CURLU* handle) const { curl().url_cleanup(handle); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl().free(text); }
};

std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl().url_get(handle, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(raw);
}

std::optional<int> portNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    int port = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
    if (error != std::errc() || end != text->data() + text->size() || port < 0 || port > 65535) return std::nullopt;
    return port;
}

std::string lowercasedASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool isAlphaNumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlphaNumeric(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isGeneralDelimiter(char c) { return std::string_view(":/?#[]@").find(c) != std::string_view::npos; }

// Only characters a URL holds unencoded, every "%" starting an escape.
bool isEncoded(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && !isGeneralDelimiter(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<URL> URL::read(std::string_view text, const URL* base) {
    // The transport reads C strings: a NUL would cut the text short unseen.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    CurlURL handle(curl().url());
    if (!handle) throw std::bad_alloc();
    constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME;
    if (base != nullptr && curl().url_set(handle.get(), CURLUPART_URL, base->string_.c_str(), kFlags) != CURLUE_OK) {
        return std::nullopt;
    }
    if (curl().url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), kFlags) != CURLUE_OK) return std::nullopt;

    URL url;
    auto whole = part(handle.get(), CURLUPART_URL);
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    if (!whole || !scheme) return std::nullopt;
    url.string_ = std::move(*whole);
    url.scheme_ = lowercasedASCII(std::move(*scheme));
    url.host_ = part(handle.get(), CURLUPART_HOST).value_or("");
    if (url.host_.size() >= 2 && url.host_.front() == '[' && url.host_.back() == ']') {
        url.host_ = url.host_.substr(1, url.host_.size() - 2);
    }
    url.port_ = portNumber(part(handle.get(), CURLUPART_PORT));
    url.effectivePort_ = portNumber(part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT));
    url.path_ = part(handle.get(), CURLUPART_PATH).value_or("/");
    if (url.path_.empty()) url.path_ = "/";
    url.query_ = part(handle.get(), CURLUPART_QUERY);
    url.hasUserInfo_ = part(handle.get(), CURLUPART_USER).has_value() || part(handle.get(), CURLUPART_PASSWORD).has_value();
    return url;
}

std::optional<URL> URL::parse(std::string_view text) { return read(text, nullptr); }

std::optional<URL> URL::parseEncoded(std::string_view text) {
    if (!isEncoded(text)) return std::nullopt;
    return read(text, nullptr);
}

std::optional<URL> URL::resolving(std::string_view reference) const { return read(reference, this); }

std::optional<std::string> URL::origin() const {
    if (host_.empty() || !effectivePort_) return std::nullopt;
    return scheme_ + "://" + hostInURL(lowercasedASCII(host_)) + ":" + std::to_string(*effectivePort_);
}

bool sameOrigin(const URL& a, const URL& b) {
    const auto first = a.origin();
    return first && first == b.origin();
}

std::string hostInURL(std::string_view host) {
    if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return "[" + std::string(host) + "]";
    return std::string(host);
}

std::string percentEncodedPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char c : path) {
        if (c == '/' || isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@') {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string percentEncodedQueryComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        if (isUnreserved(c)) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    const auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return c - 'A' + 10;
    };
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return std::nullopt;
        decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return decoded;
}

bool isLoopbackHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    constexpr std::string_view localhost = "localhost";
    const bool isLocalhost = host.size() == localhost.size() &&
                             std::equal(host.begin(), host.end(), localhost.begin(), [](char a, char b) {
                                 return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                             });
    if (isLocalhost || host == "::1") return true;
    in_addr address{};
    return ::inet_pton(AF_INET, std::string(host).c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool isSecureOrLoopback(const URL& url) {
    if (url.host().empty()) return false;
    return url.scheme() == "https" || (url.scheme() == "http" && isLoopbackHost(url.host()));
}

}  // namespace platform
