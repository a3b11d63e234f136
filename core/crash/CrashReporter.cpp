#include "core/crash/CrashReporter.hpp"

#include "base/ASCIIText.hpp"
#include "base/UTF8.hpp"
#include "base/UUID.hpp"
#include "core/crash/TLVCrashContext.hpp"
#include "core/crash/TLVCrashSignalHandler.hpp"
#include "platform/fs/FileSystem.hpp"

#include <cxxabi.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <typeinfo>

namespace tolvane {

namespace {

constexpr std::size_t maxNameCharacters = 128;
constexpr std::size_t maxReasonCharacters = 512;
constexpr std::size_t maxReportBytes = 32768;
constexpr std::size_t contextBufferSize = 8192;
constexpr int maxExceptionFrames = 64;
constexpr std::size_t maxStackLines = 256;
constexpr std::size_t reporterBreadcrumbLines = 32;
constexpr std::size_t maxPathBytes = 512;

// What the uncaught-exception handler needs, prepared at install.
struct InstalledState {
    bool installed = false;
    CrashReportStore::LeasePtr activeReportLease;
    std::string appVersionString;
    std::string osVersionString;
    std::string imageUUIDString;
    std::string aslrSlideString;
    std::function<std::string(std::string_view)> sanitize;
    std::terminate_handler previousTerminateHandler = nullptr;
};

InstalledState& state() {
    static InstalledState* instance = new InstalledState();  // lives until the process ends
    return *instance;
}

// ---------------------------------------------------------------- text helpers

// The text with each invalid UTF-8 byte replaced by U+FFFD.
std::string repairedUTF8(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        const std::size_t length = utf8SequenceLength(text, index);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            ++index;
        } else {
            result.append(text.substr(index, length));
            index += length;
        }
    }
    return result;
}

// The first `count` Unicode scalars of valid UTF-8 text.
std::string scalarPrefix(std::string_view text, std::size_t count) {
    std::size_t index = 0;
    for (std::size_t taken = 0; taken < count && index < text.size(); ++taken) {
        const std::size_t length = utf8SequenceLength(text, index);
        index += length == 0 ? 1 : length;
    }
    return std::string(text.substr(0, std::min(index, text.size())));
}

std::string hexAddress(std::uint64_t value) {
    std::array<char, 24> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "0x%llx", static_cast<unsigned long long>(value));
    return buffer.data();
}

// ---------------------------------------------------------------- validation

bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isASCIIHexDigit(char c) {
    return isASCIIDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A signed 32-bit decimal: an optional "-", then 1 to 10 digits.
std::optional<std::string> validatedDecimal(const std::string* value) {
    if (value == nullptr || value->empty()) {
        return std::nullopt;
    }
    std::string_view digits = *value;
    const bool negative = digits.front() == '-';
    if (negative) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 10) {
        return std::nullopt;
    }
    long long number = 0;
    for (const char c : digits) {
        if (!isASCIIDigit(c)) {
            return std::nullopt;
        }
        number = number * 10 + (c - '0');
    }
    if (negative) {
        number = -number;
    }
    if (number < -2147483648LL || number > 2147483647LL) {
        return std::nullopt;
    }
    return *value;
}

// "0x" and 1 to `maxHexDigits` hexadecimal digits of either case.
std::optional<std::string> validatedHexAddress(const std::string* value, std::size_t maxHexDigits) {
    if (value == nullptr || !value->starts_with("0x")) {
        return std::nullopt;
    }
    const std::string_view digits = std::string_view(*value).substr(2);
    if (digits.empty() || digits.size() > maxHexDigits) {
        return std::nullopt;
    }
    for (const char c : digits) {
        if (!isASCIIHexDigit(c)) {
            return std::nullopt;
        }
    }
    return *value;
}

std::string unescapedReason(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
            result += text[i + 1] == 'n' ? '\n' : '\r';
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

// ---------------------------------------------------------------- install helpers

bool prepareCrashDirectory(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status)) {
        return std::filesystem::is_directory(status);
    }
    std::filesystem::create_directories(path, error);
    if (!error) {
        return true;
    }
    const std::string message = "Tolvane CrashReporter: failed to prepare crash directory at " + path.string() +
                                ": " + error.message() + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message.data(), message.size());
    return false;
}

struct MainImage {
    std::uint64_t loadAddress = 0;
    std::string identity = "unknown";
};

