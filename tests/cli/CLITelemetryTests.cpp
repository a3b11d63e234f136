#include "cli/runner/CLITelemetry.hpp"

#include "cli/CLI.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "core/telemetry/TelemetryService.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvane {
namespace {

class DeepCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override { return {.commandName = "create"}; }
    void run() override {}
};

class MiddleCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override {
        return {.commandName = "split", .subcommands = {commandFactory<DeepCommand>()}};
    }
};

class GroupCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override {
        return {.commandName = "meetingsx", .subcommands = {commandFactory<MiddleCommand>()}};
    }
};

class OwnMetadataCommand final : public ParsableCommand, public CLITelemetryMetadataProviding {
public:
    CommandConfiguration configuration() const override { return {.commandName = "own"}; }
    void run() override {}
    CLITelemetry::OperationMetadata cliTelemetryMetadata() const override {
        return {.command = "config", .subcommand = "set", .inputKind = std::nullopt, .outputFormat = std::nullopt,
                .json = true, .suppressEvent = true};
    }
};

ParsedCommand parse(std::vector<std::string> arguments) {
    CommandParser parser([] {
        return std::unique_ptr<ParsableCommand>(std::make_unique<CLI>(std::vector<CommandFactory>{
            commandFactory<GroupCommand>(), commandFactory<OwnMetadataCommand>()}));
    });
    return parser.parse(arguments);
}

TEST(CLITelemetry, MetadataFromTheCommandPath) {
    auto nested = CLITelemetry::metadata(parse({"meetingsx", "split", "create"}));
    EXPECT_EQ(nested.command, "meetingsx");
    EXPECT_EQ(nested.subcommand, "split create");
    auto single = CLITelemetry::metadata(parse({"spec"}));
    EXPECT_EQ(single.command, "spec");
    EXPECT_EQ(single.subcommand, std::nullopt);
    EXPECT_FALSE(single.suppressEvent);
    EXPECT_EQ(CLITelemetry::metadata(parse({})).command, "tolvane-cli");
    auto own = CLITelemetry::metadata(parse({"own"}));
    EXPECT_EQ(own.command, "config");
    EXPECT_TRUE(own.suppressEvent);
}

TEST(CLITelemetry, DerivedValuesOfTheResult) {
    struct Case {
        std::exception_ptr error;
        std::int32_t code;
        std::optional<std::string> errorType;
    };
    const std::vector<Case> cases = {
        {nullptr, 0, std::nullopt},
        {std::make_exception_ptr(CleanExit::helpRequest({"tolvane-cli"})), 0, std::nullopt},
        {std::make_exception_ptr(ValidationError("bad")), 2, "validation"},
        {std::make_exception_ptr(ExitCode(130)), 130, "runtime"},
        {std::make_exception_ptr(std::runtime_error("x")), 1, "runtime"},
        {std::make_exception_ptr(CLIJSONEnvelopeExit(2, std::make_exception_ptr(ValidationError("bad")))), 2,
         "validation"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CLITelemetry::exitCode(c.error), c.code);
        EXPECT_EQ(CLITelemetry::outcome(c.error),
                  c.code == 0 ? ObservabilityOutcome::success : ObservabilityOutcome::failure);
        EXPECT_EQ(CLITelemetry::errorType(c.error), c.errorType);
    }
}

TEST(CLITelemetry, ServiceChoiceFollowsTheEnvironment) {
    testing::TempState state;
    const std::string url = "http://127.0.0.1:9/api";
    auto isNoOp = [](const std::shared_ptr<TelemetryServiceProtocol>& service) {
        return dynamic_cast<NoOpTelemetryService*>(service.get()) != nullptr;
    };
    EXPECT_TRUE(isNoOp(CLITelemetry::makeService({{"TOLVANE_TELEMETRY", "off"}, {"TOLVANE_TELEMETRY_URL", url}})));
    EXPECT_TRUE(isNoOp(CLITelemetry::makeService({{"CI", "yes"}, {"TOLVANE_TELEMETRY_URL", url}})));
    // Without any address nothing can be sent.
    EXPECT_TRUE(isNoOp(CLITelemetry::makeService({{"TOLVANE_TELEMETRY", "1"}})));
    EXPECT_TRUE(isNoOp(CLITelemetry::makeService({{"TOLVANE_TELEMETRY", "1"}, {"TOLVANE_TELEMETRY_URL", "nope"}})));
    auto real = CLITelemetry::makeService(
        {{"TOLVANE_TELEMETRY", "1"}, {"DO_NOT_TRACK", "1"}, {"CI", "true"}, {"TOLVANE_TELEMETRY_URL", url}});
    auto* service = dynamic_cast<TelemetryService*>(real.get());
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->baseURL(), url);
}

}  // namespace
}  // namespace tolvane
