#include "core/telemetry/TelemetryErrorClassifier.hpp"

#include "base/Error.hpp"
#include "core/foundation/Observability.hpp"

#include "platform/net/SystemError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvane {
namespace {

// An error of another subsystem with one carried value.
class CarryingError final : public Error, public TelemetryErrorPayload {
public:
    CarryingError(std::string type, std::string caseName, std::optional<std::string> payload)
        : type_(std::move(type)), case_(std::move(caseName)), payload_(std::move(payload)) {}
    std::string description() const override { return "failed"; }
    std::string typeName() const override { return type_; }
    std::string caseName() const override { return case_; }
    std::optional<std::string> telemetryPayloadText() const override { return payload_; }

private:
    std::string type_, case_;
    std::optional<std::string> payload_;
};

TEST(TelemetryErrorClassifier, ClassifiesByTypeCaseDomainAndCode) {
    using platform::SystemError;
    struct Case {
        std::exception_ptr error;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::make_exception_ptr(SystemError::url(-1009)), "URLError.notConnectedToInternet"},
        {std::make_exception_ptr(SystemError::url(-1100)), "URLError.code-1100"},
        {std::make_exception_ptr(SystemError::posix(2)), "NSPOSIXErrorDomain.2"},
        {std::make_exception_ptr(SystemError("com.example.private", 7)), "NSError.7"},
        {std::make_exception_ptr(CarryingError("AudioProcessorError", "inputUnavailable", "silent_input")),
         "AudioProcessorError.inputUnavailable.silent_input"},
        {std::make_exception_ptr(CarryingError("AudioProcessorError", "recordingFailed", "interrupted during subscribe")),
         "AudioProcessorError.recordingFailed.interrupted_subscribe"},
        {std::make_exception_ptr(CarryingError("AudioProcessorError", "recordingFailed", "Interrupted during subscribe")),
         "AudioProcessorError.recordingFailed"},
        {std::make_exception_ptr(CarryingError("SubscribeError", "engineStartFailed",
                                               "start failed (com.apple.coreaudio.avfaudio error -10868.)")),
         "SubscribeError.engineStartFailed.com.apple.coreaudio.avfaudio.-10868"},
        {std::make_exception_ptr(CarryingError("SubscribeError", "engineStartFailed", "x (OSStatus error -050.)")),
         "SubscribeError.engineStartFailed.NSOSStatusErrorDomain.-50"},
        {std::make_exception_ptr(CarryingError("SubscribeError", "engineStartFailed", "no code here")),
         "SubscribeError.engineStartFailed"},
        {std::make_exception_ptr(GenericError("MeetingAudioError", "captureStartupTimedOut", "timed out")),
         "MeetingAudioError.captureStartupTimedOut"},
        {std::make_exception_ptr(GenericError("MeetingAudioError", "noAudioCaptured", "nothing")),
         "MeetingAudioError.noAudioCaptured"},
        {std::make_exception_ptr(GenericError("Thing", "not an identifier!", "x")), "Thing"},
        {std::make_exception_ptr(CancellationError()), "CancellationError"},
        {std::make_exception_ptr(std::runtime_error("boom at /home/me")), "runtime_error"},
    };
    for (const auto& c : cases) EXPECT_EQ(TelemetryErrorClassifier::classify(c.error), c.expected);
}

TEST(TelemetryErrorClassifier, OutOfRangeCodeInFirstPatternFallsThroughToSecond) {
    EXPECT_EQ(TelemetryErrorClassifier::coreAudioClassification(
                  "(OSStatus error 9999999999.) Error Domain=NSOSStatusErrorDomain Code=-50 "),
              "NSOSStatusErrorDomain.-50");
}

TEST(TelemetryErrorClassifier, SanitizeRedactsSensitiveParts) {
    const std::string openAIKey = std::string("sk-") + "abcdefghijklmnop";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain words stay", "plain words stay"},
        {"mail bob@example.com now", "mail <email> now"},
        {"open /Users/bob/file.txt failed badly\nnext line", "open <path>\nnext line"},
        {"see https://example.com/a?b=c, then", "see <url>, then"},
        {"load file:///tmp/x y\nz", "load <path>\nz"},
        {"AUTHORIZATION: Bearer abc.def", "credential=<redacted> <redacted>"},
        {"api_key=\"ab\\\"cd\" tail", "credential=<redacted> tail"},
        {"token='unterminated value\nnext", "credential=<redacted>\nnext"},
        {"key " + openAIKey + " used", "key <redacted> used"},
        {"hub hf_" + std::string("AbCdEfGhIjKlMnOpQrStUv12") + " refused", "hub <redacted> refused"},
        {"push github_pat_" + std::string("11ABCDEFG0123456789_abcdefXYZ") + " failed", "push <redacted> failed"},
        {"open %2FUsers%2Fbob%2Fsecret.wav failed", "open <path> failed"},
        {"at %7e%2fnotes.txt, then", "at <path>, then"},
        {"a%2Fb relative stays", "a%2Fb relative stays"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(TelemetryErrorClassifier::sanitize(input), expected) << input;
}

TEST(TelemetryErrorClassifier, DetailIsRedactedAndCut) {
    const GenericError error("E", "c", std::string(600, 'a'));
    EXPECT_EQ(TelemetryErrorClassifier::errorDetail(error), std::string(512, 'a'));
    EXPECT_EQ(TelemetryErrorClassifier::errorDetail(GenericError("E", "c", "at /srv/x")), "at <path>");
}

TEST(TelemetryErrorClassifier, InstallsAsTheObservabilityClassifier) {
    TelemetryErrorClassifier::installAsObservabilityClassifier();
    EXPECT_EQ(Observability::errorType(platform::SystemError::url(-1001)), "URLError.timedOut");
}

}  // namespace
}  // namespace tolvane
