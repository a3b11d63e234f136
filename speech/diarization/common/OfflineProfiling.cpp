#include "speech/diarization/common/OfflineProfiling.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "speech/core/AppLogger.hpp"

namespace sonarith {

void emitProfileLog(std::string_view message, const AppLogger& failureLogger) {
    const std::string line = "[Profiling] " + std::string(message) + "\n";
    ssize_t written = -1;
    do {
        written = ::write(STDERR_FILENO, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        failureLogger.warning("Failed to write profiling log: " + std::string(std::strerror(errno)));
    } else if (static_cast<std::size_t>(written) != line.size()) {
        failureLogger.warning("Failed to write profiling log: wrote " + std::to_string(written) + " of " +
                              std::to_string(line.size()) + " bytes");
    }
}

std::string decimalText(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string bracketedNumbers(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

std::string bracketedNames(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", \"" : "\"") + names[i] + "\"";
    return text + "]";
}

}  // namespace sonarith
