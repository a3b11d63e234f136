#pragma once
// Where a saved transcription came from; stored as its raw text in
// `transcriptions.sourceType` and in prompt source scopes.

#include "base/EnumTable.hpp"

namespace tolvane {

enum class TranscriptionSourceType { file, youtube, podcast, meeting };
constexpr auto enumTable(TranscriptionSourceType) {
    using enum TranscriptionSourceType;
    return enumRawValues<TranscriptionSourceType>(
        {{file, "file"}, {youtube, "youtube"}, {podcast, "podcast"}, {meeting, "meeting"}});
}

}  // namespace tolvane
