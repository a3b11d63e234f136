#pragma once
// Operation identity for logs, telemetry and stored records, the registry of
// live audio captures, the process's diagnostics sink, and the canonical value
// formats in which operations are reported.
//
// The current operation context is bound to the running thread for the
// duration of `withOperationContext`. Work started on another thread does not
// inherit it by itself: wrap the work with `propagatingOperationContext` (or
// capture `currentOperationContext()` and bind it there) to carry the context
// into `Task`s, `BackgroundTasks` and plain threads.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tolvane {

struct ObservabilityOperationContext {
    std::string operationID;
    std::string workflowID;
    std::optional<std::string> parentOperationID;
    Date startedAt;

    // Without a workflow, the context is a root: its workflow is its own operation.
    ObservabilityOperationContext(std::string operationID, std::optional<std::string> workflowID = std::nullopt,
                                  std::optional<std::string> parentOperationID = std::nullopt,
                                  Date startedAt = Date());

    // A fresh operation in the same workflow, with this one as its parent.
    [[nodiscard]] ObservabilityOperationContext child(Date startedAt = Date()) const;

    bool operator==(const ObservabilityOperationContext&) const = default;
};

enum class ObservabilityCaptureConsumer { meeting, dictation };
constexpr auto enumTable(ObservabilityCaptureConsumer) {
    using enum ObservabilityCaptureConsumer;
    return enumRawValues<ObservabilityCaptureConsumer>({{meeting, "meeting"}, {dictation, "dictation"}});
}

struct ObservabilityCaptureCorrelation {
    std::string workflowID;
    ObservabilityCaptureConsumer consumer = ObservabilityCaptureConsumer::meeting;
    bool operator==(const ObservabilityCaptureCorrelation&) const = default;
};

enum class ObservabilityOutcome { success, failure, cancelled, empty, unavailable };
constexpr auto enumTable(ObservabilityOutcome) {
    using enum ObservabilityOutcome;
    return enumRawValues<ObservabilityOutcome>({
        {success, "success"},
        {failure, "failure"},
        {cancelled, "cancelled"},
        {empty, "empty"},
        {unavailable, "unavailable"},
    });
}

enum class ObservabilityInputKind { audio, video, media, youtube, podcast, meeting, unknown };
constexpr auto enumTable(ObservabilityInputKind) {
    using enum ObservabilityInputKind;
    return enumRawValues<ObservabilityInputKind>({
        {audio, "audio"},
        {video, "video"},
        {media, "media"},
        {youtube, "youtube"},
        {podcast, "podcast"},
        {meeting, "meeting"},
        {unknown, "unknown"},
    });
}

namespace Observability {

// A random identifier fixed for the life of the process, lower-case.
[[nodiscard]] const std::string& processSessionID();

// A fresh operation identifier: an upper-case UUID text.
[[nodiscard]] std::string operationID();

// The context bound to this thread, or none.
[[nodiscard]] std::optional<ObservabilityOperationContext> currentOperationContext();

// A fresh child of the current context, or a new root without one.
[[nodiscard]] ObservabilityOperationContext childOperationContext(Date startedAt = Date());

// A context for a given operation. Under a current context it joins that
// workflow with the current operation as parent, except when the current
// operation is the given one: then its own parent stays the parent, so
// re-entering an operation never makes it its own parent.
[[nodiscard]] ObservabilityOperationContext operationContext(const std::string& operationID,
                                                             Date startedAt = Date());

namespace detail {
// Binds a context to this thread for its lifetime and restores the previous binding.
class ContextBinding {
public:
    explicit ContextBinding(std::optional<ObservabilityOperationContext> context);
    ~ContextBinding();
    ContextBinding(const ContextBinding&) = delete;
    ContextBinding& operator=(const ContextBinding&) = delete;

private:
    std::optional<ObservabilityOperationContext> previous_;
};
}  // namespace detail

// Runs `operation` with `context` as the current context; the previous
// binding is back when it returns or throws. Bindings nest.
template <class F>
decltype(auto) withOperationContext(const ObservabilityOperationContext& context, F&& operation) {
    detail::ContextBinding binding(context);
    return std::forward<F>(operation)();
}

// Wraps `work` so that, wherever it runs, it runs under the context that is
// current here and now (or under none). Arguments are passed through.
template <class F>
auto propagatingOperationContext(F work) {
    return [context = currentOperationContext(), work = std::move(work)](auto&&... args) mutable -> decltype(auto)
               requires std::invocable<F&, decltype(args)...>
    {
        detail::ContextBinding binding(context);
        return work(std::forward<decltype(args)>(args)...);
    };
}

// ---------------------------------------------------------------- capture correlations

// Registers a live capture; ignored when the workflow is not UUID text or an
// equal correlation is registered. Replaces an entry of the same consumer.
void beginCaptureCorrelation(const ObservabilityCaptureCorrelation& correlation);
// Removes every entry of that workflow (exact text).
void endCaptureCorrelation(const std::string& workflowID);
// The most recently begun correlation still registered.
[[nodiscard]] std::optional<ObservabilityCaptureCorrelation> currentCaptureCorrelation();

// Whenever the registry changes, the registered-consumer mask (1 dictation,
// 2 meeting) is handed to the crash context and then to this observer, under
// the registry lock. Returns the previous observer.
using CaptureConsumerMaskObserver = void (*)(std::uint32_t mask);
CaptureConsumerMaskObserver setCaptureConsumerMaskObserver(CaptureConsumerMaskObserver observer);

// ---------------------------------------------------------------- diagnostics lines

// The process's sink for the lines of the audio capture diagnostics that
// services below the capture area write (a refused podcast download, say).
// The program installs the audio capture diagnostics log's appender; until
// then a line goes nowhere. The sink is called on
// the writing thread with no lock held. Returns the previous sink.
using DiagnosticsSink = std::function<void(const std::string& line)>;
DiagnosticsSink setDiagnosticsSink(DiagnosticsSink sink);
// Hands one line to the installed sink, if there is one.
void writeDiagnosticsLine(const std::string& line);

// ---------------------------------------------------------------- canonical values

// Seconds since `start`, never below 0.
[[nodiscard]] double durationSeconds(const Date& since);

// The privacy-safe error-type text of the telemetry error classifier, which
// telemetry installs with `setErrorTypeClassifier`. Until then: the error's
// type name for a `tolvane::Error`, "unknown" otherwise.
[[nodiscard]] std::string errorType(const std::exception& error);
using ErrorTypeClassifier = std::function<std::string(const std::exception&)>;
void setErrorTypeClassifier(ErrorTypeClassifier classifier);

[[nodiscard]] std::size_t wordCount(std::string_view text);
[[nodiscard]] std::optional<ObservabilityInputKind> inputKind(const std::optional<std::filesystem::path>& file);
[[nodiscard]] std::optional<std::string> mediaExtension(const std::optional<std::filesystem::path>& file);
[[nodiscard]] std::optional<std::string> fileSizeBucket(std::optional<std::int64_t> bytes);
[[nodiscard]] std::string textLengthBucket(const std::optional<std::string>& text);
[[nodiscard]] std::string boolString(bool value);
[[nodiscard]] std::string sanitizedGitCommit(std::string_view commit);
[[nodiscard]] std::string sanitizedBuildNumber(std::string_view buildNumber);

}  // namespace Observability

}  // namespace tolvane
