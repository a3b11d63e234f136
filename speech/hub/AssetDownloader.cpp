#include "speech/hub/AssetDownloader.hpp"

#include "base/UUID.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/net/HttpClient.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/HFClient.hpp"

namespace sonarith {

namespace fs = std::filesystem;

std::string AssetDownloader::Error::description() const {
    return "Unexpected response (status " + std::to_string(statusCode_) + ") while downloading " + assetDescription_;
}

const AssetDownloader::DataWriter& AssetDownloader::defaultDataWriter() {
    static const DataWriter writer = [](const std::vector<std::uint8_t>& data, const fs::path& destination) {
        platform::replaceItem(destination, std::span<const std::uint8_t>(data));
    };
    return writer;
}

const AssetDownloader::FileMover& AssetDownloader::defaultFileMover() {
    static const FileMover mover = [](const fs::path& temporary, const fs::path& destination) {
        platform::replaceItem(destination, temporary);
    };
    return mover;
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, platform::HttpClient& session, const AppLogger& logger,
                                 std::stop_token stop) {
    std::error_code error;
    if (descriptor.skipIfExists && fs::exists(fs::symlink_status(descriptor.destinationURL, error))) {
        return descriptor.destinationURL;
    }
    platform::createDirectories(descriptor.destinationURL.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");

    platform::HttpRequest request;
    request.url = descriptor.remoteURL;
    request.maximumBodySize = HFClient::maximumFileSizeInMemory;
    if (descriptor.transferMode.kind == TransferMode::Kind::data) {
        const platform::HttpResponse response = session.send(request, stop);
        if (!response.isSuccess()) {
            throw Error(descriptor.description, response.statusCode);
        }
        descriptor.transferMode.writer(response.body, descriptor.destinationURL);
    } else {
        const fs::path temporary = platform::scratchFolder() / (tolvane::UUID().uuidString() + ".download");
        const platform::HttpResponse response = session.download(request, temporary, {}, stop);
        if (!response.isSuccess()) {
            throw Error(descriptor.description, response.statusCode);
        }
        try {
            descriptor.transferMode.mover(temporary, descriptor.destinationURL);
        } catch (...) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw;
        }
    }
    logger.info("Cached " + descriptor.description + " at " + descriptor.destinationURL.string());
    return descriptor.destinationURL;
}

std::vector<std::uint8_t> AssetDownloader::fetchData(const std::string& url, const std::string& description,
                                                     platform::HttpClient& session, const AppLogger& logger,
                                                     std::stop_token stop) {
    logger.debug("Fetching " + description + " from " + url);
    platform::HttpRequest request;
    request.url = url;
    request.maximumBodySize = HFClient::maximumFileSizeInMemory;
    platform::HttpResponse response = session.send(request, stop);
    if (!response.isSuccess()) {
        throw Error(description, response.statusCode);
    }
    return std::move(response.body);
}

}  // namespace sonarith
