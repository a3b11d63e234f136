#pragma once
// The command telemetry operation: every invocation whose command line parsed
// configures telemetry from the environment and the shared preference, runs
// the command under a fresh operation context, sends one anonymous
// "cli_operation" event (command, a few allow-listed facts, outcome, exit
// code, error type, duration) and flushes once. The command's error is never
// masked and telemetry never fails the command. No termination flush runs:
// a command makes exactly one upload.

#include "cli/runner/CommandParser.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/Observability.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

class TelemetryServiceProtocol;

namespace CLITelemetry {

inline constexpr std::chrono::milliseconds requestTimeout{1000};
inline constexpr std::string_view surface = "cli";

struct OperationMetadata {
    // The root's subcommand that ran, or "tolvane-cli" for the root itself.
    std::string command;
    // The rest of the command path ("split create"); none for one word.
    std::optional<std::string> subcommand;
    std::optional<ObservabilityInputKind> inputKind;
    std::optional<std::string> outputFormat;
    std::optional<bool> json;
    // True: this invocation sends nothing at all.
    bool suppressEvent = false;

    bool operator==(const OperationMetadata&) const = default;
};

// The command's own metadata when it provides it, else the one derived from
// its command path.
[[nodiscard]] OperationMetadata metadata(const ParsedCommand& parsed);

// The service the environment asks for: none of it for "off" values of
// TOLVANE_TELEMETRY, DO_NOT_TRACK=1 and build machines, and none when there is
// no telemetry address (TOLVANE_TELEMETRY_URL or the build's web service);
// otherwise an uploading service with a one-second request time-out whose
// consent is "yes" under TOLVANE_TELEMETRY=on and the shared preference
// otherwise.
[[nodiscard]] std::shared_ptr<TelemetryServiceProtocol> makeService(const Environment& env);
// Installs `makeService(env)` as the process-wide service.
void configureIfNeeded(const Environment& env);

// The exit code the root will end with for this result (0 for none).
[[nodiscard]] std::int32_t exitCode(const std::exception_ptr& error);
[[nodiscard]] ObservabilityOutcome outcome(const std::exception_ptr& error);
// The error table's key; none on success.
[[nodiscard]] std::optional<std::string> errorType(const std::exception_ptr& error);

// Configure, run, send, flush; rethrows the command's error unchanged.
void runInstrumented(ParsedCommand& parsed);

}  // namespace CLITelemetry

// A command that describes its own invocation for telemetry.
class CLITelemetryMetadataProviding {
public:
    virtual ~CLITelemetryMetadataProviding() = default;
    [[nodiscard]] virtual CLITelemetry::OperationMetadata cliTelemetryMetadata() const = 0;
};

}  // namespace tolvane
