#pragma once
// A fresh temporary state folder for one test: points TOLVANE_DEBUG_APP_STATE_DIR,
// HOME, the XDG folders and TMPDIR into it, unsets XDG_RUNTIME_DIR and
// switches telemetry off. The
// previous environment is restored and the folder removed on destruction.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {

class TempState {
public:
    TempState();
    ~TempState();
    TempState(const TempState&) = delete;
    TempState& operator=(const TempState&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path stateDir() const { return root_ / "state"; }
    [[nodiscard]] std::filesystem::path home() const { return root_ / "home"; }
    [[nodiscard]] std::filesystem::path tmp() const { return root_ / "tmp"; }

    // The environment this fixture sets, as NAME=VALUE pairs (for child processes).
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> environment() const;

    // Sets a variable for the lifetime of the fixture (restored afterwards).
    void setEnv(const std::string& name, const std::optional<std::string>& value);

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A unique new folder under the system temporary folder, removed by the caller.
std::filesystem::path makeTempDirectory(const std::string& prefix = "tolvane-test-");

}  // namespace tolvane::testing
