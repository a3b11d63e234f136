#pragma once
// The machine-readable command-line contract that `tolvane-cli spec` prints:
// output conventions, failure envelope, exit codes, configuration keys and
// one catalogue entry per leaf command.
//
// Every record here is constant data, assembled without touching the
// database, the preferences or the network, so the contract is identical on
// every run of one build.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

inline constexpr std::string_view cliSpecSchema = "tolvane.cli.spec";
inline constexpr int cliSpecSchemaVersion = 1;

// One positional argument or option of a catalogue entry.
struct CLISpecParameter {
    // A positional argument's name ("input..." takes several values), or an
    // option's long form with both dashes.
    std::string name;
    // Placeholder of an option's value; absent for flags and positional
    // arguments, and then left out of the JSON.
    std::optional<std::string> valueName;
    bool required = false;
    std::string summary;

    bool operator==(const CLISpecParameter&) const = default;
};

// One leaf command path of the catalogue.
struct CLISpecCommand {
    std::vector<std::string> path;
    std::string summary;
    bool readOnly = true;
    std::string jsonMode;
    std::vector<CLISpecParameter> arguments;
    std::vector<CLISpecParameter> options;
    std::string output;

    bool operator==(const CLISpecCommand&) const = default;

    // The 139 entries in catalogue order. Built once per process on first use
    // (thread-safe) and never changed afterwards.
    [[nodiscard]] static const std::vector<CLISpecCommand>& catalog();
};

// One key of the `config` command.
struct CLIConfigKeySpec {
    std::string key;
    std::string valueSyntax;
    // The closed list of canonical values; absent when the value is free-form.
    std::optional<std::vector<std::string>> allowedValues;
    std::string summary;

    bool operator==(const CLIConfigKeySpec&) const = default;
};

// The 30 keys that `config` accepts, in the order of `config list`, of the
// key list in its messages and of the contract. Built once per process on
// first use (thread-safe) and never changed afterwards.
[[nodiscard]] const std::vector<CLIConfigKeySpec>& configSupportedKeySpecs();

struct CLIExitCodeSpec {
    int code = 0;
    std::string meaning;

    bool operator==(const CLIExitCodeSpec&) const = default;
};

struct CLIErrorEnvelopeSpec {
    std::vector<std::string> fields;
    bool okValueOnFailure = false;
    bool appliesAfterArgumentParsing = true;

    bool operator==(const CLIErrorEnvelopeSpec&) const = default;
};

struct CLISpecConventions {
    std::string jsonDateFormat;
    std::string idLookup;
    // JSON keys "stdout" and "stderr" (the C names are macros, so the members
    // are spelled out).
    std::string standardOutput;
    std::string standardError;
    CLIErrorEnvelopeSpec failureEnvelope;
    std::vector<CLIExitCodeSpec> exitCodes;

    bool operator==(const CLISpecConventions&) const = default;
};

// The contract document.
struct CLISpec {
    std::string schema;
    int schemaVersion = 0;
    std::string commandName;
    std::string cliVersion;
    CLISpecConventions conventions;
    std::vector<CLIConfigKeySpec> configKeys;
    std::vector<CLISpecCommand> commands;

    bool operator==(const CLISpec&) const = default;

    // A newly assembled document: the program's name and version (those of
    // the root command), the constants above, the configuration key table
    // and the catalogue, unfiltered and in their own order.
    [[nodiscard]] static CLISpec current();
};

}  // namespace tolvane
