#pragma once
// Turns any failure into two privacy-safe texts that may leave the device:
// an error type built only from type names, case names, error domains and
// codes ("URLError.timedOut", "NSPOSIXErrorDomain.2",
// "AudioProcessorError.inputUnavailable.silent_input"), and an error detail:
// the description with links, paths, e-mail addresses and credentials
// replaced by placeholders, cut to 512 characters.
//
// Names come from `tolvane::Error::typeName()` and `caseName()`; platform
// errors (`platform::SystemError`) are reported by domain and code, the
// domain only when it is one of the known ones. An error whose case carries a
// value that the classifier reads (an audio capture problem, a Core Audio
// failure message) offers it through `TelemetryErrorPayload`.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The one value a case carries, for the error types the classifier looks
// into: the problem's raw string of an input-unavailable audio failure, the
// message of a recording or engine-start failure.
class TelemetryErrorPayload {
public:
    virtual ~TelemetryErrorPayload() = default;
    [[nodiscard]] virtual std::optional<std::string> telemetryPayloadText() const = 0;
};

namespace TelemetryErrorClassifier {

inline constexpr std::size_t detailLimit = 512;

// Never empty.
[[nodiscard]] std::string classify(const std::exception& error);
[[nodiscard]] std::string classify(const std::exception_ptr& error);
// Text without links, paths, addresses or credentials comes back unchanged.
[[nodiscard]] std::string sanitize(std::string_view text);
// The redacted description, at most 512 characters.
[[nodiscard]] std::string errorDetail(const std::exception& error);
// "com.apple.coreaudio.avfaudio.-10868" from an audio-engine failure message.
[[nodiscard]] std::optional<std::string> coreAudioClassification(std::string_view message);
// Makes `Observability::errorType` answer with `classify`.
void installAsObservabilityClassifier();

}  // namespace TelemetryErrorClassifier

}  // namespace tolvane
