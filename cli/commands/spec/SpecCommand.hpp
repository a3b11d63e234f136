#pragma once
// `tolvane-cli spec`: prints the command-line contract, as a short listing of
// every catalogue entry or, with `--json`, as the bare JSON document.
//
// The command opens no database, reads no preference and contacts nothing,
// so its output is byte-identical on every run of one build.

#include "cli/contract/CLIContract.hpp"
#include "cli/runner/ParsableCommand.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tolvane {

class SpecCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void run() override;

private:
    bool json_ = false;
};

// The human listing: "<command> <version>", "Schema: <schema> v<version>", an
// empty line, then two lines per catalogue entry (its path with "[read]" or
// "[write]", then its summary indented by two spaces). Every line ends with a
// line feed.
[[nodiscard]] std::string specListingText(const CLISpec& spec);

// The document as a JSON value; every field is present except an absent
// `valueName` of a parameter and absent `allowedValues` of a configuration key.
[[nodiscard]] nlohmann::json specDocumentJSON(const CLISpec& spec);

}  // namespace tolvane
