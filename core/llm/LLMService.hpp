#pragma once
// The language-model service and the two seams it is built from: the client
// that sends requests and the resolver of each call's provider, model and
// credentials. Constructing any of them has no effect; the requests
// themselves are added with the providers.

#include <memory>
#include <optional>
#include <string>

namespace tolvane {

// One configured provider.
struct LLMProviderConfig {
    std::string id{};
    std::string baseURL{};
    std::optional<std::string> apiKey{};
    std::string modelName{};
    bool isLocal = false;
    bool operator==(const LLMProviderConfig&) const = default;
};

// Sends language-model requests.
class LLMClientProtocol {
public:
    virtual ~LLMClientProtocol() = default;
};

// Resolves the provider, model and credentials of each call.
class LLMExecutionContextResolving {
public:
    virtual ~LLMExecutionContextResolving() = default;
};

class LLMService {
public:
    // `client` absent: the default client stack (`makeDefaultLLMClient`).
    LLMService(std::shared_ptr<LLMClientProtocol> client, std::shared_ptr<LLMExecutionContextResolving> contextResolver);

    [[nodiscard]] const std::shared_ptr<LLMClientProtocol>& client() const { return client_; }
    [[nodiscard]] const std::shared_ptr<LLMExecutionContextResolving>& contextResolver() const {
        return contextResolver_;
    }

private:
    std::shared_ptr<LLMClientProtocol> client_;
    std::shared_ptr<LLMExecutionContextResolving> contextResolver_;
};

// The default client of the service: a routing client over the HTTP client,
// the local command-line client, the in-process client (with an unavailable
// runtime, 24000/12000 character chunking, 300 s idle unload, 15 s smoke
// test) and the on-device system model client.
[[nodiscard]] std::shared_ptr<LLMClientProtocol> makeDefaultLLMClient();

}  // namespace tolvane
