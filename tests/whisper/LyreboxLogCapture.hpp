#pragma once
// Collects what the Whisper package logs at or above a level, and puts the
// shared logger back as a process starts with it.

#include <string>
#include <vector>

#include "whisper/quorvexcore/Logging.hpp"

namespace lyrebox::testing {

class LyreboxLogCapture {
public:
    explicit LyreboxLogCapture(quorvexcore::Logging::LogLevel level) {
        quorvexcore::Logging::shared().setLogLevel(level);
        quorvexcore::Logging::shared().setLoggingCallback(
            [this](const std::string& message) { messages.push_back(message); });
    }
    ~LyreboxLogCapture() {
        quorvexcore::Logging::shared().setLoggingCallback(nullptr);
        quorvexcore::Logging::shared().setLogLevel(quorvexcore::Logging::LogLevel::none);
    }
    LyreboxLogCapture(const LyreboxLogCapture&) = delete;
    LyreboxLogCapture& operator=(const LyreboxLogCapture&) = delete;

    std::vector<std::string> messages;
};

}  // namespace lyrebox::testing
