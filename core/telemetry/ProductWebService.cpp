#include "core/telemetry/ProductWebService.hpp"

#include "platform/net/URL.hpp"

#include <cstdlib>

#ifndef TOLVANE_WEB_ROOT
#define TOLVANE_WEB_ROOT ""
#endif

namespace tolvane::ProductWebService {

std::optional<std::string> webRoot() {
    std::string root = TOLVANE_WEB_ROOT;
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (root.empty() || !isValidAddress(root)) return std::nullopt;
    return root;
}

std::optional<std::string> defaultAddress(std::string_view path) {
    auto root = webRoot();
    if (!root) return std::nullopt;
    return *root + std::string(path);
}

bool isValidAddress(std::string_view text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    // What the HTTP client will send to.
    const auto url = platform::URL::parse(text);
    return url && (url->scheme() == "http" || url->scheme() == "https") && !url->host().empty();
}

std::optional<std::string> addressFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !isValidAddress(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> resolveAddress(std::optional<std::string> explicitAddress, const char* variable,
                                          std::string_view defaultPath) {
    if (explicitAddress) return explicitAddress;
    if (auto fromEnvironment = addressFromEnvironment(variable)) return fromEnvironment;
    return defaultAddress(defaultPath);
}

std::string appendingPathComponent(std::string_view base, std::string_view component) {
    std::string result(base);
    while (!result.empty() && result.back() == '/') result.pop_back();
    result += '/';
    result += component;
    return result;
}

}  // namespace tolvane::ProductWebService
