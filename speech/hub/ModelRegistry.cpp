#include "speech/hub/ModelRegistry.hpp"

#include "platform/net/URL.hpp"
#include "speech/core/AppLogger.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace sonarith {

namespace {

struct RegistryState {
    std::mutex lock;
    std::optional<std::string> customBaseURL;
    std::map<std::string, std::string> repoOverrides;
    std::map<std::string, std::string> revisionOverrides;
};

RegistryState& registryState() {
    // Never destroyed: downloads on background threads may read it during exit.
    static auto* shared = new RegistryState;
    return *shared;
}

const AppLogger& modelRegistryLogger() {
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

// Built addresses are used as they are, once they read as finished URLs.
std::string checkedURL(std::string text) {
    if (!platform::URL::parseEncoded(text)) {
        throw ModelRegistry::Error::invalidURL(std::move(text));
    }
    return text;
}

// A proxy address for the log: scheme, host, port and path only, so that a
// user name and password never reach it. Text that is no URL is shown only
// when it holds no "@".
std::string loggable(std::string_view text, const std::optional<platform::URL>& url) {
    if (!url) return text.find('@') == std::string_view::npos ? std::string(text) : "(not shown)";
    std::string shown = url->scheme() + "://" + platform::hostInURL(url->host());
    if (url->port()) shown += ":" + std::to_string(*url->port());
    if (url->path() != "/") shown += url->path();
    return shown;
}

// One warning per overriding base: models and the access token go there.
void warnAboutOverride(std::string_view variable, const std::string& base) {
    static std::mutex lock;
    static std::set<std::string> warned;
    {
        std::lock_guard guard(lock);
        if (!warned.insert(base).second) {
            return;
        }
    }
    const auto url = platform::URL::parseEncoded(base);
    modelRegistryLogger().warning(std::string(variable) + " overrides the model hub: models are fetched from " +
                     loggable(base, url));
}

}  // namespace

std::string ModelRegistry::Error::description() const { return "Invalid URL construction: " + text_; }

std::string ModelRegistry::baseURL() {
    {
        std::lock_guard guard(registryState().lock);
        if (registryState().customBaseURL) {
            return *registryState().customBaseURL;
        }
    }
    for (const std::string_view variable : {registryURLVariable, modelRegistryURLVariable}) {
        if (auto value = environmentValue(variable)) {
            warnAboutOverride(variable, *value);
            return *value;
        }
    }
    return std::string(defaultBaseURL);
}

void ModelRegistry::setBaseURL(std::string url) {
    std::lock_guard guard(registryState().lock);
    registryState().customBaseURL = std::move(url);
}

std::map<std::string, std::string> ModelRegistry::repoOverrides() {
    std::lock_guard guard(registryState().lock);
    return registryState().repoOverrides;
}

void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> overrides) {
    std::lock_guard guard(registryState().lock);
    registryState().repoOverrides = std::move(overrides);
}

std::map<std::string, std::string> ModelRegistry::revisionOverrides() {
    std::lock_guard guard(registryState().lock);
    return registryState().revisionOverrides;
}

void ModelRegistry::setRevisionOverrides(std::map<std::string, std::string> overrides) {
    std::lock_guard guard(registryState().lock);
    registryState().revisionOverrides = std::move(overrides);
}

std::string ModelRegistry::resolveModel(std::string_view repository, std::string_view path,
                                        std::string_view revision) {
    return resolveModelAt(baseURL(), repository, path, revision);
}

std::string ModelRegistry::apiModels(std::string_view repository, std::string_view path) {
    return apiModelsAt(baseURL(), repository, path);
}

std::string ModelRegistry::resolveModelAt(std::string_view base, std::string_view repository, std::string_view path,
                                          std::string_view revision) {
    return checkedURL(std::string(base) + "/" + mapRepoPath(repository) + "/resolve/" + std::string(revision) + "/" +
                      platform::percentEncodedPath(path));
}

std::string ModelRegistry::apiModelsAt(std::string_view base, std::string_view repository, std::string_view path) {
    return checkedURL(std::string(base) + "/api/models/" + mapRepoPath(repository) + "/" +
                      platform::percentEncodedPath(path));
}

std::string ModelRegistry::apiDatasets(std::string_view dataset, std::string_view path) {
    return checkedURL(baseURL() + "/api/datasets/" + std::string(dataset) + "/" + platform::percentEncodedPath(path));
}

std::string ModelRegistry::resolveDataset(std::string_view dataset, std::string_view path,
                                          std::string_view revision) {
    return checkedURL(resolveDatasetBase(dataset, revision) + "/" + platform::percentEncodedPath(path));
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
    const std::optional<platform::URL> url = platform::URL::parseEncoded(text);
    if (!url || url->host().empty() || !url->port()) {
        modelRegistryLogger().warning("Invalid " + std::string(type) + " proxy URL: " + loggable(text, url));
        return std::nullopt;
    }
    if (type != "HTTPS" && type != "HTTP") {
        return std::nullopt;
    }
    modelRegistryLogger().info("Configured " + std::string(type) + " proxy: " + url->host() + ":" + std::to_string(*url->port()));
    return platform::HttpProxy{url->host(), *url->port()};
}

}  // namespace sonarith
