#pragma once
// The failure frame of every `llm` command: the parser's exit and clean-exit
// requests pass unchanged; any other failure takes the JSON failure envelope
// when the command was asked for JSON, else reaches the root's error exit.

#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIEnvelope.hpp"

#include <exception>

namespace tolvane {

template <class Body>
void runInLLMCommandFrame(bool json, Body&& body) {
    try {
        body();
    } catch (const ExitCode&) {
        throw;
    } catch (const CleanExit&) {
        throw;
    } catch (...) {
        rethrowWithOptionalJSONEnvelope(std::current_exception(), json);
    }
}

}  // namespace tolvane
