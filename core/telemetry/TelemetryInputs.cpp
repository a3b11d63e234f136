#include "core/telemetry/TelemetryInputs.hpp"

namespace tolvane::telemetry {

std::string_view rawValue(AutoSaveScope value) {
    return value == AutoSaveScope::transcription ? "transcription" : "meeting";
}

std::string_view rawValue(AutoSaveFormat value) {
    switch (value) {
        case AutoSaveFormat::txt: return "txt";
        case AutoSaveFormat::md: return "md";
        case AutoSaveFormat::srt: return "srt";
        case AutoSaveFormat::vtt: return "vtt";
        case AutoSaveFormat::dapt: return "dapt";
        case AutoSaveFormat::json: return "json";
    }
    return {};
}

std::string_view rawValue(MeetingRecordingLockState value) {
    return value == MeetingRecordingLockState::recording ? "recording" : "awaitingTranscription";
}

}  // namespace tolvane::telemetry