// The GNU build id of a loaded image, from its note segments.
std::optional<std::vector<std::uint8_t>> buildID(const dl_phdr_info& info) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const auto& header = info.dlpi_phdr[i];
        if (header.p_type != PT_NOTE) {
            continue;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(info.dlpi_addr + header.p_vaddr);
        std::size_t offset = 0;
        const auto align4 = [](std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); };
        while (offset + sizeof(ElfW(Nhdr)) <= header.p_memsz) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(data + offset);
            const std::size_t nameOffset = offset + sizeof(ElfW(Nhdr));
            const std::size_t descOffset = nameOffset + align4(note->n_namesz);
            const std::size_t next = descOffset + align4(note->n_descsz);
            if (next > header.p_memsz) {
                break;
            }
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::string_view(reinterpret_cast<const char*>(data + nameOffset), 4) == std::string_view("GNU\0", 4)) {
                return std::vector<std::uint8_t>(data + descOffset, data + descOffset + note->n_descsz);
            }
            offset = next;
        }
    }
    return std::nullopt;
}

// The main executable's load address and identity: the first 16 bytes of its
// build id in upper-case 8-4-4-4-12 form, or "unknown".
MainImage snapshotMainImage() {
    MainImage image;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* context) -> int {
            auto& result = *static_cast<MainImage*>(context);
            result.loadAddress = info->dlpi_addr;
            if (const auto id = buildID(*info); id && id->size() >= 16) {
                UUID::Bytes bytes{};
                std::copy_n(id->begin(), 16, bytes.begin());
                result.identity = UUID(bytes).uuidString();
            }
            return 1;  // the first image is the executable
        },
        &image);
    return image;
}

// ---------------------------------------------------------------- uncaught exceptions

std::string currentExceptionName() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        return "std::exception";
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : type->name();
    std::free(demangled);
    return name;
}

[[noreturn]] void chainTerminate() {
    if (const auto previous = state().previousTerminateHandler) {
        previous();
    }
    std::abort();
}

void writeExceptionReport(const std::exception_ptr& exception) {
    auto& installed = state();
    std::string name = scalarPrefix(repairedUTF8(currentExceptionName()), maxNameCharacters);
    for (char& c : name) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::string rawReason;
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        rawReason = error.what() != nullptr ? error.what() : "";
    } catch (...) {
    }
    const std::string cleaned = installed.sanitize ? installed.sanitize(repairedUTF8(rawReason)) : std::string();
    std::string reason;
    for (const char c : scalarPrefix(repairedUTF8(cleaned), maxReasonCharacters)) {
        if (c == '\n') {
            reason += "\\n";
        } else if (c == '\r') {
            reason += "\\r";
        } else {
            reason += c;
        }
    }

    std::vector<std::string> elements = {
        "crash_type: exception",
        "signal: exception",
        "name: " + name,
        "timestamp: " + std::to_string(static_cast<long long>(::time(nullptr))),
        "app_ver: " + installed.appVersionString,
        "os_ver: " + installed.osVersionString,
        "uuid: " + installed.imageUUIDString,
        "slide: " + installed.aslrSlideString,
        "reason: " + reason,
    };
    std::vector<char> context(contextBufferSize, '\0');
    if (const std::size_t written = TLVCopyCrashContext(context.data(), context.size()); written > 0) {
        elements.push_back(repairedUTF8(std::string_view(context.data(), written)));
    }
    elements.emplace_back(CrashReporter::stackMarker);
    void* frames[maxExceptionFrames];
    const int frameCount = ::backtrace(frames, maxExceptionFrames);
    for (int i = 0; i < frameCount; ++i) {
        elements.push_back(hexAddress(reinterpret_cast<std::uint64_t>(frames[i])));
    }

    std::string text;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += elements[i];
    }
    text += '\n';
    if (text.size() > maxReportBytes) {
        text.resize(maxReportBytes);
    }
    platform::replaceItem(installed.activeReportLease->reportURL(), text, {.mode = 0600});
    TLVMarkCrashHandlerEntered();
}

// Runs when an exception leaves the program (or terminate is called).
[[noreturn]] void platformExceptionHandler() {
    static std::atomic<bool> entered{false};
    const std::exception_ptr exception = std::current_exception();
    if (!entered.exchange(true) && state().activeReportLease && exception) {
        try {
            writeExceptionReport(exception);
        } catch (...) {
            // The fatal signal that follows writes a signal report instead.
        }
    }
    chainTerminate();
}

