#include "platform/log/Logger.hpp"

#include "base/NumberText.hpp"
#include "platform/log/LogSinks.hpp"

#include <cstdlib>
#include <optional>

namespace platform {

namespace detail {
bool logLevelEnabled(LogLevel level);
void dispatchLogRecord(const LogRecord& record);
}  // namespace detail

std::string LogValue::text() const {
    struct Visitor {
        std::string operator()(std::string_view text) const { return std::string(text); }
        std::string operator()(long long value) const { return tolvane::numberText(value); }
        std::string operator()(unsigned long long value) const { return tolvane::numberText(value); }
        std::string operator()(double value) const { return tolvane::numberText(value); }
        std::string operator()(float value) const { return tolvane::numberText(value); }
        std::string operator()(bool value) const { return value ? "true" : "false"; }
    };
    return std::visit(Visitor{}, value_);
}

bool privateLogValuesShown() {
    const char* value = std::getenv("TOLVANE_LOG_PRIVATE");
    return value != nullptr && std::string_view(value) == "1";
}

std::string formatLogMessage(std::string_view event, LogFields fields) {
    std::string message(event);
    std::optional<bool> showPrivate;
    for (const LogField& field : fields) {
        message += ' ';
        message += field.key;
        message += '=';
        if (field.value.isPrivate()) {
            if (!showPrivate) showPrivate = privateLogValuesShown();
            if (!*showPrivate) {
                message += "<private>";
                continue;
            }
        }
        message += field.value.text();
    }
    return message;
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool Logger::isEnabled(LogLevel level) const { return detail::logLevelEnabled(level); }

void Logger::log(LogLevel level, std::string_view event, LogFields fields) const {
    if (!detail::logLevelEnabled(level)) return;
    LogRecord record;
    record.level = level;
    record.subsystem = subsystem_;
    record.category = category_;
    record.message = formatLogMessage(event, fields);
    record.time = std::chrono::system_clock::now();
    detail::dispatchLogRecord(record);
}

}  // namespace platform
