#include "core/foundation/Observability.hpp"

#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "core/crash/CrashAudioContext.hpp"

#include "platform/text/Text.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace tolvane {

namespace {

thread_local std::optional<ObservabilityOperationContext> tCurrentContext;

struct CaptureRegistry {
    std::mutex mutex;
    std::vector<ObservabilityCaptureCorrelation> entries;
};

CaptureRegistry& registry() {
    // Never destroyed: background work carries contexts until the end.
    static auto* instance = new CaptureRegistry;
    return *instance;
}

std::atomic<Observability::CaptureConsumerMaskObserver> gMaskObserver{nullptr};

// Called with the registry lock held.
void handOnMask(const std::vector<ObservabilityCaptureCorrelation>& entries) {
    std::uint32_t mask = 0;
    for (const auto& entry : entries) {
        mask |= entry.consumer == ObservabilityCaptureConsumer::dictation ? 1u : 2u;
    }
    CrashAudioContext::setRegisteredConsumers(static_cast<std::uint8_t>(mask));
    if (auto observer = gMaskObserver.load()) observer(mask);
}

struct ClassifierSlot {
    std::mutex mutex;
    Observability::ErrorTypeClassifier classifier;
};

ClassifierSlot& classifierSlot() {
    // Never destroyed, like the registry above.
    static auto* slot = new ClassifierSlot;
    return *slot;
}

struct DiagnosticsSinkSlot {
    std::mutex mutex;
    Observability::DiagnosticsSink sink;
};

DiagnosticsSinkSlot& diagnosticsSinkSlot() {
    // Never destroyed, like the registry above.
    static auto* slot = new DiagnosticsSinkSlot;
    return *slot;
}

}  // namespace

ObservabilityOperationContext::ObservabilityOperationContext(std::string operationID,
                                                             std::optional<std::string> workflowID,
                                                             std::optional<std::string> parentOperationID,
                                                             Date startedAt)
    : operationID(std::move(operationID)),
      workflowID(workflowID ? std::move(*workflowID) : this->operationID),
      parentOperationID(std::move(parentOperationID)),
      startedAt(startedAt) {}

ObservabilityOperationContext ObservabilityOperationContext::child(Date startedAt) const {
    return ObservabilityOperationContext(Observability::operationID(), workflowID, operationID, startedAt);
}

namespace Observability {

const std::string& processSessionID() {
    static const std::string id = UUID().lowercasedString();
    return id;
}

std::string operationID() { return UUID().uuidString(); }

std::optional<ObservabilityOperationContext> currentOperationContext() { return tCurrentContext; }

ObservabilityOperationContext childOperationContext(Date startedAt) {
    if (tCurrentContext) return tCurrentContext->child(startedAt);
    return ObservabilityOperationContext(operationID(), std::nullopt, std::nullopt, startedAt);
}

ObservabilityOperationContext operationContext(const std::string& id, Date startedAt) {
    if (!tCurrentContext) return ObservabilityOperationContext(id, std::nullopt, std::nullopt, startedAt);
    const auto& current = *tCurrentContext;
    std::optional<std::string> parent =
        current.operationID == id ? current.parentOperationID : std::optional<std::string>(current.operationID);
    return ObservabilityOperationContext(id, current.workflowID, std::move(parent), startedAt);
}

namespace detail {

ContextBinding::ContextBinding(std::optional<ObservabilityOperationContext> context)
    : previous_(std::exchange(tCurrentContext, std::move(context))) {}

ContextBinding::~ContextBinding() { tCurrentContext = std::move(previous_); }

}  // namespace detail

void beginCaptureCorrelation(const ObservabilityCaptureCorrelation& correlation) {
    if (!UUID::fromString(correlation.workflowID)) return;
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (std::find(reg.entries.begin(), reg.entries.end(), correlation) != reg.entries.end()) return;
    std::erase_if(reg.entries, [&](const auto& entry) { return entry.consumer == correlation.consumer; });
    reg.entries.push_back(correlation);
    handOnMask(reg.entries);
}

void endCaptureCorrelation(const std::string& workflowID) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto removed = std::erase_if(reg.entries, [&](const auto& entry) { return entry.workflowID == workflowID; });
    if (removed > 0) handOnMask(reg.entries);
}

std::optional<ObservabilityCaptureCorrelation> currentCaptureCorrelation() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (reg.entries.empty()) return std::nullopt;
    return reg.entries.back();
}

CaptureConsumerMaskObserver setCaptureConsumerMaskObserver(CaptureConsumerMaskObserver observer) {
    return gMaskObserver.exchange(observer);
}

