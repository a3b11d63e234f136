#include "tests/support/TempState.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace tolvane::testing {

namespace fs = std::filesystem;

namespace {
// TMPDIR as the test program found it: a TempState points TMPDIR into its own
// folder, and temporary folders must not end up inside one that goes away.
const std::optional<std::string> startTMPDIR = [] {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr ? std::optional<std::string>(tmp) : std::nullopt;
}();
}  // namespace

fs::path makeTempDirectory(const std::string& prefix) {
    // TOLVANE_TEST_TMP_BASE, else the starting TMPDIR when it names a folder, else /tmp.
    std::string base = "/tmp";
    if (const char* chosen = std::getenv("TOLVANE_TEST_TMP_BASE"); chosen != nullptr && *chosen != '\0') {
        base = chosen;
    } else if (startTMPDIR && startTMPDIR->starts_with('/') && fs::is_directory(*startTMPDIR)) {
        base = *startTMPDIR;
    }
    std::string pattern = base + "/" + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return fs::path(buf.data());
}

namespace {
const char* const kVariables[] = {"TOLVANE_DEBUG_APP_STATE_DIR", "HOME", "XDG_CONFIG_HOME",
                                   "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                                   "TMPDIR", "TOLVANE_TELEMETRY", "XDG_RUNTIME_DIR"};
}

TempState::TempState() : root_(makeTempDirectory()) {
    for (const char* name : {"state", "home", "config", "data", "statehome", "cache", "tmp"}) {
        fs::create_directories(root_ / name);
    }
    setEnv("TOLVANE_DEBUG_APP_STATE_DIR", stateDir().string());
    setEnv("HOME", home().string());
    setEnv("XDG_CONFIG_HOME", (root_ / "config").string());
    setEnv("XDG_DATA_HOME", (root_ / "data").string());
    setEnv("XDG_STATE_HOME", (root_ / "statehome").string());
    setEnv("XDG_CACHE_HOME", (root_ / "cache").string());
    setEnv("TMPDIR", tmp().string());
    setEnv("TOLVANE_TELEMETRY", std::string("0"));
    // The scratch folder follows TMPDIR, not the session's runtime folder.
    setEnv("XDG_RUNTIME_DIR", std::nullopt);
}

TempState::~TempState() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void TempState::setEnv(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

std::vector<std::pair<std::string, std::string>> TempState::environment() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* name : kVariables) {
        if (const char* v = std::getenv(name)) out.emplace_back(name, v);
    }
    return out;
}

}  // namespace tolvane::testing
