#include "tests/support/TestHostCommands.hpp"

#include "cli/CLI.hpp"
#include "cli/ProgramRun.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLILookupError.hpp"
#include "core/llm/LLMError.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::testing {

namespace {

// `test-exit <code>`: requests an explicit exit code.
class TestExitCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override {
        return {.commandName = "test-exit", .abstract = "Request an exit code.", .shouldDisplay = false};
    }
    void defineArguments(ArgumentSet& arguments) override { arguments.argument("code", code_); }
    void run() override { throw ExitCode(code_); }

private:
    int code_ = 0;
};

// `test-fail <kind> [--json]`: fails with one kind of error through the
// common failure path of commands.
class TestFailCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override {
        return {.commandName = "test-fail", .abstract = "Fail with an error.", .shouldDisplay = false};
    }
    void defineArguments(ArgumentSet& arguments) override {
        arguments.argument("kind", kind_,
                           {.allowedValues = {"validation", "input-empty", "rate-limited", "lookup", "runtime"}});
        arguments.flag("--json", json_);
    }
    void run() override {
        try {
            if (kind_ == "validation") throw ValidationError("The combination of flags is not supported.");
            if (kind_ == "input-empty") throw CLIInputError::empty();
            if (kind_ == "rate-limited") throw LLMError(LLMError::Kind::rateLimited);
            if (kind_ == "lookup") throw CLILookupError::notFound("No transcription matching 'abcd'");
            throw std::runtime_error("disk on fire");
        } catch (...) {
            rethrowWithOptionalJSONEnvelope(std::current_exception(), json_);
        }
    }

private:
    std::string kind_;
    bool json_ = false;
};

}  // namespace

CommandFactory testHostRoot() {
    return [] {
        return std::unique_ptr<ParsableCommand>(std::make_unique<CLI>(
            std::vector<CommandFactory>{commandFactory<TestExitCommand>(), commandFactory<TestFailCommand>()}));
    };
}

CLIEntryPoint testHostEntryPoint() {
    return [](std::span<const std::string> arguments) { return runProgram(testHostRoot(), arguments); };
}

}  // namespace tolvane::testing
