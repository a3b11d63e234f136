#include "speech/hub/ModelRegistry.hpp"

#include "speech/core/AppLogger.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace sonarith {

namespace {

struct RegistryState {
    std::mutex lock;
    std::optional<std::string> customBaseURL;
    std::map<std::string, std::string> repoOverrides;
    std::map<std::string, std::string> revisionOverrides;
};

RegistryState& state() {
    // Never destroyed: downloads on background threads may read it during exit.
    static auto* shared = new RegistryState;
    return *shared;
}

const AppLogger& logger() {
    static const AppLogger log("ModelRegistry");
    return log;
}

// A variable's value; a variable that is set but empty counts as unset.
std::optional<std::string> environmentValue(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isGeneralDelimiter(char c) { return std::string_view(":/?#[]@").find(c) != std::string_view::npos; }

// The keys ordered longest first; keys of equal length keep map order.
std::vector<std::string> keysLongestFirst(const std::map<std::string, std::string>& map) {
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const auto& [key, value] : map) {
        keys.push_back(key);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return keys;
}

bool matchesKey(std::string_view path, std::string_view key) {
    return path == key || (path.size() > key.size() && path.substr(0, key.size()) == key && path[key.size()] == '/');
}

std::string checked(std::string text) {
    if (!ModelRegistry::isValidURL(text)) {
        throw ModelRegistry::Error::invalidURL(std::move(text));
    }
    return text;
}

struct Authority {
    std::string host;
    std::optional<int> port;
};

// The host and port of "scheme://[userinfo@]host[:port][/…]".
std::optional<Authority> parseAuthority(std::string_view text) {
    if (!ModelRegistry::isValidURL(text)) {
        return std::nullopt;
    }
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view authority = text.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    Authority result;
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        result.host = std::string(authority.substr(1, close - 1));
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            portText = rest.substr(1);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        result.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
        }
    }
    if (!portText.empty()) {
        int port = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (error != std::errc{} || end != portText.data() + portText.size() || port < 0 || port > 65535) {
            return std::nullopt;
        }
        result.port = port;
    }
    return result;
}

// The proxy text with any user name and password removed, for logs.
std::string withoutCredentials(std::string_view text) {
    const std::size_t schemeEnd = text.find("://");
    const std::size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const std::size_t authorityEnd = std::min(text.find_first_of("/?#", authorityStart), text.size());
    const std::size_t at = text.substr(0, authorityEnd).rfind('@');
    if (at == std::string_view::npos || at < authorityStart) {
        return std::string(text);
    }
    return std::string(text.substr(0, authorityStart)) + std::string(text.substr(at + 1));
}

}  // namespace

std::string ModelRegistry::Error::description() const { return "Invalid URL construction: " + text_; }

std::string ModelRegistry::baseURL() {
    {
        std::lock_guard guard(state().lock);
        if (state().customBaseURL) {
            return *state().customBaseURL;
        }
    }
    if (auto value = environmentValue(registryURLVariable)) {
        return *value;
    }
    if (auto value = environmentValue(modelRegistryURLVariable)) {
        return *value;
    }
    return std::string(defaultBaseURL);
}

void ModelRegistry::setBaseURL(std::string url) {
    std::lock_guard guard(state().lock);
    state().customBaseURL = std::move(url);
}

std::map<std::string, std::string> ModelRegistry::repoOverrides() {
    std::lock_guard guard(state().lock);
    return state().repoOverrides;
}

void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> overrides) {
    std::lock_guard guard(state().lock);
    state().repoOverrides = std::move(overrides);
}

std::map<std::string, std::string> ModelRegistry::revisionOverrides() {
    std::lock_guard guard(state().lock);
    return state().revisionOverrides;
}

void ModelRegistry::setRevisionOverrides(std::map<std::string, std::string> overrides) {
    std::lock_guard guard(state().lock);
    state().revisionOverrides = std::move(overrides);
}

std::string ModelRegistry::resolveModel(std::string_view repository, std::string_view path,
                                        std::string_view revision) {
    return checked(baseURL() + "/" + mapRepoPath(repository) + "/resolve/" + std::string(revision) + "/" +
                   percentEncodedPath(path));
}

std::string ModelRegistry::apiModels(std::string_view repository, std::string_view path) {
    return checked(baseURL() + "/api/models/" + mapRepoPath(repository) + "/" + percentEncodedPath(path));
}

std::string ModelRegistry::apiDatasets(std::string_view dataset, std::string_view path) {
    return checked(baseURL() + "/api/datasets/" + std::string(dataset) + "/" + percentEncodedPath(path));
}

std::string ModelRegistry::resolveDataset(std::string_view dataset, std::string_view path,
                                          std::string_view revision) {
    return checked(resolveDatasetBase(dataset, revision) + "/" + percentEncodedPath(path));
}

std::string ModelRegistry::resolveDatasetBase(std::string_view dataset, std::string_view revision) {
    return baseURL() + "/datasets/" + std::string(dataset) + "/resolve/" + std::string(revision);
}

std::string ModelRegistry::mapRepoPath(std::string_view repository) {
    const std::map<std::string, std::string> overrides = repoOverrides();
    for (const std::string& key : keysLongestFirst(overrides)) {
        if (matchesKey(repository, key)) {
            return overrides.at(key) + std::string(repository.substr(key.size()));
        }
    }
    return std::string(repository);
}

std::string ModelRegistry::mapRevision(std::string_view repository, std::string_view defaultRevision) {
    const std::map<std::string, std::string> overrides = revisionOverrides();
    for (const std::string& key : keysLongestFirst(overrides)) {
        if (matchesKey(repository, key)) {
            return overrides.at(key);
        }
    }
    return std::string(defaultRevision);
}

std::optional<ModelRegistry::ProxySettings> ModelRegistry::configureProxySettings() {
    ProxySettings settings;
    if (auto text = environmentValue(httpsProxyVariable)) {
        settings.https = parseProxyURL(*text, "HTTPS");
    }
    if (auto text = environmentValue(httpProxyVariable)) {
        settings.http = parseProxyURL(*text, "HTTP");
    }
    if (!settings.https && !settings.http) {
        return std::nullopt;
    }
    return settings;
}

std::optional<platform::HttpProxy> ModelRegistry::parseProxyURL(std::string_view text, std::string_view type) {
    const std::optional<Authority> authority = parseAuthority(text);
    if (!authority || authority->host.empty() || !authority->port) {
        logger().warning("Invalid " + std::string(type) + " proxy URL: " + withoutCredentials(text));
        return std::nullopt;
    }
    if (type != "HTTPS" && type != "HTTP") {
        return std::nullopt;
    }
    logger().info("Configured " + std::string(type) + " proxy: " + authority->host + ":" +
                  std::to_string(*authority->port));
    return platform::HttpProxy{authority->host, *authority->port};
}

std::string ModelRegistry::percentEncodedPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (char c : path) {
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

bool ModelRegistry::isValidURL(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text.front())) {
        return false;
    }
    for (char c : text.substr(0, colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && !isGeneralDelimiter(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace sonarith
