#include "core/stt/engines/STTRuntimeSupport.hpp"

#include "core/telemetry/Telemetry.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/net/SystemError.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace tolvane::sttruntime {

namespace {

std::string demangled(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

bool modelPathExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

}  // namespace

std::string errorTypeName(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& known) {
        return known.typeName();
    } catch (const std::exception& other) {
        return demangled(typeid(other));
    } catch (...) {
        return "Unknown";
    }
}

std::string fixedSeconds(double seconds, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, seconds);
    return buffer;
}

bool removeModelFolder(const std::filesystem::path& folder) {
    if (!modelPathExists(folder)) return false;
    try {
        (void)platform::removeRecursively(folder);
    } catch (...) {
        return false;
    }
    return !modelPathExists(folder);
}

void sendModelOperation(const ObservabilityOperationContext& context, TelemetryModelOperationAction action,
                        ObservabilityOutcome outcome, TelemetryModelOperationStage stage,
                        const ModelOperationIdentity& identity, std::optional<std::string> errorType) {
    Telemetry::send(TelemetryEventSpec::ModelOperation{
        .operationID = context.operationID,
        .operationContext = context,
        .action = action,
        .outcome = outcome,
        .stage = stage,
        .modelKind = identity.modelKind,
        .speechEngine = identity.speechEngine,
        .engineVariant = identity.engineVariant,
        .durationSeconds = std::max(0.0, Date().timeIntervalSince(context.startedAt)),
        .errorType = std::move(errorType)});
}

void sendModelDeleteOperation(const ObservabilityOperationContext& context, bool removed,
                              const ModelOperationIdentity& identity) {
    sendModelOperation(context, TelemetryModelOperationAction::deleteModel,
                       removed ? ObservabilityOutcome::success : ObservabilityOutcome::failure,
                       TelemetryModelOperationStage::delete_, identity);
}

}  // namespace tolvane::sttruntime
