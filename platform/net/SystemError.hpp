#pragma once
// Errors of host services, identified by a domain and an integer code: URL
// loading ("NSURLErrorDomain", negative codes), POSIX ("NSPOSIXErrorDomain",
// errno values) and HTTP ("HTTP", the status code). An optional underlying
// error tells what the lower layer reported.

#include "base/Error.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr std::string_view NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view HTTPErrorDomain = "HTTP";

// The URL-loading codes this system produces or recognises.
namespace URLErrorCode {
inline constexpr long unknown = -1;
inline constexpr long cancelled = -999;
inline constexpr long badURL = -1000;
inline constexpr long timedOut = -1001;
inline constexpr long unsupportedURL = -1002;
inline constexpr long cannotFindHost = -1003;
inline constexpr long cannotConnectToHost = -1004;
inline constexpr long networkConnectionLost = -1005;
inline constexpr long dnsLookupFailed = -1006;
inline constexpr long httpTooManyRedirects = -1007;
inline constexpr long resourceUnavailable = -1008;
inline constexpr long notConnectedToInternet = -1009;
inline constexpr long badServerResponse = -1011;
inline constexpr long dataLengthExceedsMaximum = -1103;
inline constexpr long secureConnectionFailed = -1200;
}  // namespace URLErrorCode

// The stable name of a URL-loading code: "timedOut", "cannotFindHost", …;
// codes without a name give "code" followed by the signed decimal code
// ("code-1100").
std::string urlErrorCodeName(long code);

class SystemError : public tolvane::Error {
public:
    SystemError(std::string domain, long code, std::shared_ptr<const tolvane::Error> underlying = nullptr);

    static SystemError url(long code, std::shared_ptr<const tolvane::Error> underlying = nullptr);
    static SystemError posix(int errorNumber, std::shared_ptr<const tolvane::Error> underlying = nullptr);
    static SystemError http(int statusCode);

    [[nodiscard]] const std::string& domain() const { return domain_; }
    [[nodiscard]] long code() const { return code_; }
    [[nodiscard]] const std::shared_ptr<const tolvane::Error>& underlying() const { return underlying_; }

    [[nodiscard]] bool isURLError() const { return domain_ == NSURLErrorDomain; }
    [[nodiscard]] bool isURLError(long code) const { return isURLError() && code_ == code; }

    // The user-facing sentence; the underlying error is not part of it.
    [[nodiscard]] std::string description() const override;
    // "URLError" for the URL-loading domain, else "NSError".
    [[nodiscard]] std::string typeName() const override;
    // The code's name for URL-loading errors, else the domain, "." and the code.
    [[nodiscard]] std::string caseName() const override;
    // The code itself.
    [[nodiscard]] long bridgedCode() const override { return code_; }
    // Equal when domain and code are equal.
    [[nodiscard]] bool isEqual(const tolvane::Error& other) const override;

private:
    std::string domain_;
    long code_;
    std::shared_ptr<const tolvane::Error> underlying_;
};

}  // namespace platform
