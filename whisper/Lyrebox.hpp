#pragma once
// The entry class of the Whisper package. So far its class operations:
// fetching one model set from the model hub, and the models that suit this
// machine (from the built-in support table or the repository's own).

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "whisper/ModelSupportConfig.hpp"
#include "whisper/hub/Progress.hpp"

namespace lyrebox {

class Lyrebox {
public:
    struct DownloadRequest {
        // Matched against the end of the repository's top-level folder names.
        std::string variant;
        // None: the hub client's default location.
        std::optional<std::filesystem::path> downloadBase;
        bool useBackgroundSession = false;
        // The repository id; empty: Constants::defaultModelRepository.
        std::string from;
        std::optional<std::string> token;
        // The hub's base address; empty: Constants::defaultRemoteEndpoint().
        std::string endpoint;
        // Called with every progress report of the transfer, on the
        // transferring thread.
        std::function<void(const Progress&)> progressCallback;
    };

    // Finds the one top-level folder of the repository whose name ends with
    // the variant ("*<variant>/*"; when that finds none or several, the
    // narrower "*openai*<variant>/*"), downloads its files and returns
    // <repository folder>/<folder name>. Throws WhisperError::modelsUnavailable
    // when neither pattern names exactly one folder; errors of the hub
    // client pass through unchanged.
    static std::filesystem::path download(const DownloadRequest& request, std::stop_token stop = {});

    // Where the repository's support table comes from.
    struct RemoteConfigRequest {
        // The repository id; empty: Constants::defaultModelRepository.
        std::string from;
        // None: the hub client's default location.
        std::optional<std::filesystem::path> downloadBase;
        std::optional<std::string> token;
        // The support file's name, used as a glob pattern; empty:
        // Constants::defaultRemoteConfigName.
        std::string remoteConfigName;
        // The hub's base address; empty: Constants::defaultRemoteEndpoint().
        std::string endpoint;
        // The machine's hardware model name; none: ProcessInfo::hwModel().
        std::optional<std::string> deviceName;
    };

    // Never on a simulator.
    static constexpr bool isRunningOnSimulator = false;

    // ModelUtilities::formatModelFiles.
    [[nodiscard]] static std::vector<std::string> formatModelFiles(const std::vector<std::string>& paths);

    // This machine's models from the built-in table.
    [[nodiscard]] static ModelSupport recommendedModels();
    // This machine's models from the repository's table.
    [[nodiscard]] static ModelSupport recommendedRemoteModels(const RemoteConfigRequest& request,
                                                              std::stop_token stop = {});
    // The repository's support table at "main", merged as ModelSupportConfig
    // merges. Never fails: a failed listing, a missing or unsafe file path, a
    // failed download or a file that is not a table is logged and answered
    // with the built-in table.
    [[nodiscard]] static ModelSupportConfig fetchModelSupportConfig(const RemoteConfigRequest& request,
                                                                    std::stop_token stop = {});
    // The machine's supported models of the repository's table that match
    // any of the glob patterns, once each, as formatModelFiles orders them.
    [[nodiscard]] static std::vector<std::string> fetchAvailableModels(const RemoteConfigRequest& request,
                                                                      const std::vector<std::string>& matching,
                                                                      std::stop_token stop = {});
};

}  // namespace lyrebox
