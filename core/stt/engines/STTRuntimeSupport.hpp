#pragma once
// Small helpers shared by the source files of the runtime and the recognizer
// families (this library); not for other callers.

#include "base/Error.hpp"
#include "core/foundation/Observability.hpp"
#include "core/speechengine/SpeechEnginePreference.hpp"
#include "core/telemetry/TelemetryVocabulary.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace tolvane::sttruntime {

inline void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// The failure's user-facing sentence.
using tolvane::describeError;
// The name of the failure's type: `typeName()` of our errors, else the
// demangled C++ type name.
[[nodiscard]] std::string errorTypeName(const std::exception_ptr& error);
// Seconds with a fixed number of decimals.
[[nodiscard]] std::string fixedSeconds(double seconds, int decimals);

// Removes a model folder without following links; true when it existed and is gone.
bool removeModelFolder(const std::filesystem::path& folder);

// The model a "model_operation" event is about.
struct ModelOperationIdentity {
    TelemetryModelKind modelKind;
    SpeechEnginePreference speechEngine;
    std::optional<std::string> engineVariant;
};

// One "model_operation" event of the operation begun in `context`.
void sendModelOperation(const ObservabilityOperationContext& context, TelemetryModelOperationAction action,
                        ObservabilityOutcome outcome, TelemetryModelOperationStage stage,
                        const ModelOperationIdentity& identity, std::optional<std::string> errorType = std::nullopt);
// The "model_operation" of a delete: success when files were removed.
void sendModelDeleteOperation(const ObservabilityOperationContext& context, bool removed,
                              const ModelOperationIdentity& identity);

}  // namespace tolvane::sttruntime
