#pragma once
// Token vocabularies (token id to SentencePiece piece) and the word marker
// rules of their pieces: a piece whose first character is "▁" (U+2581) or a
// space starts a word.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sonarith {

using TokenVocabulary = std::unordered_map<int, std::string>;

// "▁", three bytes of UTF-8.
inline constexpr std::string_view kWordBoundaryMarker = "\xE2\x96\x81";

// The rest of `piece` after its first character when that character is "▁"
// or a space (a whole character: "▁" followed by a combining mark is not a
// marker); none otherwise.
[[nodiscard]] std::optional<std::string_view> afterLeadingWordMarker(std::string_view piece);
[[nodiscard]] inline bool startsWithWordMarker(std::string_view piece) {
    return afterLeadingWordMarker(piece).has_value();
}

// Every "▁" replaced by one space.
[[nodiscard]] std::string replacingWordMarkersWithSpaces(std::string_view text);
// Every "▁" removed.
[[nodiscard]] std::string removingWordMarkers(std::string_view text);

// The vocabulary of a "vocab.json" text: an array of strings (position i is
// id i), or an object of string values keyed by decimal integers with an
// optional sign (other keys skipped; of two keys naming one id, one
// survives). None for any other shape; text that is not JSON throws the
// JSON reader's error.
[[nodiscard]] std::optional<TokenVocabulary> vocabularyFromJsonText(std::string_view text);

// The vocabulary of a "vocab.json" file at `file`: a read error passes
// unchanged; text that is not JSON or a JSON value of another shape throws
// ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)").
[[nodiscard]] TokenVocabulary readVocabularyJsonFile(const std::filesystem::path& file);

}  // namespace sonarith
