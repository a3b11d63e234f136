#include "cli/contract/CLIEnvelope.hpp"

#include "cli/contract/CLIErrorTable.hpp"
#include "cli/contract/CLIJSON.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace tolvane {

CLIEnvelopeMeta CLIEnvelopeMeta::now(std::vector<std::string> warnings) {
    return CLIEnvelopeMeta{cliEnvelopeSchemaVersion, Date::now(), std::move(warnings)};
}

nlohmann::json CLIEnvelopeMeta::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["schemaVersion"] = schemaVersion;
    object["generatedAt"] = cliJSONEncoder().dateValue(generatedAt);
    object["warnings"] = warnings;
    return object;
}

CLIErrorEnvelope CLIErrorEnvelope::from(const std::exception_ptr& error) {
    CLIErrorEnvelope envelope;
    envelope.error = cliErrorDescription(error);
    envelope.errorType = CLIErrorType::key(error);
    envelope.fix = CLIErrorFix::message(error);
    envelope.meta = CLIEnvelopeMeta::now();
    return envelope;
}

CLIErrorEnvelope CLIErrorEnvelope::from(const std::exception& error) {
    CLIErrorEnvelope envelope;
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        envelope.error = own->description();
    } else {
        envelope.error = error.what();
    }
    envelope.errorType = CLIErrorType::key(error);
    envelope.fix = CLIErrorFix::message(error);
    envelope.meta = CLIEnvelopeMeta::now();
    return envelope;
}

nlohmann::json CLIErrorEnvelope::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["ok"] = ok;
    object["error"] = error;
    object["errorType"] = errorType;
    if (fix) object["fix"] = *fix;
    if (meta) object["meta"] = meta->toJSON();
    return object;
}

std::string CLIJSONEnvelopeExit::description() const {
    return "A failure envelope was printed (exit code " + std::to_string(exitCode_) + ").";
}

std::string cliErrorDescription(const std::exception_ptr& error) {
    if (!error) return "Unknown error.";
    try {
        std::rethrow_exception(error);
    } catch (const Error& own) {
        return own.description();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "Unknown error.";
    }
}

void rethrowWithOptionalJSONEnvelope(const std::exception_ptr& error, bool json) {
    if (!json) std::rethrow_exception(error);
    try {
        printJSON(CLIErrorEnvelope::from(error).toJSON());
    } catch (...) {
        // A failure to print the envelope changes neither the code nor the error.
    }
    const std::int32_t code = isCLIValidationMisuse(error) ? 2 : 1;
    throw CLIJSONEnvelopeExit(code, error);
}

}  // namespace tolvane
