#include "core/foundation/SystemMediaController.hpp"


#include "platform/fs/FileSystem.hpp"
#include "platform/log/Logger.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/text/Text.hpp"

#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

constexpr std::string_view kHelperName = "playerctl";

const platform::Logger& systemMediaControllerLogger() {
    static const platform::Logger instance("com.tolvane.core", "SystemMediaController");
    return instance;
}

std::optional<std::filesystem::path> findHelper() { return platform::findExecutable(kHelperName, platform::currentSearchPath()); }

std::optional<std::int32_t> positiveProcessIdentifier(const nlohmann::json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    const auto pid = value.get<std::int64_t>();
    if (pid <= 0 || pid > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(pid);
}

}  // namespace

// ---------------------------------------------------------------- snapshot and token

bool SystemMediaSnapshot::matches(const MediaPauseToken& token) const {
    if (token.processIdentifier && processIdentifier != token.processIdentifier) return false;
    if (token.bundleIdentifier && !token.bundleIdentifier->empty()) {
        return bundleIdentifier && *bundleIdentifier == *token.bundleIdentifier;
    }
    return token.processIdentifier.has_value();
}

namespace NowPlayingSnapshotReader {

std::optional<SystemMediaSnapshot> decode(std::string_view bytes) {
    const nlohmann::json payload = nlohmann::json::parse(bytes, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) return std::nullopt;
    const auto member = [&](const char* key) -> const nlohmann::json* {
        auto it = payload.find(key);
        return it == payload.end() || it->is_null() ? nullptr : &*it;
    };
    if (const auto* available = member("available")) {
        if (!available->is_boolean()) return std::nullopt;
        if (!available->get<bool>()) return std::nullopt;
    }
    SystemMediaSnapshot snapshot;
    if (const auto* playing = member("playing"); playing && playing->is_boolean()) {
        snapshot.isPlaying = playing->get<bool>();
    } else if (const auto* status = member("status"); status && status->is_string()) {
        snapshot.isPlaying = status->get<std::string>() == "Playing";
    } else if (const auto* rate = member("playbackRate"); rate && rate->is_number()) {
        snapshot.isPlaying = rate->get<double>() > 0.01;
    }
    if (const auto* pid = member("processIdentifier")) snapshot.processIdentifier = positiveProcessIdentifier(*pid);
    if (const auto* bundle = member("bundleIdentifier"); bundle && bundle->is_string()) {
        std::string text = bundle->get<std::string>();
        if (!text.empty()) snapshot.bundleIdentifier = std::move(text);
    }
    return snapshot;
}

std::optional<SystemMediaSnapshot> snapshot(std::chrono::duration<double> timeout, std::stop_token stop) {
    const auto helper = findHelper();
    if (!helper) return std::nullopt;
    platform::ProcessConfiguration configuration;
    configuration.executable = *helper;
    // MPRIS player names are [A-Za-z0-9_.-], so they are safe inside the JSON text.
    configuration.arguments = {"--no-messages", "status", "--format",
                               R"({"available":true,"status":"{{status}}","bundleIdentifier":"{{playerInstance}}"})"};
    configuration.standardInput = platform::ProcessInput::null();
    configuration.standardOutput = platform::ProcessOutput::capture();
    configuration.standardError = platform::ProcessOutput::null();
    platform::RunOptions options;
    options.timeLimit = std::chrono::ceil<std::chrono::milliseconds>(timeout);
    options.killGracePeriod = std::chrono::seconds(2);
    options.stopToken = stop;
    try {
        const platform::ProcessResult result = platform::runProcess(configuration, options);
        if (!result.succeeded() || stop.stop_requested()) return std::nullopt;
        return decode(result.standardOutput);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace NowPlayingSnapshotReader

// ---------------------------------------------------------------- commands

MediaCommandSender::MediaCommandSender(std::optional<std::filesystem::path> helper)
    : explicitHelper_(std::move(helper)) {}

bool MediaCommandSender::send(std::int32_t command) {
    std::optional<std::filesystem::path> helper;
    {
        std::lock_guard lock(symbolsLock_);
        if (!didLoadSymbols_) {
            cachedHelper_ = explicitHelper_ ? explicitHelper_ : findHelper();
            if (cachedHelper_ && !platform::isExecutableFile(*cachedHelper_)) cachedHelper_.reset();
            if (!cachedHelper_) systemMediaControllerLogger().notice("media_remote_load_failed");
            didLoadSymbols_ = true;
        }
        helper = cachedHelper_;
    }
    if (!helper) return false;
    if (command != mediaCommandPlay && command != mediaCommandPause) return false;
    platform::ProcessConfiguration configuration;
    configuration.executable = *helper;
    configuration.arguments = {"--no-messages", command == mediaCommandPlay ? "play" : "pause"};
    configuration.standardInput = platform::ProcessInput::null();
    configuration.standardOutput = platform::ProcessOutput::null();
    configuration.standardError = platform::ProcessOutput::null();
    platform::RunOptions options;
    options.timeLimit = std::chrono::seconds(5);
    try {
        return platform::runProcess(configuration, options).succeeded();
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------- controller

SystemMediaController::SystemMediaController(std::chrono::duration<double> timeout, DiagnosticsWriter diagnosticsWriter)
    : SystemMediaController(
          [timeout](std::stop_token stop) { return NowPlayingSnapshotReader::snapshot(timeout, std::move(stop)); },
          [sender = std::make_shared<MediaCommandSender>()](std::int32_t command) { return sender->send(command); },
          std::move(diagnosticsWriter)) {}

SystemMediaController::SystemMediaController(SnapshotProvider snapshotProvider, CommandSender commandSender,
                                             DiagnosticsWriter diagnosticsWriter)
    : snapshotProvider_(std::move(snapshotProvider)),
      commandSender_(std::move(commandSender)),
      diagnosticsWriter_(std::move(diagnosticsWriter)) {
    if (!diagnosticsWriter_) diagnosticsWriter_ = [](std::string_view) {};
}

std::optional<MediaPauseToken> SystemMediaController::pauseIfPlaying(std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    const auto snapshot = snapshotProvider_(stop);
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const std::string suffix = " snapshot_ms=" + std::to_string(static_cast<long long>(std::llround(elapsedMs)));

    const auto event = [&](platform::LogLevel level, std::string_view message, std::string_view diagnostics) {
        systemMediaControllerLogger().log(level, message);
        diagnosticsWriter_(std::string(diagnostics) + suffix);
    };
    if (!snapshot) {
        event(platform::LogLevel::notice, "media_pause_skipped reason=snapshot_unavailable",
              "media_pause_skipped reason=snapshot_unavailable");
        return std::nullopt;
    }
    if (!snapshot->isPlaying) {
        event(platform::LogLevel::notice, "media_pause_skipped reason=no_playing_session",
              "media_pause_skipped reason=no_playing_session");
        return std::nullopt;
    }
    const bool hasBundle = snapshot->bundleIdentifier && !snapshot->bundleIdentifier->empty();
    if (!snapshot->processIdentifier && !hasBundle) {
        event(platform::LogLevel::notice, "media_pause_skipped reason=session_identity_unavailable",
              "media_pause_skipped reason=session_identity_unavailable");
        return std::nullopt;
    }
    if (!commandSender_(mediaCommandPause)) {
        event(platform::LogLevel::error, "media_pause_failed bucket=send_command_failed",
              "media_pause_failed bucket=send_command_failed");
        return std::nullopt;
    }
    event(platform::LogLevel::notice, "media_pause_sent source=now_playing_helper", "media_pause_sent");
    return MediaPauseToken{UUID(), snapshot->processIdentifier,
                           hasBundle ? snapshot->bundleIdentifier : std::optional<std::string>()};
}

void SystemMediaController::resume(const MediaPauseToken& token, std::stop_token stop) {
    const auto event = [&](platform::LogLevel level, std::string_view message, std::string_view diagnostics) {
        systemMediaControllerLogger().log(level, message);
        diagnosticsWriter_(diagnostics);
    };
    const auto snapshot = snapshotProvider_(stop);
    if (!snapshot) {
        event(platform::LogLevel::notice, "media_resume_skipped reason=snapshot_unavailable",
              "media_resume_skipped reason=snapshot_unavailable");
        return;
    }
    if (snapshot->isPlaying) {
        event(platform::LogLevel::notice, "media_resume_skipped reason=already_playing",
              "media_resume_skipped reason=already_playing");
        return;
    }
    if (!snapshot->matches(token)) {
        event(platform::LogLevel::notice, "media_resume_skipped reason=now_playing_changed",
              "media_resume_skipped reason=now_playing_changed");
        return;
    }
    if (commandSender_(mediaCommandPlay)) {
        event(platform::LogLevel::notice, "media_resume_sent source=now_playing_helper", "media_resume_sent");
    } else {
        event(platform::LogLevel::error, "media_resume_failed bucket=send_command_failed",
              "media_resume_failed bucket=send_command_failed");
    }
}

}  // namespace tolvane
