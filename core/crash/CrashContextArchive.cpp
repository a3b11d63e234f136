#include "core/crash/CrashContextArchive.hpp"

#include "core/crash/CrashAudioContext.hpp"
#include "base/Date.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/LockFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>

namespace tolvane {

namespace {

constexpr std::size_t maxBreadcrumbLines = 32;
constexpr std::size_t maxMessageCharacters = 16384;

bool allDigits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// A canonical unsigned decimal of 1 to 20 digits, not above `limit`.
std::optional<std::uint64_t> canonicalUnsigned(std::string_view text, std::uint64_t limit) {
    if (text.empty() || text.size() > 20 || !allDigits(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > limit) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> hexValue(std::string_view text) {
    if (text.size() < 3 || text.size() > 18 || !text.starts_with("0x")) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto digits = text.substr(2);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<CrashContextArchive::Breadcrumb> parseBreadcrumb(std::string_view line) {
    const auto comma = line.find(',');
    if (comma == std::string_view::npos || line.find(',', comma + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const auto sequence = canonicalUnsigned(line.substr(0, comma), UINT64_MAX);
    const auto packed = hexValue(line.substr(comma + 1));
    if (!sequence || *sequence == 0 || !packed || !CrashAudioContext::Record::fromPacked(*packed)) {
        return std::nullopt;
    }
    return CrashContextArchive::Breadcrumb{*sequence, *packed};
}

std::string hex(std::uint64_t value) {
    char buffer[16];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    (void)error;
    return std::string(buffer, end);
}

std::uint64_t uptimeNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

// One line of the audio capture diagnostics log.
std::string encodedLogLine(std::string_view message, std::string_view processSessionID) {
    std::string text;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
            ++i;
            text += ' ';
        } else if (c == '\n' || c == '\r') {
            text += ' ';
        } else {
            text += c;
        }
    }
    if (text.size() > maxMessageCharacters) {
        text.resize(maxMessageCharacters);
    }
    return Date().iso8601MillisecondsString() + " " + text + " process_id=" + std::to_string(::getpid()) +
           " process_session=" + std::string(processSessionID) + " uptime_ns=" + std::to_string(uptimeNanoseconds()) +
           "\n";
}

}  // namespace

std::string CrashContextArchive::LogWriteError::description() const {
    return "The audio capture diagnostics log must be rotated before more lines can be written.";
}

std::optional<CrashContextArchive> CrashContextArchive::make(const CrashDiagnosticMetadata::Fields& fields,
                                                             const std::vector<std::string>& breadcrumbLines) {
    const auto version = fields.find("crash_context_version");
    if (fields.empty() || version == fields.end() || version->second != "1") {
        return std::nullopt;
    }
    CrashContextArchive archive;
    archive.metadata = CrashDiagnosticMetadata(fields);
    const std::size_t count = std::min(breadcrumbLines.size(), maxBreadcrumbLines);
    for (std::size_t i = 0; i < count; ++i) {
        const auto breadcrumb = parseBreadcrumb(breadcrumbLines[i]);
        if (breadcrumb && (archive.breadcrumbs.empty() || breadcrumb->sequence > archive.breadcrumbs.back().sequence)) {
            archive.breadcrumbs.push_back(*breadcrumb);
        }
    }
    if (archive.breadcrumbs.empty()) {
        return std::nullopt;
    }
    if (const auto timestamp = fields.find("timestamp"); timestamp != fields.end()) {
        archive.timestamp = canonicalUnsigned(timestamp->second, 9223372036854775807ULL);
    }
    return archive;
}

std::string CrashContextArchive::message() const {
    std::string text = "crash_context_recovered";
    for (const auto& [key, value] : metadata.props) {
        text += " " + key + "=" + value;
    }
    if (timestamp) {
        text += " crash_timestamp=" + std::to_string(*timestamp);
    }
    text += " crash_record_count=" + std::to_string(breadcrumbs.size());
    text += " crash_records=";
    for (std::size_t i = 0; i < breadcrumbs.size(); ++i) {
        if (i > 0) {
            text += ";";
        }
        text += std::to_string(breadcrumbs[i].sequence) + ":0x" + hex(breadcrumbs[i].packed);
    }
    return text;
}

void CrashContextArchive::persist(const std::filesystem::path& url, std::string_view processSessionID) const {
    const std::string line = encodedLogLine(message(), processSessionID);

    const auto folder = url.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw platform::FileError("create folder", folder, error.value());
    }

    platform::LockFile lock(url.string() + ".lock");
    if (!lock.tryLock()) {
        throw platform::FileError("lock", lock.path(), EWOULDBLOCK);
    }

    struct stat info {};
    if (::stat(url.c_str(), &info) == 0) {
        const platform::UniqueFd log(::open(url.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (!log) {
            platform::throwFileError("open", url);
        }
        struct stat current {};
        if (::fstat(log.get(), &current) != 0) {
            platform::throwFileError("read size of", url);
        }
        if (static_cast<std::uint64_t>(current.st_size) + line.size() > diagnosticLogMaxBytes) {
            throw LogWriteError();
        }
        platform::writeAll(log.get(), line, url);
    } else {
        platform::replaceItem(url, line, {.mode = 0644});
    }
}

}  // namespace tolvane
