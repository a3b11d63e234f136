#pragma once
// Small text, list and path operations of the package.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "whisper/Outcome.hpp"

namespace lyrebox {

class TranscriptionResult;
struct TranscriptionSegment;

// Lower-cased (root locale), "-" turned into " ", punctuation (P*) removed,
// runs of spaces made one, white space and line breaks trimmed at both ends.
[[nodiscard]] std::string normalized(std::string_view text);

// The text without "<", "|" and ">" at either end ("<|en|>" gives "en").
[[nodiscard]] std::string trimmingSpecialTokenCharacters(std::string_view text);

// Whether a segment of `segments` starts exactly where `segment` starts;
// nothing else is compared.
[[nodiscard]] bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment);

// Each outcome's results, or none for a failure, in order.
[[nodiscard]] std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>> toOptionalArrays(
    const std::vector<TranscriptionOutcome>& outcomes);

// The support module's path resolution: "~" expanded, absolute paths kept,
// relative ones joined to the current folder.
[[nodiscard]] std::string resolveAbsolutePath(std::string_view path);

}  // namespace lyrebox
