#include "core/foundation/CrashContextArchive.hpp"

#include "core/foundation/CrashAudioContext.hpp"
#include "core/foundation/CrashFileSupport.hpp"
#include "base/Date.hpp"

#include <fcntl.h>
#include <sys/file.h>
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
        throw crash_files::PosixError("create folder", folder, error.value());
    }

    const auto lockPath = std::filesystem::path(url.string() + ".lock");
    const crash_files::Descriptor lock(::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
        throw crash_files::PosixError("open lock file", lockPath, errno);
    }
    int locked;
    do {
        locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        throw crash_files::PosixError("lock", lockPath, errno);
    }

    struct stat info {};
    if (::stat(url.c_str(), &info) == 0) {
        const crash_files::Descriptor log(::open(url.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (!log) {
            throw crash_files::PosixError("open", url, errno);
        }
        struct stat current {};
        if (::fstat(log.get(), &current) != 0) {
            throw crash_files::PosixError("read size of", url, errno);
        }
        if (static_cast<std::uint64_t>(current.st_size) + line.size() > diagnosticLogMaxBytes) {
            throw LogWriteError();
        }
        if (!crash_files::writeAll(log.get(), line)) {
            throw crash_files::PosixError("write", url, errno);
        }
    } else {
        crash_files::writeAtomically(url, line, 0644);
    }
}

}  // namespace tolvane
