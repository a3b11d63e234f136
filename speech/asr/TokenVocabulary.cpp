#include "speech/asr/TokenVocabulary.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/NumberText.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"
#include "speech/core/ASRError.hpp"

namespace sonarith {

namespace {

std::string replacingMarkers(std::string_view text, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        const auto found = text.find(kWordBoundaryMarker, start);
        if (found == std::string_view::npos) break;
        out.append(text.substr(start, found - start));
        out.append(replacement);
        start = found + kWordBoundaryMarker.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace

std::optional<std::string_view> afterLeadingWordMarker(std::string_view piece) {
    std::size_t length = 0;
    if (piece.starts_with(kWordBoundaryMarker)) {
        length = kWordBoundaryMarker.size();
    } else if (piece.starts_with(' ')) {
        length = 1;
    } else {
        return std::nullopt;
    }
    // A combining mark after the marker belongs to the same character.
    if (length < piece.size() && !platform::isGraphemeBoundary(piece, length)) return std::nullopt;
    return piece.substr(length);
}

std::string replacingWordMarkersWithSpaces(std::string_view text) { return replacingMarkers(text, " "); }

std::string removingWordMarkers(std::string_view text) { return replacingMarkers(text, ""); }

std::optional<TokenVocabulary> vocabularyFromJsonText(std::string_view text) {
    const auto json = nlohmann::json::parse(text);
    TokenVocabulary vocabulary;
    if (json.is_array()) {
        int id = 0;
        for (const auto& piece : json) {
            if (!piece.is_string()) return std::nullopt;
            vocabulary.emplace(id++, piece.get<std::string>());
        }
        return vocabulary;
    }
    if (json.is_object()) {
        for (const auto& [key, piece] : json.items()) {
            if (!piece.is_string()) return std::nullopt;
        }
        for (const auto& [key, piece] : json.items()) {
            const auto id = tolvane::parseDecimalInteger(key);
            if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) continue;
            vocabulary[static_cast<int>(*id)] = piece.get<std::string>();
        }
        return vocabulary;
    }
    return std::nullopt;
}

TokenVocabulary readVocabularyJsonFile(const std::filesystem::path& file) {
    const std::string text = platform::readFile(file);
    std::optional<TokenVocabulary> vocabulary;
    try {
        vocabulary = vocabularyFromJsonText(text);
    } catch (const std::exception&) {
        // Not JSON at all: the same failure as a JSON value of another shape.
    }
    if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*vocabulary);
}

}  // namespace sonarith
