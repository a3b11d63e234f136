#pragma once
// Services that many commands share: the application stack of a command
// (core/app/AppStack.hpp) for its `--database` option, the database path of
// that option, the language-model service and the memory check of a speech
// engine.

#include "core/speechengine/SpeechEnginePreference.hpp"
#include "platform/preferences/PreferencesDomain.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class AppStack;
class LLMService;

// The services of one command: its application stack, built on the first
// request, on the database of the command's `--database` value
// (`resolvedDatabasePath`, resolved then too). Commands take every core
// service from it.
class CLISharedServices {
public:
    explicit CLISharedServices(std::optional<std::string> databaseOption);
    ~CLISharedServices();
    CLISharedServices(const CLISharedServices&) = delete;
    CLISharedServices& operator=(const CLISharedServices&) = delete;

    [[nodiscard]] AppStack& app();

    // The machine's physical memory as the engine choice reads it;
    // replaceable by test programs (never by the shipped program).
    static std::function<std::uint64_t()>& physicalMemoryProvider();
    // Told the name of every service a stack builds; test programs install
    // one to see what a command built. None by default.
    static std::function<void(std::string_view service)>& serviceBuiltObserver();

private:
    std::optional<std::string> databaseOption_;
    std::unique_ptr<AppStack> app_;
};

// The path of the database to open for a `--database` value. A value that is
// not blank after trimming white space and line breaks is trimmed, a leading
// "~" or "~name" is expanded to the home folder, and the folder that would
// hold the file is created with its missing parents (failures ignored: opening
// the database reports the real problem); a relative path stays relative.
// Otherwise the application's database path (`AppPaths::databasePath()`),
// whose folder is not created here. Never fails.
[[nodiscard]] std::string resolvedDatabasePath(const std::optional<std::string>& value);

// "~" and "~/…" become the home folder, "~name" and "~name/…" that user's
// home folder; an unknown user, and any other text, is returned unchanged.
[[nodiscard]] std::string expandingTildeInPath(const std::string& path);

// The language-model service as commands use it: credentials in the key-store
// service "com.tolvane.llm", provider settings and routes, the local
// command-line tool settings of `defaults`, and the default client stack.
// Builds new instances on every call and has no effect of its own.
[[nodiscard]] std::shared_ptr<LLMService> makeSharedLLMService(const platform::PreferencesDomain& defaults);

// Refuses an engine whose model needs more memory than `physicalMemoryBytes`
// with a `ValidationError` (error type "validation", exit code 2) carrying
// `speechEngineMemoryShortfall` (core/stt/engines/SpeechEngineChoice.hpp),
// such as "Cohere Transcribe needs 16 GB of memory or more — this Mac has
// less.". Equal memory passes.
void validateCLISpeechEngineMemoryRequirement(SpeechEnginePreference engine, std::uint64_t physicalMemoryBytes);

}  // namespace tolvane
