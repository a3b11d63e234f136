#include "cli/contract/CLIContract.hpp"

#include "cli/contract/CLIRootIdentity.hpp"

namespace tolvane {

namespace {

CLISpecConventions contractConventions() {
    return CLISpecConventions{
        .jsonDateFormat = "iso8601",
        .idLookup = "Full UUID, UUID prefix of at least 4 hex characters, or exact title/name "
                    "where documented.",
        .standardOutput = "Machine-readable payloads are written to stdout.",
        .standardError = "Human progress/status messages are written to stderr.",
        .failureEnvelope =
            CLIErrorEnvelopeSpec{
                .fields = {"ok", "error", "errorType", "fix", "meta"},
                .okValueOnFailure = false,
                .appliesAfterArgumentParsing = true,
            },
        .exitCodes =
            {
                {0, "success"},
                {1, "runtime failure after work was attempted"},
                {2, "validation or invocation misuse"},
                {130, "interrupted by SIGINT"},
            },
    };
}

}  // namespace

CLISpec CLISpec::current() {
    const auto& keys = configSupportedKeySpecs();
    const auto& catalog = CLISpecCommand::catalog();
    return CLISpec{
        .schema = std::string(cliSpecSchema),
        .schemaVersion = cliSpecSchemaVersion,
        .commandName = std::string(cliRootCommandName),
        .cliVersion = std::string(cliRootVersion),
        .conventions = contractConventions(),
        .configKeys = keys,
        .commands = catalog,
    };
}

}  // namespace tolvane
