#pragma once
// A model hub on 127.0.0.1 for the download tests: it serves the tree
// listing of one repository (one JSON page per folder) and its files, with
// strong ETags and range answers, and points REGISTRY_URL at itself.

#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace sonarith::testing {

class FakeHub {
public:
    FakeHub(tolvane::testing::TempState& state, std::string repository, std::string revision = "main");

    // Adds or replaces a file (path relative to the repository root).
    void put(const std::string& path, std::string content);
    // Adds every file below `folder` under `prefix`.
    void putFolder(const std::string& prefix, const std::filesystem::path& folder);
    // Registers the listing and file handlers; call after the last put.
    void publish();

    [[nodiscard]] std::string etag(const std::string& path) const;
    // Requests for files (not listings).
    [[nodiscard]] std::size_t fileRequestCount() const;
    [[nodiscard]] std::size_t fileRequestCount(const std::string& path) const;
    [[nodiscard]] std::string treeURLPath(const std::string& folder) const;
    [[nodiscard]] std::string fileURLPath(const std::string& path) const;

    tolvane::testing::HttpTestServer server;

private:
    std::string repository_;
    std::string revision_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
};

// Reads a whole file as text ("" when missing).
std::string readText(const std::filesystem::path& file);
void writeText(const std::filesystem::path& file, const std::string& text);

}  // namespace sonarith::testing
