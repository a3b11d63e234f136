#include "cli/commands/spec/SpecCommand.hpp"

#include "cli/contract/CLIJSON.hpp"

#include <nlohmann/json.hpp>


namespace tolvane {

namespace {

using nlohmann::json;

json parameterJSON(const CLISpecParameter& parameter) {
    json value = json::object();
    value["name"] = parameter.name;
    if (parameter.valueName) {
        value["valueName"] = *parameter.valueName;
    }
    value["required"] = parameter.required;
    value["summary"] = parameter.summary;
    return value;
}

json parametersJSON(const std::vector<CLISpecParameter>& parameters) {
    json list = json::array();
    for (const auto& parameter : parameters) {
        list.push_back(parameterJSON(parameter));
    }
    return list;
}

json commandJSON(const CLISpecCommand& command) {
    json value = json::object();
    value["path"] = command.path;
    value["summary"] = command.summary;
    value["readOnly"] = command.readOnly;
    value["jsonMode"] = command.jsonMode;
    value["arguments"] = parametersJSON(command.arguments);
    value["options"] = parametersJSON(command.options);
    value["output"] = command.output;
    return value;
}

json configKeyJSON(const CLIConfigKeySpec& key) {
    json value = json::object();
    value["key"] = key.key;
    value["valueSyntax"] = key.valueSyntax;
    if (key.allowedValues) {
        value["allowedValues"] = *key.allowedValues;
    }
    value["summary"] = key.summary;
    return value;
}

json conventionsJSON(const CLISpecConventions& conventions) {
    json exitCodes = json::array();
    for (const auto& exitCode : conventions.exitCodes) {
        exitCodes.push_back(json{{"code", exitCode.code}, {"meaning", exitCode.meaning}});
    }
    const auto& envelope = conventions.failureEnvelope;
    json value = json::object();
    value["jsonDateFormat"] = conventions.jsonDateFormat;
    value["idLookup"] = conventions.idLookup;
    value["stdout"] = conventions.standardOutput;
    value["stderr"] = conventions.standardError;
    value["failureEnvelope"] = json{
        {"fields", envelope.fields},
        {"okValueOnFailure", envelope.okValueOnFailure},
        {"appliesAfterArgumentParsing", envelope.appliesAfterArgumentParsing},
    };
    value["exitCodes"] = std::move(exitCodes);
    return value;
}

}  // namespace

std::string specListingText(const CLISpec& spec) {
    std::string text;
    text += spec.commandName + " " + spec.cliVersion + "\n";
    text += "Schema: " + spec.schema + " v" + std::to_string(spec.schemaVersion) + "\n";
    text += "\n";
    for (const auto& command : spec.commands) {
        for (std::size_t i = 0; i < command.path.size(); ++i) {
            if (i > 0) {
                text += ' ';
            }
            text += command.path[i];
        }
        text += command.readOnly ? "  [read]\n" : "  [write]\n";
        text += "  " + command.summary + "\n";
    }
    return text;
}

json specDocumentJSON(const CLISpec& spec) {
    json configKeys = json::array();
    for (const auto& key : spec.configKeys) {
        configKeys.push_back(configKeyJSON(key));
    }
    json commands = json::array();
    for (const auto& command : spec.commands) {
        commands.push_back(commandJSON(command));
    }
    json document = json::object();
    document["schema"] = spec.schema;
    document["schemaVersion"] = spec.schemaVersion;
    document["commandName"] = spec.commandName;
    document["cliVersion"] = spec.cliVersion;
    document["conventions"] = conventionsJSON(spec.conventions);
    document["configKeys"] = std::move(configKeys);
    document["commands"] = std::move(commands);
    return document;
}

CommandConfiguration SpecCommand::configuration() const {
    CommandConfiguration configuration;
    configuration.commandName = "spec";
    configuration.abstract = "Print the machine-readable CLI contract for agents and scripts.";
    return configuration;
}

void SpecCommand::defineArguments(ArgumentSet& arguments) {
    ArgumentOptions options;
    options.help = "Emit the machine-readable JSON spec.";
    arguments.flag("--json", json_, options);
}

void SpecCommand::run() {
    const CLISpec spec = CLISpec::current();
    if (json_) {
        // The bare document, not a success envelope.
        printJSON(specDocumentJSON(spec));
        return;
    }
    // The listing's lines, each ending in a line feed.
    const std::string text = specListingText(spec);
    printOut(std::string_view(text).substr(0, text.size() - 1));
}

}  // namespace tolvane
