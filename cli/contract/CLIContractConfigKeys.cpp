#include "cli/contract/CLIContract.hpp"

// The configuration keys of the `config` command, in table order.

namespace tolvane {

namespace {

using Values = std::vector<std::string>;

std::vector<CLIConfigKeySpec> buildConfigKeySpecs() {
    const Values onOff{"on", "off"};
    // The cohere-language codes are the Cohere engine's supported languages,
    // in that engine's order.
    return {
        {"telemetry", "on|off", onOff,
         "Enable or disable telemetry."},
        {"processing-mode", "raw|clean", Values{"raw", "clean"},
         "Default dictation text processing mode."},
        {"spoken-punctuation", "on|off", onOff,
         "Convert spoken question/exclamation marks in Clean dictation. File, URL, and meeting transcripts never convert."},
        {"remove-um-filler", "on|off", onOff,
         "Clean processing strips standalone English hesitation um. Turn off to keep Portuguese/German um."},
        {"speech-engine", "parakeet|nemotron|whisper|cohere", Values{"parakeet", "nemotron", "whisper", "cohere"},
         "Default speech recognition engine for app-default transcription."},
        {"parakeet-model", "v3|v2|unified|vimbrel", Values{"v3", "v2", "unified", "vimbrel"},
         "Default Parakeet build: v3 supported languages, v2 English timestamps, Unified readable English timestamps, or vimbrel (multilingual preview)."},
        {"nemotron-model", "multilingual-1120ms|english-1120ms", Values{"multilingual-1120ms", "english-1120ms"},
         "Default Nemotron Beta streaming build."},
        {"nemotron-language", "auto|<Nemotron language code>", std::nullopt,
         "Default Nemotron language hint for the multilingual build; auto uses engine detection when available."},
        {"whisper-language", "auto|<Whisper language code>", std::nullopt,
         "Default Whisper language hint; auto detects when possible."},
        {"cohere-language", "en|fr|de|es|it|pt|nl|pl|el|ar|ja|zh|vi|ko", Values{"en", "fr", "de", "es", "it", "pt", "nl", "pl", "el", "ar", "ja", "zh", "vi", "ko"},
         "Default Cohere Transcribe language; Cohere has no auto-detect."},
        {"speaker-detection", "on|off", onOff,
         "Default file and URL transcription speaker detection."},
        {"meeting-speaker-detection", "on|off", onOff,
         "Default meeting recording speaker detection."},
        {"custom-vocabulary-boosting", "on|off", onOff,
         "Enable Parakeet TDT recognition-time boosting for enabled custom words without replacement text. Default off; Settings shows status but has no toggle."},
        {"auto-meeting-titles", "on|off", onOff,
         "Enable or disable automatic meeting title generation."},
        {"meeting-ai-output-language", "follow-transcript|<Whisper language code>", std::nullopt,
         "Language for generated AI results; accepts follow-transcript, a Whisper language code, or an English language name."},
        {"voice-return-enabled", "on|off", onOff,
         "Enable or disable Voice Return phrase insertion."},
        {"voice-return-triggers", "phrase[|phrase...]", std::nullopt,
         "Voice Return trigger phrases separated by |."},
        {"play-dictation-capture-sounds", "on|off", onOff,
         "Play short cues when dictation capture starts and stops."},
        {"escape-cancels-dictation", "on|off", onOff,
         "Whether Escape cancels a live dictation."},
        {"preserve-discarded-dictations", "on|off", onOff,
         "Save cancelled dictations to History instead of deleting them."},
        {"save-transcription-audio", "on|off", onOff,
         "Persist source audio for file/media transcriptions."},
        {"meeting-audio-retention", "keep-forever|delete-immediately|delete-after-<1-365>-days|<1-365>d", std::nullopt,
         "Meeting audio retention policy."},
        {"meeting-audio-source", "microphone-and-system|microphone-only|system-only", Values{"microphone-and-system", "microphone-only", "system-only"},
         "Default meeting capture source mode."},
        {"start-meetings-muted", "on|off", onOff,
         "Start microphone-capturing meetings muted until this setting is turned off."},
        {"save-meeting-audio", "on|off", onOff,
         "Legacy alias for meeting audio retention."},
        {"youtube-audio-quality", "m4a|best-available", Values{"m4a", "best-available"},
         "Downloaded media audio quality."},
        {"meeting-artifacts-folder", "absolute path|default", Values{"default"},
         "Meeting artifact folder override."},
        {"meeting-hook-enabled", "on|off", onOff,
         "Enable or disable the meeting automation hook."},
        {"meeting-hook-path", "absolute executable path|none", Values{"none"},
         "Executable invoked by the meeting automation hook."},
        {"meeting-hook-timeout", "seconds 1-300", std::nullopt,
         "Meeting automation hook timeout in seconds."},
    };
}

}  // namespace

const std::vector<CLIConfigKeySpec>& configSupportedKeySpecs() {
    static const std::vector<CLIConfigKeySpec> keys = buildConfigKeySpecs();
    return keys;
}

}  // namespace tolvane
