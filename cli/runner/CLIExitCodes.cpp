#include "cli/runner/CLIExitCodes.hpp"

#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLIErrorTable.hpp"
#include "cli/runner/CommandParser.hpp"

namespace tolvane {

// First matching rule wins:
// 1. A printed failure envelope: its code.
// 2. An explicit exit request: its code, 64 changed to 2.
// 3. Misuse by the error table: 2.
// 4. The parser's code: 0 for help, version and other clean exits; 64 (→ 2)
//    for parse and validation failures; 1 for everything else.
std::int32_t normalizedExitCode(const std::exception_ptr& error) {
    const auto fromParser = [](std::int32_t code) { return code == ExitCode::validationFailure ? 2 : code; };
    try {
        std::rethrow_exception(error);
    } catch (const CLIJSONEnvelopeExit& envelopeExit) {
        return envelopeExit.exitCode();
    } catch (const ExitCode& exitCode) {
        return fromParser(exitCode.rawValue());
    } catch (...) {
    }
    if (isCLIValidationMisuse(error)) return 2;
    return fromParser(CommandParser::exitCode(error));
}

}  // namespace tolvane
