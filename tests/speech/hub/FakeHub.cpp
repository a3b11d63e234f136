#include "tests/speech/hub/FakeHub.hpp"

#include "platform/crypto/Crypto.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

namespace sonarith::testing {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

FakeHub::FakeHub(tolvane::testing::TempState& state, std::string repository, std::string revision)
    : repository_(std::move(repository)), revision_(std::move(revision)) {
    state.setEnv("REGISTRY_URL", server.baseURL());
}

void FakeHub::put(const std::string& path, std::string content) {
    std::lock_guard guard(mutex_);
    files_[path] = std::move(content);
}

void FakeHub::putFolder(const std::string& prefix, const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            put(prefix + "/" + entry.path().lexically_relative(folder).generic_string(), readText(entry.path()));
        }
    }
}

std::string FakeHub::etag(const std::string& path) const {
    std::lock_guard guard(mutex_);
    return "\"" + platform::sha1Hex(files_.at(path)) + "\"";
}

std::string FakeHub::treeURLPath(const std::string& folder) const {
    return "/api/models/" + repository_ + "/tree/" + revision_ + (folder.empty() ? "" : "/" + folder);
}

std::string FakeHub::fileURLPath(const std::string& path) const {
    return "/" + repository_ + "/resolve/" + revision_ + "/" + path;
}

std::size_t FakeHub::fileRequestCount() const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
        count += request.path.find("/resolve/") != std::string::npos ? 1 : 0;
    }
    return count;
}

std::size_t FakeHub::fileRequestCount(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
        count += request.path == fileURLPath(path) ? 1 : 0;
    }
    return count;
}

void FakeHub::publish() {
    std::map<std::string, std::set<std::string>> folders{{"", {}}};
    std::set<std::string> directories;
    std::map<std::string, std::string> snapshot;
    {
        std::lock_guard guard(mutex_);
        snapshot = files_;
    }
    for (const auto& [path, content] : snapshot) {
        std::string child = path;
        while (true) {
            const std::size_t slash = child.rfind('/');
            const std::string parent = slash == std::string::npos ? "" : child.substr(0, slash);
            folders[parent].insert(child);
            if (slash == std::string::npos) {
                break;
            }
            directories.insert(parent);
            child = parent;
        }
    }
    for (const auto& [folder, children] : folders) {
        nlohmann::json page = nlohmann::json::array();
        for (const auto& child : children) {
            if (directories.contains(child)) {
                page.push_back({{"type", "directory"}, {"path", child}});
            } else {
                const std::string& content = snapshot.at(child);
                page.push_back({{"type", "file"},
                                {"path", child},
                                {"size", content.size()},
                                {"oid", platform::gitBlobID(content)}});
            }
        }
        tolvane::testing::HttpTestResponse response;
        response.body = page.dump();
        response.contentType = "application/json";
        server.on("GET", treeURLPath(folder), response);
    }
    for (const auto& [path, unused] : snapshot) {
        const std::string name = path;
        server.on("GET", fileURLPath(path), [this, name](const tolvane::testing::RecordedRequest& request) {
            std::string content;
            {
                std::lock_guard guard(mutex_);
                content = files_.at(name);
            }
            const std::string tag = "\"" + platform::sha1Hex(content) + "\"";
            tolvane::testing::HttpTestResponse response;
            response.contentType = "application/octet-stream";
            response.headers.push_back({"ETag", tag});
            const auto range = request.header("Range");
            if (range && range->rfind("bytes=", 0) == 0 && request.header("If-Range") == tag) {
                const std::size_t from = std::stoul(range->substr(6));
                if (from >= content.size()) {
                    response.status = 416;
                    return response;
                }
                // The server itself cuts the range out of the whole body.
                response.status = 206;
                response.body = content;
                return response;
            }
            response.body = content;
            return response;
        });
    }
}

}  // namespace sonarith::testing
