#include "cli/contract/CLIJSON.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

void printErr(std::string_view text) {
    std::string line(text);
    line += '\n';
    const char* data = line.data();
    std::size_t left = line.size();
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

}  // namespace tolvane
