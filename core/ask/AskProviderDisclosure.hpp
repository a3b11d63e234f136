#pragma once
// Which language-model provider answered an Ask question: its id, display
// name, model, the host of its endpoint (or a fixed on-device label), and
// whether it sends recording context off the device.

#include <string>

namespace tolvane {

struct AskProviderDisclosure {
    std::string id;
    std::string name;
    std::string model;
    std::string endpoint;
    bool requiresRemoteConsent = false;

    bool operator==(const AskProviderDisclosure&) const = default;
};

}  // namespace tolvane
