#pragma once
// The success envelope of commands that offer an envelope option:
// {"command", "data", "meta", "ok"}, where `data` is exactly what the command
// prints without the envelope.

#include "cli/contract/CLIEnvelope.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace tolvane {

struct CLISuccessEnvelope {
    bool ok = true;
    // The command path after the program name: "meetings list".
    std::string command;
    nlohmann::json data;
    CLIEnvelopeMeta meta;

    CLISuccessEnvelope(std::string command, nlohmann::json data, CLIEnvelopeMeta meta)
        : command(std::move(command)), data(std::move(data)), meta(std::move(meta)) {}

    [[nodiscard]] nlohmann::json toJSON() const {
        nlohmann::json object = nlohmann::json::object();
        object["ok"] = ok;
        object["command"] = command;
        object["data"] = data;
        object["meta"] = meta.toJSON();
        return object;
    }
};

}  // namespace tolvane
