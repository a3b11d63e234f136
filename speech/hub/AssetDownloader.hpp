#pragma once
// Makes sure one auxiliary asset (a lexicon, a dictionary, a voice file) is
// at its place on disk, fetching it with one plain GET when it is missing.
// No resume, retry, stall watch or content check, and no access token.

#include "base/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {
class HttpClient;
}

namespace sonarith {

class AppLogger;

class AssetDownloader {
public:
    AssetDownloader() = delete;

    // Stores fetched bytes at the destination.
    using DataWriter = std::function<void(const std::vector<std::uint8_t>& data, const std::filesystem::path& destination)>;
    // Puts a downloaded temporary file at the destination.
    using FileMover = std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

    struct TransferMode {
        enum class Kind { data, file };
        Kind kind = Kind::data;
        DataWriter writer;
        FileMover mover;

        [[nodiscard]] static TransferMode data(DataWriter writer) { return {Kind::data, std::move(writer), {}}; }
        [[nodiscard]] static TransferMode file(FileMover mover) { return {Kind::file, {}, std::move(mover)}; }
    };

    struct Descriptor {
        std::string description;
        std::string remoteURL;
        std::filesystem::path destinationURL;
        // When set and something exists at the destination, nothing is fetched.
        bool skipIfExists = true;
        TransferMode transferMode;
    };

    class Error final : public tolvane::Error {
    public:
        // `statusCode` is -1 when the answer was not HTTP.
        Error(std::string description, int statusCode) : assetDescription_(std::move(description)), statusCode_(statusCode) {}
        [[nodiscard]] const std::string& assetDescription() const { return assetDescription_; }
        [[nodiscard]] int statusCode() const { return statusCode_; }
        // "Unexpected response (status <code>) while downloading <description>"
        [[nodiscard]] std::string description() const override;
        [[nodiscard]] std::string typeName() const override { return "AssetDownloader.Error"; }
        [[nodiscard]] std::string caseName() const override { return "invalidResponse"; }

    private:
        std::string assetDescription_;
        int statusCode_;
    };

    // Writes the bytes atomically.
    [[nodiscard]] static const DataWriter& defaultDataWriter();
    // Deletes what is at the destination, then moves the file there.
    [[nodiscard]] static const FileMover& defaultFileMover();

    // Returns the destination.
    static std::filesystem::path ensure(const Descriptor& descriptor, platform::HttpClient& session,
                                        const AppLogger& logger, std::stop_token stop = {});
    static std::vector<std::uint8_t> fetchData(const std::string& url, const std::string& description,
                                               platform::HttpClient& session, const AppLogger& logger,
                                               std::stop_token stop = {});
};

}  // namespace sonarith