double durationSeconds(const Date& since) { return std::max(0.0, Date().timeIntervalSince(since)); }

std::string errorType(const std::exception& error) {
    ErrorTypeClassifier classifier;
    {
        auto& slot = classifierSlot();
        std::lock_guard lock(slot.mutex);
        classifier = slot.classifier;
    }
    if (classifier) return classifier(error);
    if (const auto* typed = dynamic_cast<const Error*>(&error)) return typed->typeName();
    return "unknown";
}

void setErrorTypeClassifier(ErrorTypeClassifier classifier) {
    auto& slot = classifierSlot();
    std::lock_guard lock(slot.mutex);
    slot.classifier = std::move(classifier);
}

DiagnosticsSink setDiagnosticsSink(DiagnosticsSink sink) {
    auto& slot = diagnosticsSinkSlot();
    std::lock_guard lock(slot.mutex);
    std::swap(slot.sink, sink);
    return sink;
}

void writeDiagnosticsLine(const std::string& line) {
    // The sink is copied out so that it runs without the lock (it may write a
    // file, or install another sink).
    DiagnosticsSink sink;
    {
        auto& slot = diagnosticsSinkSlot();
        std::lock_guard lock(slot.mutex);
        sink = slot.sink;
    }
    if (sink) sink(line);
}

std::size_t wordCount(std::string_view text) {
    std::size_t count = 0;
    bool previousWasSpace = true;
    for (const char32_t scalar : platform::toUTF32(text)) {
        const bool space = platform::isWhiteSpace(scalar);
        if (!space && previousWasSpace) ++count;
        previousWasSpace = space;
    }
    return count;
}

std::optional<std::string> mediaExtension(const std::optional<std::filesystem::path>& file) {
    if (!file) return std::nullopt;
    std::string extension = file->extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    if (extension.empty()) return std::nullopt;
    return platform::lowercased(extension);
}

std::optional<ObservabilityInputKind> inputKind(const std::optional<std::filesystem::path>& file) {
    static const std::set<std::string, std::less<>> audio = {"aac", "aif", "aiff", "caf",  "flac", "m4a",
                                                             "mp3", "ogg", "opus", "wav", "wma"};
    static const std::set<std::string, std::less<>> video = {"avi", "flv", "m4v", "mkv",  "mov",
                                                             "mp4", "mpeg", "mpg", "webm", "wmv"};
    const auto extension = mediaExtension(file);
    if (!extension) return std::nullopt;
    if (video.contains(*extension)) return ObservabilityInputKind::video;
    if (audio.contains(*extension)) return ObservabilityInputKind::audio;
    return ObservabilityInputKind::unknown;
}

std::optional<std::string> fileSizeBucket(std::optional<std::int64_t> bytes) {
    if (!bytes || *bytes < 0) return std::nullopt;
    if (*bytes < 1'000'000) return "lt_1mb";
    if (*bytes < 10'000'000) return "1_10mb";
    if (*bytes < 100'000'000) return "10_100mb";
    if (*bytes < 1'000'000'000) return "100mb_1gb";
    return "gte_1gb";
}

std::string textLengthBucket(const std::optional<std::string>& text) {
    if (!text) return "none";
    const std::string trimmed = platform::trimmed(*text);
    if (trimmed.empty()) return "none";
    const std::size_t count = platform::graphemeCount(trimmed);
    if (count <= 200) return "1_200";
    if (count <= 1000) return "201_1000";
    if (count <= 5000) return "1001_5000";
    return "gt_5000";
}

std::string boolString(bool value) { return value ? "true" : "false"; }

std::string sanitizedGitCommit(std::string_view commit) {
    const std::string trimmed = platform::trimmed(commit);
    const bool hex = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (trimmed == "unknown" || trimmed.size() < 7 || trimmed.size() > 40 || !hex) return "unknown";
    return platform::asciiLowercased(trimmed);
}

std::string sanitizedBuildNumber(std::string_view buildNumber) {
    const std::string trimmed = platform::trimmed(buildNumber);
    if (trimmed.empty() || platform::graphemeCount(trimmed) > 64) return "unknown";
    for (const char32_t scalar : platform::toUTF32(trimmed)) {
        const bool allowed = scalar == U'-' || scalar == U'.' || scalar == U'_' || platform::isLetter(scalar) ||
                             platform::isMark(scalar) || platform::isNumber(scalar);
        if (!allowed) return "unknown";
    }
    return trimmed;
}

}  // namespace Observability

}  // namespace tolvane
