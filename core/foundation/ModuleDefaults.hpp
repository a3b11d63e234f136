#pragma once
// Infrastructure for the starting values of the core's types: the logging
// identity of every service that keeps its own logger and the named serial
// queues of the audio capture layer. Each type takes its own starting values
// from these when it is built.

#include "base/SerialQueue.hpp"
#include "platform/log/Logger.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct ModuleLoggerIdentity {
    std::string_view type;
    std::string_view property;
    std::string_view subsystem;
    std::string_view category;
};

inline constexpr std::array<ModuleLoggerIdentity, 40> moduleLoggerIdentities = {{
    {"AudioRecorder", "logger", "com.tolvane.core", "AudioRecorder"},
    {"MicrophoneCapture", "logger", "com.tolvane.core", "MicrophoneCapture"},
    {"AVAudioEngineMicrophonePlatform", "logger", "com.tolvane.core", "AVAudioEngineMicrophonePlatform"},
    {"SharedMicrophoneStream", "logger", "com.tolvane.core", "SharedMicrophoneStream"},
    {"SystemAudioStream", "logger", "com.tolvane.core", "SystemAudioStream"},
    {"MeetingAudioCaptureService", "logger", "com.tolvane.core", "MeetingAudioCaptureService"},
    {"AudioProcessActivityCollector", "logger", "com.tolvane.core", "AudioProcessActivityCollector"},
    {"CameraActivityCollector", "logger", "com.tolvane.core", "CameraActivityCollector"},
    {"MeetingRecordingService", "logger", "com.tolvane.core", "MeetingRecordingService"},
    {"MeetingRecordingRecoveryService", "logger", "com.tolvane.core", "MeetingRecordingRecoveryService"},
    {"MeetingClassificationService", "logger", "com.tolvane.core", "MeetingClassification"},
    {"MeetingAudioRetentionSweeper", "logger", "com.tolvane.core", "MeetingAudioRetention"},
    {"MeetingAutomationHookRunner", "logger", "com.tolvane.core", "MeetingAutomationHookRunner"},
    {"CalendarService", "logger", "com.tolvane", "CalendarService"},
    {"STTRuntime", "logger", "com.tolvane.core", "STTRuntime"},
    {"STTScheduler", "logger", "com.tolvane.core", "STTScheduler"},
    {"ParakeetUnifiedEngine", "logger", "com.tolvane.core", "ParakeetUnifiedEngine"},
    {"NemotronEngine", "logger", "com.tolvane.core", "NemotronEngine"},
    {"NemotronEnglishEngine", "logger", "com.tolvane.core", "NemotronEnglishEngine"},
    {"WhisperEngine", "logger", "com.tolvane.core", "WhisperEngine"},
    {"CohereTranscribeEngine", "logger", "com.tolvane.core", "CohereTranscribeEngine"},
    {"NemotronDiarizationService", "logger", "com.tolvane.core", "NemotronDiarization"},
    {"SonarithCustomVocabularyRescorer", "logger", "com.tolvane.core", "CustomVocabulary"},
    {"RepositoryCustomVocabularyBoostingTermProvider", "logger", "com.tolvane.core", "CustomVocabulary"},
    {"TranscriptionService", "logger", "com.tolvane.core", "TranscriptionService"},
    {"AutoSaveService", "logger", "com.tolvane.core", "AutoSaveService"},
    {"DerivedFieldsBackfillService", "logger", "com.tolvane.core", "DerivedFieldsBackfill"},
    {"PodcastAudioDownloader", "logger", "com.tolvane.core", "PodcastAudioDownloader"},
    {"PodcastEpisodeResolver", "logger", "com.tolvane.core", "PodcastEpisodeResolver"},
    {"ThumbnailCacheService", "logger", "com.tolvane", "ThumbnailCache"},
    {"VideoStreamService", "logger", "com.tolvane", "VideoStream"},
    {"YouTubeAudioPlaybackConverter", "logger", "com.tolvane", "PlaybackConverter"},
    {"DictationService", "logger", "com.tolvane.core", "DictationService"},
    {"ClipboardService", "logger", "com.tolvane.core", "ClipboardService"},
    {"StreamingCursorInserter", "logger", "com.tolvane.core", "StreamingCursor"},
    {"InProcessLLMClient", "logger", "com.tolvane.core", "InProcessLLMClient"},
    {"LLMRunRecorder", "logger", "com.tolvane.core", "LLMRunRecorder"},
    {"TelemetryService", "logger", "com.tolvane.core", "Telemetry"},
    {"DiscoverService", "log", "com.tolvane.app", "DiscoverService"},
    {"DiscoverThoughtsService", "log", "com.tolvane.app", "DiscoverThoughts"},
}};

// The identity of `type`'s logger; none for a type outside the table.
[[nodiscard]] std::optional<ModuleLoggerIdentity> moduleLoggerIdentity(std::string_view type);
// A new logger with `type`'s identity. A type outside the table is a programming error.
[[nodiscard]] platform::Logger makeModuleLogger(std::string_view type);

inline constexpr std::array<SerialQueueIdentity, 15> audioCaptureQueueIdentities = {{
    {"AudioRecorder", "sharedProcessingQueue", "com.tolvane.audio-recorder.shared-processing", QualityOfService::userInitiated},
    {"AudioRecorder", "diagnosticsQueue", "com.tolvane.audio-recorder.diagnostics", QualityOfService::utility},
    {"MicrophoneCapture", "lifecycleQueue", "com.tolvane.microphonecapture", QualityOfService::unspecified},
    {"MicrophoneCapture", "watchdogQueue", "com.tolvane.microphonecapture.watchdog", QualityOfService::utility},
    {"AVAudioEngineMicrophonePlatform", "queue", "com.tolvane.shared-mic-platform", QualityOfService::unspecified},
    {"AVAudioEngineMicrophonePlatform", "routeListenerQueue", "com.tolvane.shared-mic-platform.route-listener", QualityOfService::unspecified},
    {"AVAudioEngineMicrophonePlatform", "callbackQueue", "com.tolvane.shared-mic-platform.callbacks", QualityOfService::unspecified},
    {"SharedMicrophoneStream", "engineQueue", "com.tolvane.shared-mic-stream.engine", QualityOfService::unspecified},
    {"SharedMicrophoneStream", "callbackQueue", "com.tolvane.shared-mic-stream.callbacks", QualityOfService::unspecified},
    {"SystemAudioStream", "stateQueue", "com.tolvane.systemaudiostream.state", QualityOfService::unspecified},
    {"SystemAudioStream", "sampleQueue", "com.tolvane.systemaudiostream.samples", QualityOfService::userInitiated},
    {"SystemAudioStream", "screenFrameQueue", "com.tolvane.systemaudiostream.screenframes", QualityOfService::utility},
    {"SystemAudioStream", "watchdogQueue", "com.tolvane.systemaudiostream.watchdog", QualityOfService::utility},
    {"AudioProcessActivityCollector", "listenerQueue", "com.tolvane.audio-process-activity", QualityOfService::unspecified},
    {"CameraActivityCollector", "listenerQueue", "com.tolvane.camera-activity", QualityOfService::unspecified},
}};

[[nodiscard]] std::optional<SerialQueueIdentity> serialQueueIdentity(std::string_view type, std::string_view property);

}  // namespace tolvane
