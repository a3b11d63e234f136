#pragma once
// Addresses of the maker's web service. Its root is a build setting
// (TOLVANE_WEB_ROOT, empty in builds from this repository); every client also
// takes an address from its own environment variable. Only http and https
// addresses with a host count as addresses.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::ProductWebService {

// The configured root ("https://host"), or none when the build sets none.
[[nodiscard]] std::optional<std::string> webRoot();
// The root followed by `path` ("/api"), or none without a root.
[[nodiscard]] std::optional<std::string> defaultAddress(std::string_view path);

// True for an http or https address with a host, no white space or control
// characters, that the HTTP client reads as a URL.
[[nodiscard]] bool isValidAddress(std::string_view text);
// The value of environment variable `name` when it is set and a valid
// address, taken as it is (not trimmed).
[[nodiscard]] std::optional<std::string> addressFromEnvironment(const char* name);
// An explicit address, else the variable's valid address, else the default
// address at `defaultPath`.
[[nodiscard]] std::optional<std::string> resolveAddress(std::optional<std::string> explicitAddress,
                                                        const char* variable, std::string_view defaultPath);
// `base` with one path component added: exactly one "/" between them.
[[nodiscard]] std::string appendingPathComponent(std::string_view base, std::string_view component);

}  // namespace tolvane::ProductWebService
