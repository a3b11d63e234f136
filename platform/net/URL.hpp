#pragma once
// Absolute URLs, read the way the HTTP client's transport reads them, so that
// what code checks and what goes on the wire are the same URL.
//
//     auto url = platform::URL::parse("https://Hub.example:443/a/../b?x=1");
//     url->string();        // "https://Hub.example:443/b?x=1"
//     url->origin();        // "https://hub.example:443"
//     url->resolving("c");  // "https://Hub.example:443/c"
//
// A URL is a value: parsing copies out every part, and two URLs compare equal
// when all their parts do.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
public:
    // An absolute URL: a scheme, "://" and what follows. None for relative
    // references, texts with white space, control characters or a NUL, hosts
    // or ports that cannot be read, and anything else the transport refuses.
    [[nodiscard]] static std::optional<URL> parse(std::string_view text);
    // The same, and every character stands in the URL as it is: letters,
    // digits, "-._~", the delimiters ":/?#[]@!$&'()*+,;=", and "%" followed by
    // two hexadecimal digits. For addresses this program builds or receives as
    // finished URLs.
    [[nodiscard]] static std::optional<URL> parseEncoded(std::string_view text);

    // `reference` ("c", "../c", "/c", "?q", "//host/c" or an absolute URL)
    // resolved against this URL, dot segments removed; none when unreadable.
    [[nodiscard]] std::optional<URL> resolving(std::string_view reference) const;

    // The whole URL as the transport writes it: scheme in lower case, dot
    // segments removed, "/" for an empty path.
    [[nodiscard]] const std::string& string() const { return string_; }
    // In lower case.
    [[nodiscard]] const std::string& scheme() const { return scheme_; }
    // As written (an IPv6 address without its brackets); empty when the URL
    // has none.
    [[nodiscard]] const std::string& host() const { return host_; }
    // The port written in the URL.
    [[nodiscard]] std::optional<int> port() const { return port_; }
    // The written port, else the scheme's default (http 80, https 443); none
    // when there is neither.
    [[nodiscard]] std::optional<int> effectivePort() const { return effectivePort_; }
    // Still percent-encoded; "/" when the URL has no path.
    [[nodiscard]] const std::string& path() const { return path_; }
    // The text after "?", without the fragment; none when there is no "?".
    [[nodiscard]] const std::optional<std::string>& query() const { return query_; }
    [[nodiscard]] bool hasUserInfo() const { return hasUserInfo_; }

    // "scheme://host:port" with host in lower case (an IPv6 address in
    // brackets) and the effective port; none without a host or a port.
    [[nodiscard]] std::optional<std::string> origin() const;

    bool operator==(const URL&) const = default;

private:
    URL() = default;
    static std::optional<URL> read(std::string_view text, const URL* base);

    std::string string_;
    std::string scheme_;
    std::string host_;
    std::optional<int> port_;
    std::optional<int> effectivePort_;
    std::string path_;
    std::optional<std::string> query_;
    bool hasUserInfo_ = false;
};

// Whether both URLs have an origin and it is the same: scheme, host (ignoring
// ASCII case) and effective port, so that "http://h/" and "http://h:80/"
// share one. This decides where credentials may go.
[[nodiscard]] bool sameOrigin(const URL& a, const URL& b);

// Whether `host` (as `URL::host()` gives it, brackets around an IPv6 address
// allowed) names this machine: "localhost" in any case, an IPv4 address in
// 127.0.0.0/8, or ::1. A name that merely starts with "127." is not one.
[[nodiscard]] bool isLoopbackHost(std::string_view host);

// Whether what is sent to `url` stays off the open network in the clear:
// https, or plain http only to this machine (a loopback host). Credentials,
// and downloads that decide what runs, go only where this holds.
[[nodiscard]] bool isSecureOrLoopback(const URL& url);

// A host name as it stands in a URL: an IPv6 address in brackets (added
// unless present), any other host unchanged.
[[nodiscard]] std::string hostInURL(std::string_view host);

// Each "/"-separated segment of `path` percent-encoded byte by byte (letters,
// digits, "-._~", "!$&'()*+,;=", ":" and "@" stay), the separators kept.
[[nodiscard]] std::string percentEncodedPath(std::string_view path);

// `text` percent-encoded byte by byte for one name or value of a query:
// only letters, digits and "-._~" stay, so "+", "&", "=" and spaces are
// always encoded.
[[nodiscard]] std::string percentEncodedQueryComponent(std::string_view text);

// `text` with every "%" and two hexadecimal digits replaced by the byte they
// name; none when a "%" is not followed by two hexadecimal digits. The bytes
// are not checked to be UTF-8.
[[nodiscard]] std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace platform