// ---------------------------------------------------------------- draining

class DrainingRootGuard {
public:
    DrainingRootGuard(std::mutex& mutex, std::set<std::string>& roots, std::string key)
        : mutex_(mutex), roots_(roots), key_(std::move(key)) {
        const std::lock_guard lock(mutex_);
        acquired_ = roots_.insert(key_).second;
    }
    ~DrainingRootGuard() {
        if (acquired_) {
            const std::lock_guard lock(mutex_);
            roots_.erase(key_);
        }
    }
    DrainingRootGuard(const DrainingRootGuard&) = delete;
    DrainingRootGuard& operator=(const DrainingRootGuard&) = delete;
    [[nodiscard]] bool acquired() const { return acquired_; }

private:
    std::mutex& mutex_;
    std::set<std::string>& roots_;
    std::string key_;
    bool acquired_ = false;
};

std::string standardizedKey(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error) {
        absolute = path;
    }
    auto normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

}  // namespace

// ---------------------------------------------------------------- CrashReporter

bool CrashReporter::installed() {
    return state().installed;
}

CrashReportStore CrashReporter::store(const std::filesystem::path& appSupportDir) {
    return CrashReportStore(appSupportDir / crashDirectoryName, appSupportDir / legacyReportName);
}

std::filesystem::path CrashReporter::crashReportPath(const std::filesystem::path& appSupportDir) {
    return appSupportDir / legacyReportName;
}

void CrashReporter::install(const CrashReporterEnvironment& environment) {
    auto& installed = state();
    if (installed.installed) {
        return;
    }
    installed.installed = true;
    if (!prepareCrashDirectory(environment.appSupportDir)) {
        installed.installed = false;
        return;
    }
    auto lease = store(environment.appSupportDir).reserve();
    if (!lease || lease->reportURL().string().size() >= maxPathBytes) {
        installed.installed = false;
        return;
    }
    installed.activeReportLease = std::move(lease);
    installed.appVersionString = scalarPrefix(repairedUTF8(environment.appVersion), 63);
    installed.osVersionString = scalarPrefix(repairedUTF8(environment.osVersion), 31);
    const MainImage image = snapshotMainImage();
    installed.imageUUIDString = image.identity;
    installed.aslrSlideString = hexAddress(image.loadAddress);
    installed.sanitize = environment.sanitize;

    TLVCrashSystemMetadata system{};
    TLVReadCrashSystemMetadata(&system);

    const std::string reportPath = installed.activeReportLease->reportURL().string();
    const std::string crashID = UUID().lowercasedString();
    const TLVCrashMetadata metadata{
        installed.appVersionString.c_str(),
        installed.osVersionString.c_str(),
        installed.imageUUIDString.c_str(),
        installed.aslrSlideString.c_str(),
        crashID.c_str(),
        environment.processSessionID.c_str(),
        system.osBuild,
        system.sharedCacheUUID,
        system.sharedCacheSlide,
    };
    TLVInstallCrashSignalHandler(reportPath.c_str(), &metadata);

    installed.previousTerminateHandler = std::set_terminate(platformExceptionHandler);
}

