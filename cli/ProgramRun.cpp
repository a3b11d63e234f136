#include "cli/ProgramRun.hpp"

#include "base/BackgroundTasks.hpp"
#include "cli/CLI.hpp"
#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "core/attribution/SpeakerAttributionReadService.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/Observability.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "core/transcription/EffectiveSpeakerAttribution.hpp"
#include "core/transcription/SpeakerAttributionProjection.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/LogSinks.hpp"
#include "speech/hub/ModelHub.hpp"
#include "whisper/hub/HubApi.hpp"

#include <chrono>
#include <cstdio>

namespace tolvane {

namespace {
// How long the program waits for its background work before it exits.
constexpr auto backgroundWorkGrace = std::chrono::seconds(2);
}  // namespace

std::int32_t runProgram(std::span<const std::string> arguments) {
    return runProgram(commandFactory<CLI>(), arguments);
}

std::int32_t runProgram(const CommandFactory& root, std::span<const std::string> arguments) {
    installProgramServices();
    const std::int32_t code = CLI::main(root, arguments);
    std::fflush(stdout);
    BackgroundTasks::shared().drain(backgroundWorkGrace);
    return code;
}

void installProgramServices() {
    AppPaths::installLogFilePath();
    AppPaths::installFileSystemWarnings();
    // Services below capture write their diagnostics lines to its one log.
    Observability::setDiagnosticsSink([](const std::string& line) { AudioCaptureDiagnostics::append(line); });
    // Segment rebuilds, searches and exports follow the user's corrections.
    installSpeakerAttribution();
    sonarith::setModelsDirectoryProvider([] { return AppPaths::sonarithModelsDirURL(); });
    // The Whisper hub client keeps its downloads below Application Support
    // (the debug state folder when one is set).
    lyrebox::setApplicationSupportProvider([] {
        const AppPathsResolver paths = AppPaths::current();
        return std::filesystem::path(paths.debugAppStateDir().value_or(paths.userApplicationSupportDir()));
    });
}

void releaseProgramServices() {
    platform::setLogFilePathProvider({});
    platform::setFileSystemWarningHandler(nullptr);
    installSpeakerCorrectionReplay(nullptr);
    installSpeakerAttributionProjectionResolver(nullptr);
    sonarith::setModelsDirectoryProvider({});
    lyrebox::setApplicationSupportProvider({});
    Telemetry::configure(nullptr);
    Observability::setErrorTypeClassifier({});
    Observability::setDiagnosticsSink({});
}

}  // namespace tolvane
