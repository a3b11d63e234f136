#include "cli/runner/CLITelemetry.hpp"

#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLIErrorTable.hpp"
#include "cli/contract/CLIRootIdentity.hpp"
#include "cli/runner/CLIExitCodes.hpp"
#include "base/UUID.hpp"
#include "core/telemetry/ProductWebService.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "core/telemetry/TelemetryPolicy.hpp"
#include "core/telemetry/TelemetryService.hpp"

namespace tolvane::CLITelemetry {

OperationMetadata metadata(const ParsedCommand& parsed) {
    if (const auto* provider = dynamic_cast<const CLITelemetryMetadataProviding*>(&parsed.command())) {
        return provider->cliTelemetryMetadata();
    }
    OperationMetadata result;
    const auto& path = parsed.commandPath();
    if (path.size() <= 1) {
        result.command = path.empty() ? std::string(cliRootCommandName) : path.front();
        return result;
    }
    result.command = path[1];
    if (path.size() > 2) {
        std::string rest;
        for (std::size_t i = 2; i < path.size(); ++i) {
            if (!rest.empty()) rest += ' ';
            rest += path[i];
        }
        result.subcommand = std::move(rest);
    }
    return result;
}

std::shared_ptr<TelemetryServiceProtocol> makeService(const Environment& env) {
    const auto decision = TelemetryPolicy::decideOverride(env);
    if (decision == TelemetryPolicy::EnvOverride::forceOff || decision == TelemetryPolicy::EnvOverride::ciAutoDisable) {
        return std::make_shared<NoOpTelemetryService>();
    }
    std::optional<std::string> baseURL;
    if (const auto found = env.find("TOLVANE_TELEMETRY_URL");
        found != env.end() && ProductWebService::isValidAddress(found->second)) {
        baseURL = found->second;
    } else {
        baseURL = ProductWebService::defaultAddress("/api");
    }
    // Without an address there is nowhere to send to.
    if (!baseURL) return std::make_shared<NoOpTelemetryService>();

    TelemetryServiceConfiguration configuration;
    configuration.baseURL = std::move(baseURL);
    configuration.requestTimeout = requestTimeout;
    configuration.surface = std::string(surface);
    configuration.appVersionOverride = std::string(cliRootVersion);
    configuration.isTransportEligible = [] { return true; };
    if (decision == TelemetryPolicy::EnvOverride::forceOn) {
        configuration.isEnabled = [] { return true; };
    } else {
        configuration.isEnabled = [] { return TelemetryPolicy::sharedPreferenceEnabled(); };
    }
    // A command ends quickly and relies on its one flush.
    configuration.flushTimerInterval = std::nullopt;
    return TelemetryService::make(std::move(configuration));
}

void configureIfNeeded(const Environment& env) {
    TelemetryErrorClassifier::installAsObservabilityClassifier();
    Telemetry::configure(makeService(env));
}

std::int32_t exitCode(const std::exception_ptr& error) { return error ? normalizedExitCode(error) : 0; }

ObservabilityOutcome outcome(const std::exception_ptr& error) {
    return exitCode(error) == 0 ? ObservabilityOutcome::success : ObservabilityOutcome::failure;
}

std::optional<std::string> errorType(const std::exception_ptr& error) {
    if (exitCode(error) == 0) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const CLIJSONEnvelopeExit& envelopeExit) {
        if (envelopeExit.originalError()) return CLIErrorType::key(envelopeExit.originalError());
    } catch (...) {
    }
    return CLIErrorType::key(error);
}

void runInstrumented(ParsedCommand& parsed) {
    const OperationMetadata operation = metadata(parsed);
    if (operation.suppressEvent) {
        Telemetry::configure(std::make_shared<NoOpTelemetryService>());
    } else {
        configureIfNeeded(processEnvironment());
    }

    const std::string operationID = UUID().uuidString();
    const ObservabilityOperationContext context(operationID, operationID, std::nullopt, Date());
    std::exception_ptr error;
    Observability::withOperationContext(context, [&] {
        try {
            parsed.command().run();
        } catch (...) {
            error = std::current_exception();
        }
    });

    if (!operation.suppressEvent) {
        TelemetryEventSpec::CLIOperation event;
        event.operationID = operationID;
        event.operationContext = context;
        event.command = operation.command;
        event.subcommand = operation.subcommand;
        event.outcome = outcome(error);
        event.durationSeconds = Observability::durationSeconds(context.startedAt);
        event.inputKind = operation.inputKind;
        event.outputFormat = operation.outputFormat;
        event.json = operation.json;
        event.exitCode = exitCode(error);
        event.errorType = errorType(error);
        Telemetry::send(event);
        Telemetry::flush();
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace tolvane::CLITelemetry
