// The root command with hidden test-only subcommands that end in each kind
// of failure the root must handle.

#include "cli/CLI.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLILookupError.hpp"
#include "cli/services/CLISharedServices.hpp"
#include "core/llm/LLMError.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tolvane;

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

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // The machine's memory as `transcribe` sees it, for its engine checks.
    if (const char* memory = std::getenv("TOLVANE_TEST_PHYSICAL_MEMORY_BYTES")) {
        const std::uint64_t bytes = std::stoull(memory);
        CLISharedServices::physicalMemoryProvider() = [bytes] { return bytes; };
    }
    // Each service the command's application stack builds, one name a line.
    if (const char* file = std::getenv("TOLVANE_TEST_APP_SERVICES_FILE")) {
        CLISharedServices::serviceBuiltObserver() = [path = std::string(file)](std::string_view service) {
            std::ofstream(path, std::ios::app) << service << '\n';
        };
    }
    const auto root = [] {
        return std::unique_ptr<ParsableCommand>(std::make_unique<CLI>(
            std::vector<CommandFactory>{commandFactory<TestExitCommand>(), commandFactory<TestFailCommand>()}));
    };
    const int code = CLI::main(root, arguments);
    std::fflush(stdout);
    return code;
}
