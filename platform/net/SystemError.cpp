#include "platform/net/SystemError.hpp"

#include <array>
#include <cstring>
#include <utility>

namespace platform {

namespace {

struct URLCodeText {
    long code;
    const char* name;
    const char* description;
};

constexpr std::array kURLCodes{
    URLCodeText{URLErrorCode::unknown, "unknown", "An unknown error occurred."},
    URLCodeText{URLErrorCode::cancelled, "cancelled", "cancelled"},
    URLCodeText{URLErrorCode::badURL, "badURL", "bad URL"},
    URLCodeText{URLErrorCode::timedOut, "timedOut", "The request timed out."},
    URLCodeText{URLErrorCode::unsupportedURL, "unsupportedURL", "unsupported URL"},
    URLCodeText{URLErrorCode::cannotFindHost, "cannotFindHost",
                "A server with the specified hostname could not be found."},
    URLCodeText{URLErrorCode::cannotConnectToHost, "cannotConnectToHost", "Could not connect to the server."},
    URLCodeText{URLErrorCode::networkConnectionLost, "networkConnectionLost", "The network connection was lost."},
    URLCodeText{URLErrorCode::dnsLookupFailed, "dnsLookupFailed", "The DNS lookup failed."},
    URLCodeText{URLErrorCode::httpTooManyRedirects, "httpTooManyRedirects", "too many HTTP redirects"},
    URLCodeText{URLErrorCode::resourceUnavailable, "resourceUnavailable", "The requested resource is unavailable."},
    URLCodeText{URLErrorCode::notConnectedToInternet, "notConnectedToInternet",
                "The Internet connection appears to be offline."},
    URLCodeText{URLErrorCode::badServerResponse, "badServerResponse", "The server returned a bad response."},
    URLCodeText{URLErrorCode::dataLengthExceedsMaximum, "dataLengthExceedsMaximum",
                "The response is larger than the request accepts."},
    URLCodeText{URLErrorCode::secureConnectionFailed, "secureConnectionFailed",
                "An SSL error has occurred and a secure connection to the server cannot be made."},
};

const URLCodeText* findURLCode(long code) {
    for (const auto& entry : kURLCodes) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

constexpr const char* kCouldNotComplete = "The operation couldn\u2019t be completed.";

}  // namespace

std::string urlErrorCodeName(long code) {
    // Only the codes that telemetry reports by name keep their name; the
    // others are reported by number so that the set of names stays fixed.
    switch (code) {
        case URLErrorCode::notConnectedToInternet:
        case URLErrorCode::timedOut:
        case URLErrorCode::cannotFindHost:
        case URLErrorCode::cannotConnectToHost:
        case URLErrorCode::networkConnectionLost:
        case URLErrorCode::cancelled:
        case URLErrorCode::badServerResponse:
        case URLErrorCode::secureConnectionFailed:
            return findURLCode(code)->name;
        default:
            return "code" + std::to_string(code);
    }
}

SystemError::SystemError(std::string domain, long code, std::shared_ptr<const tolvane::Error> underlying)
    : domain_(std::move(domain)), code_(code), underlying_(std::move(underlying)) {}

SystemError SystemError::url(long code, std::shared_ptr<const tolvane::Error> underlying) {
    return SystemError(std::string(NSURLErrorDomain), code, std::move(underlying));
}

SystemError SystemError::posix(int errorNumber, std::shared_ptr<const tolvane::Error> underlying) {
    return SystemError(std::string(NSPOSIXErrorDomain), errorNumber, std::move(underlying));
}

SystemError SystemError::http(int statusCode) { return SystemError(std::string(HTTPErrorDomain), statusCode); }

std::string SystemError::description() const {
    if (domain_ == NSURLErrorDomain) {
        if (const auto* entry = findURLCode(code_)) return entry->description;
    }
    if (domain_ == NSPOSIXErrorDomain) {
        std::array<char, 256> buffer{};
        const char* text = ::strerror_r(static_cast<int>(code_), buffer.data(), buffer.size());
        return std::string(kCouldNotComplete) + " " + text;
    }
    return std::string(kCouldNotComplete) + " (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string SystemError::typeName() const { return isURLError() ? "URLError" : "NSError"; }

std::string SystemError::caseName() const {
    if (isURLError()) return urlErrorCodeName(code_);
    return domain_ + "." + std::to_string(code_);
}

bool SystemError::isEqual(const tolvane::Error& other) const {
    const auto* that = dynamic_cast<const SystemError*>(&other);
    return that != nullptr && that->domain_ == domain_ && that->code_ == code_;
}

}  // namespace platform
