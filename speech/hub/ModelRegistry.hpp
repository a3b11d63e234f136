#pragma once
// Where models come from: the model hub's base address, optional remappings of
// repository paths and revisions, the shapes of the hub's download and API
// addresses, and the proxies of the hub client.
//
// The base address is read on every use: an assigned custom address, else
// `REGISTRY_URL`, else `MODEL_REGISTRY_URL`, else the public hub. A variable
// that is set but empty counts as unset. Every member is static and safe to
// call from any thread.

#include "base/Error.hpp"
#include "platform/net/HttpClient.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sonarith {

class ModelRegistry {
public:
    class Error final : public tolvane::Error {
    public:
        enum class Case { invalidURL };
        static Error invalidURL(std::string text) { return Error(std::move(text)); }

        [[nodiscard]] Case kind() const { return Case::invalidURL; }
        [[nodiscard]] const std::string& text() const { return text_; }
        // "Invalid URL construction: " + the text.
        [[nodiscard]] std::string description() const override;
        [[nodiscard]] std::string typeName() const override { return "ModelRegistry.Error"; }
        [[nodiscard]] std::string caseName() const override { return "invalidURL"; }

    private:
        explicit Error(std::string text) : text_(std::move(text)) {}
        std::string text_;
    };

    // The proxies of the hub client, one per scheme.
    struct ProxySettings {
        std::optional<platform::HttpProxy> https;
        std::optional<platform::HttpProxy> http;
        bool operator==(const ProxySettings&) const = default;
    };

    static constexpr std::string_view registryURLVariable = "REGISTRY_URL";
    static constexpr std::string_view modelRegistryURLVariable = "MODEL_REGISTRY_URL";
    static constexpr std::string_view httpsProxyVariable = "https_proxy";
    static constexpr std::string_view httpProxyVariable = "http_proxy";
    // The public model hub, used when nothing else names a base address.
    static constexpr std::string_view defaultBaseURL = "https://huggingface.co";

    ModelRegistry() = delete;

    // Base of every hub address, used as it is (a trailing "/" stays).
    [[nodiscard]] static std::string baseURL();
    // Once assigned, the environment is no longer read.
    static void setBaseURL(std::string url);

    // Repository path prefix → replacement prefix.
    [[nodiscard]] static std::map<std::string, std::string> repoOverrides();
    static void setRepoOverrides(std::map<std::string, std::string> overrides);
    // Repository path prefix → revision to fetch.
    [[nodiscard]] static std::map<std::string, std::string> revisionOverrides();
    static void setRevisionOverrides(std::map<std::string, std::string> overrides);

    // base + "/" + mapped repository + "/resolve/" + revision + "/" + path.
    [[nodiscard]] static std::string resolveModel(std::string_view repository, std::string_view path,
                                                  std::string_view revision);
    // base + "/api/models/" + mapped repository + "/" + path.
    [[nodiscard]] static std::string apiModels(std::string_view repository, std::string_view path);
    // The same two addresses on another hub: `base` in place of baseURL().
    [[nodiscard]] static std::string resolveModelAt(std::string_view base, std::string_view repository,
                                                    std::string_view path, std::string_view revision);
    [[nodiscard]] static std::string apiModelsAt(std::string_view base, std::string_view repository,
                                                 std::string_view path);
    // base + "/api/datasets/" + dataset + "/" + path.
    [[nodiscard]] static std::string apiDatasets(std::string_view dataset, std::string_view path);
    // base + "/datasets/" + dataset + "/resolve/" + revision + "/" + path.
    [[nodiscard]] static std::string resolveDataset(std::string_view dataset, std::string_view path,
                                                    std::string_view revision);
    // base + "/datasets/" + dataset + "/resolve/" + revision; not checked.
    [[nodiscard]] static std::string resolveDatasetBase(std::string_view dataset, std::string_view revision);

    // The longest matching key of the repository overrides replaces the
    // matching prefix; without a match the path is returned unchanged.
    [[nodiscard]] static std::string mapRepoPath(std::string_view repository);
    // The revision of the longest matching key, else `defaultRevision`.
    [[nodiscard]] static std::string mapRevision(std::string_view repository, std::string_view defaultRevision);

    // Proxies from `https_proxy` and `http_proxy` (lower case only); none
    // when neither yields one.
    [[nodiscard]] static std::optional<ProxySettings> configureProxySettings();
    // One proxy of type "HTTPS" or "HTTP": host and port of the address, or
    // none (with a warning) when it has no host or no port.
    [[nodiscard]] static std::optional<platform::HttpProxy> parseProxyURL(std::string_view text,
                                                                         std::string_view type);
};

}  // namespace sonarith
