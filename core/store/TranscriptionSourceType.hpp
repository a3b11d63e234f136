#pragma once
// Where a saved transcription came from; stored as its raw text in
// `transcriptions.sourceType` and in prompt source scopes.

#include <array>
#include <optional>
#include <string_view>

namespace tolvane {

enum class TranscriptionSourceType { file, youtube, podcast, meeting };

inline constexpr std::array<TranscriptionSourceType, 4> allTranscriptionSourceTypes = {
    TranscriptionSourceType::file, TranscriptionSourceType::youtube, TranscriptionSourceType::podcast,
    TranscriptionSourceType::meeting};

[[nodiscard]] constexpr std::string_view rawValue(TranscriptionSourceType type) {
    switch (type) {
        case TranscriptionSourceType::file: return "file";
        case TranscriptionSourceType::youtube: return "youtube";
        case TranscriptionSourceType::podcast: return "podcast";
        case TranscriptionSourceType::meeting: return "meeting";
    }
    return "file";
}

[[nodiscard]] constexpr std::optional<TranscriptionSourceType> transcriptionSourceTypeFromRaw(std::string_view raw) {
    for (const auto type : allTranscriptionSourceTypes) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

}  // namespace tolvane
