#pragma once
// The entry class of the Whisper package. So far its class operations:
// fetching one model set from the model hub.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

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
};

}  // namespace lyrebox
