#include "core/foundation/ModuleDefaults.hpp"

#include "base/Error.hpp"

#include <exception>

namespace tolvane {

std::optional<ModuleLoggerIdentity> moduleLoggerIdentity(std::string_view type) {
    for (const auto& identity : moduleLoggerIdentities) {
        if (identity.type == type) return identity;
    }
    return std::nullopt;
}

platform::Logger makeModuleLogger(std::string_view type) {
    const auto identity = moduleLoggerIdentity(type);
    if (!identity) fatal("no logger identity for type " + std::string(type));
    return platform::Logger(std::string(identity->subsystem), std::string(identity->category));
}

std::optional<SerialQueueIdentity> serialQueueIdentity(std::string_view type, std::string_view property) {
    for (const auto& identity : audioCaptureQueueIdentities) {
        if (identity.type == type && identity.property == property) return identity;
    }
    return std::nullopt;
}

}  // namespace tolvane
