#include "cli/contract/CLIJSON.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace tolvane {

const JSONEncoder& cliJSONEncoder() {
    static const JSONEncoder encoder(JSONEncoder::Options{
        .pretty = true,
        .sortedKeys = true,
        .escapeSlashes = true,
        .dateForm = JSONDateForm::iso8601,
    });
    return encoder;
}

void printJSON(const nlohmann::json& value) {
    std::string text = cliJSONEncoder().encode(value);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void printOut(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

namespace {

// The status line shown at the bottom of standard error, if any; one lock
// orders it with every line that printErr writes.
struct StandardErrorStatus {
    std::mutex mutex;
    bool shown = false;
    std::string text;
};

StandardErrorStatus& standardErrorStatus() {
    static StandardErrorStatus status;
    return status;
}

constexpr std::string_view clearedLineStart = "\r\x1b[K";

void writeStandardError(std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void printErr(std::string_view text) {
    auto& status = standardErrorStatus();
    const std::lock_guard lock(status.mutex);
    std::string line;
    if (status.shown) line += clearedLineStart;
    line += text;
    line += '\n';
    if (status.shown) {
        line += clearedLineStart;
        line += status.text;
    }
    writeStandardError(line);
}

void showStatusLine(std::string_view text) {
    auto& status = standardErrorStatus();
    const std::lock_guard lock(status.mutex);
    std::string line(clearedLineStart);
    line += text;
    writeStandardError(line);
    status.shown = true;
    status.text = text;
}

void endStatusLine() {
    auto& status = standardErrorStatus();
    const std::lock_guard lock(status.mutex);
    if (!status.shown) return;
    writeStandardError("\n");
    status.shown = false;
    status.text.clear();
}

}  // namespace tolvane
