#pragma once
// The language-model service and the two seams it is built from: the client
// that sends requests and the resolver of each call's provider, model and
// credentials. Constructing any of them has no effect; the requests
// themselves are added with the providers.

#include "core/llm/LLMClientProtocol.hpp"
#include "core/llm/LLMExecutionContextResolving.hpp"

#include <memory>

namespace tolvane {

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
