#pragma once
// The output contract of every command: the meta record, the failure
// envelope, and the step through which a command turns an error into a
// printed failure envelope plus an exit code. The success envelope is in
// cli/contract/CLISuccessEnvelope.hpp.
//
// The common failure path of a command that offers JSON output:
//
//     try {
//         ...
//     } catch (const ExitCode&) {
//         throw;                       // only where a command requests codes itself
//     } catch (...) {
//         rethrowWithOptionalJSONEnvelope(std::current_exception(), json_);
//     }

#include "base/Date.hpp"
#include "base/Error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

inline constexpr int cliEnvelopeSchemaVersion = 1;

struct CLIEnvelopeMeta {
    int schemaVersion = cliEnvelopeSchemaVersion;
    Date generatedAt;
    std::vector<std::string> warnings;

    // Schema version 1, the current time and the given warnings.
    [[nodiscard]] static CLIEnvelopeMeta now(std::vector<std::string> warnings = {});

    // {"generatedAt", "schemaVersion", "warnings"}, all three always written.
    [[nodiscard]] nlohmann::json toJSON() const;
    bool operator==(const CLIEnvelopeMeta&) const = default;
};

struct CLIErrorEnvelope {
    bool ok = false;
    std::string error;
    std::string errorType;
    std::optional<std::string> fix;
    std::optional<CLIEnvelopeMeta> meta;

    // The failure envelope of any error: its description (its textual form
    // where it has none), its errorType and fix hint from the error table,
    // meta of now with no warnings.
    [[nodiscard]] static CLIErrorEnvelope from(const std::exception_ptr& error);
    [[nodiscard]] static CLIErrorEnvelope from(const std::exception& error);

    // Keys `error`, `errorType`, `fix` (left out when absent), `meta` (left
    // out when absent), `ok`.
    [[nodiscard]] nlohmann::json toJSON() const;
    bool operator==(const CLIErrorEnvelope&) const = default;
};

// Tells the root that a failure envelope has been printed and which code to
// end the process with; nothing more is printed.
class CLIJSONEnvelopeExit final : public Error {
public:
    CLIJSONEnvelopeExit(std::int32_t exitCode, std::exception_ptr originalError)
        : exitCode_(exitCode), originalError_(std::move(originalError)) {}

    // 2 for misuse, 1 otherwise.
    [[nodiscard]] std::int32_t exitCode() const { return exitCode_; }
    // The error the envelope reported; telemetry classifies this one.
    [[nodiscard]] const std::exception_ptr& originalError() const { return originalError_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CLIJSONEnvelopeExit"; }
    [[nodiscard]] std::string caseName() const override { return "envelopePrinted"; }

private:
    std::int32_t exitCode_;
    std::exception_ptr originalError_;
};

// The user-facing description of any error: `Error::description()`, else
// `what()`.
[[nodiscard]] std::string cliErrorDescription(const std::exception_ptr& error);

// Without JSON, rethrows `error` unchanged. With JSON, prints the failure
// envelope of `error` (a printing failure is dropped) and throws
// `CLIJSONEnvelopeExit` with 2 for misuse, else 1. Never returns.
[[noreturn]] void rethrowWithOptionalJSONEnvelope(const std::exception_ptr& error, bool json);

}  // namespace tolvane