std::optional<CrashReporter::CrashReport> CrashReporter::loadPendingReport(const std::filesystem::path& path) {
    const auto bytes = CrashReportStore::readReport(path);
    if (!bytes) {
        return std::nullopt;
    }
    const std::string text =
        repairedUTF8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));

    std::map<std::string, std::string> fields;
    std::vector<std::string> breadcrumbLines;
    std::vector<std::string> stack;
    bool inStack = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const auto lineTrimmed = trimmedASCII(line);
        if (lineTrimmed == stackMarker) {
            inStack = true;
            continue;
        }
        if (inStack) {
            if (lineTrimmed.starts_with("0x") && stack.size() < maxStackLines) {
                stack.emplace_back(lineTrimmed);
            }
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string key(trimmedASCII(line.substr(0, colon)));
        std::string value(trimmedASCII(line.substr(colon + 1)));
        if (key == "breadcrumb") {
            if (breadcrumbLines.size() < reporterBreadcrumbLines) {
                breadcrumbLines.push_back(std::move(value));
            }
        } else {
            fields[key] = std::move(value);
        }
    }

    for (const char* required : {"crash_type", "signal", "name", "timestamp", "app_ver"}) {
        if (!fields.contains(required)) {
            return std::nullopt;
        }
    }
    const auto field = [&](const char* key) -> const std::string* {
        const auto it = fields.find(key);
        return it == fields.end() ? nullptr : &it->second;
    };
    const auto fieldOrEmpty = [&](const char* key) {
        const auto* value = field(key);
        return value != nullptr ? *value : std::string();
    };

    CrashReport report;
    report.crashType = fields["crash_type"];
    report.signal = fields["signal"];
    report.name = fields["name"];
    report.timestamp = fields["timestamp"];
    report.appVersion = fields["app_ver"];
    report.osVersion = fieldOrEmpty("os_ver");
    report.uuid = fieldOrEmpty("uuid");
    report.slide = fieldOrEmpty("slide");
    if (const auto* reason = field("reason")) {
        report.reason = unescapedReason(*reason);
    }
    report.stackTrace = std::move(stack);
    if (report.crashType == "signal") {
        report.siCode = validatedDecimal(field("si_code"));
        report.pc = validatedHexAddress(field("pc"), 16);
        report.faultAddr = validatedHexAddress(field("fault_addr"), 16);
    }
    if (CrashDiagnosticMetadata metadata(fields); !metadata.props.empty()) {
        report.diagnosticMetadata = std::move(metadata);
    }
    report.archiveContext = CrashContextArchive::make(fields, breadcrumbLines);
    return report;
}

CrashOccurredEvent CrashReporter::event(const CrashReport& report) {
    CrashOccurredEvent event;
    event.crashType = report.crashType;
    event.signal = report.signal;
    event.name = report.name;
    event.crashTimestamp = report.timestamp;
    event.crashAppVer = report.appVersion;
    event.crashOsVer = report.osVersion;
    event.uuid = report.uuid;
    event.slide = report.slide;
    event.reason = report.reason;
    for (std::size_t i = 0; i < report.stackTrace.size(); ++i) {
        if (i > 0) {
            event.stackTrace += '\n';
        }
        event.stackTrace += report.stackTrace[i];
    }
    event.siCode = report.siCode;
    event.pc = report.pc;
    event.faultAddr = report.faultAddr;
    event.diagnosticMetadata = report.diagnosticMetadata;
    return event;
}

PendingReportDrain& CrashReporter::drain() {
    static PendingReportDrain* instance = new PendingReportDrain();  // lives until the process ends
    return *instance;
}

void CrashReporter::sendPendingReport(CrashEventSink& sink, const CrashReporterEnvironment& environment) {
    const auto logURL = environment.diagnosticLogURL;
    const auto session = environment.processSessionID;
    drain().sendPendingReports(sink, store(environment.appSupportDir), [logURL, session](const CrashContextArchive& archive) {
        if (!logURL.empty()) {
            archive.persist(logURL, session);
        }
    });
}

// ---------------------------------------------------------------- PendingReportDrain

void PendingReportDrain::sendPendingReports(CrashEventSink& sink, const CrashReportStore& store,
                                            const ArchiveAction& archive) {
    const DrainingRootGuard guard(mutex_, drainingRoots_, standardizedKey(store.rootURL()));
    if (!guard.acquired()) {
        return;
    }
    auto leases = store.claimPendingReports();
    for (auto& lease : leases) {
        const auto report = CrashReporter::loadPendingReport(lease->reportURL());
        if (!report) {
            lease.reset();  // the report stays in its slot for a later launch
            continue;
        }
        if (report->archiveContext && archive) {
            try {
                archive(*report->archiveContext);
            } catch (const std::exception&) {
                // A failed diagnostics line does not hold the report back.
            }
        }
        if (!sink.sendAndFlush(CrashReporter::event(*report))) {
            lease.reset();
            continue;
        }
        struct stat info {};
        const int folder = lease->directoryDescriptor();
        if (::fstatat(folder, CrashReportStore::reportFileName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                (void)store.discard(*lease);
            }
        } else if (S_ISREG(info.st_mode) && ::unlinkat(folder, CrashReportStore::reportFileName, 0) == 0) {
            (void)store.discard(*lease);
        }
        lease.reset();
    }
}

}  // namespace tolvane
