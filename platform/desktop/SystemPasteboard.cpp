#include "platform/desktop/SystemPasteboard.hpp"

#include "platform/desktop/PasteboardError.hpp"
#include "platform/process/ChildProcess.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// The clipboard tools of one kind of session.
struct ClipboardTools {
    std::string_view package;
    std::string_view copy;
    std::vector<std::string> copyArguments;
    std::vector<std::string> clearArguments;
    std::string_view paste;
    std::vector<std::string> pasteArguments;
    // Part of what the paste tool says when the clipboard holds no text.
    std::vector<std::string_view> emptyClipboardMessages;
};

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

const ClipboardTools& sessionTools() {
    static const ClipboardTools wayland{
        "wl-clipboard", "wl-copy", {"--type", "text/plain;charset=utf-8"}, {"--clear"},
        "wl-paste",     {"--no-newline", "--type", "text"}, {"Nothing is copied", "No selection", "No suitable type"}};
    static const ClipboardTools x11{
        "xclip", "xclip", {"-selection", "clipboard", "-in"}, {"-selection", "clipboard", "-in"},
        "xclip", {"-selection", "clipboard", "-out"}, {"not available"}};
    if (isSet("WAYLAND_DISPLAY")) return wayland;
    if (isSet("DISPLAY")) return x11;
    throw PasteboardError::noGraphicalSession();
}

// The first line of the tool's complaint, or what ended it.
std::string failureOf(const ProcessResult& result) {
    if (result.timedOut) {
        return "did not finish within " + std::to_string(SystemPasteboard::toolTimeLimit.count()) + " seconds.";
    }
    const std::string reason =
        result.exitStatus ? "exited with status " + std::to_string(*result.exitStatus)
                          : "was ended by signal " + std::to_string(result.terminatingSignal.value_or(0));
    std::string_view message = result.standardError;
    while (!message.empty() && (message.front() == '\n' || message.front() == ' ')) message.remove_prefix(1);
    message = message.substr(0, message.find('\n'));
    return message.empty() ? reason + "." : reason + ": " + std::string(message);
}

// Runs `tool` with `arguments` and `input` on its standard input.
ProcessResult runTool(std::string_view package, std::string_view tool, const std::vector<std::string>& arguments,
                      std::string input, bool captureOutput) {
    const auto executable = findExecutable(tool, currentSearchPath());
    if (!executable) throw PasteboardError::toolMissing(std::string(tool), std::string(package));
    ProcessConfiguration configuration;
    configuration.executable = *executable;
    configuration.arguments = arguments;
    configuration.standardInput = ProcessInput::bytes(std::move(input));
    configuration.standardOutput = captureOutput ? ProcessOutput::capture() : ProcessOutput::null();
    configuration.standardError = ProcessOutput::capture(4096);
    try {
        RunOptions options;
        options.timeLimit = SystemPasteboard::toolTimeLimit;
        return runProcess(configuration, options);
    } catch (const ProcessError& error) {
        throw PasteboardError::toolFailed(std::string(tool), "could not be started: " + error.description());
    }
}

void copy(const std::vector<std::string> ClipboardTools::*arguments, std::string text) {
    const ClipboardTools& tools = sessionTools();
    const ProcessResult result = runTool(tools.package, tools.copy, tools.*arguments, std::move(text), false);
    if (!result.succeeded()) throw PasteboardError::toolFailed(std::string(tools.copy), failureOf(result));
}

}  // namespace

void SystemPasteboard::clearContents() { copy(&ClipboardTools::clearArguments, {}); }

void SystemPasteboard::setString(std::string_view text) { copy(&ClipboardTools::copyArguments, std::string(text)); }

std::optional<std::string> SystemPasteboard::string() const {
    const ClipboardTools& tools = sessionTools();
    ProcessResult result = runTool(tools.package, tools.paste, tools.pasteArguments, {}, true);
    if (result.succeeded()) return std::move(result.standardOutput);
    for (const std::string_view message : tools.emptyClipboardMessages) {
        if (result.exitStatus && result.standardError.find(message) != std::string::npos) return std::nullopt;
    }
    throw PasteboardError::toolFailed(std::string(tools.paste), failureOf(result));
}

}  // namespace platform
