#include "speech/nemotron/NemotronMultilingualTokenizer.hpp"

#include "platform/text/Text.hpp"
#include "speech/asr/TokenVocabulary.hpp"

namespace sonarith {

namespace {

// Every run of two or more U+0020 made one.
std::string collapsingMultilingualSpaceRuns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char character : text) {
        if (character == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(character);
    }
    return out;
}

}  // namespace

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const std::int64_t> ids) const {
    NemotronMultilingualDecoded decoded;
    std::string joined;
    for (const std::int64_t id : ids) {
        const auto piece = base_.piece(id);
        if (langTagTokenIds_.contains(id)) {
            if (piece && !decoded.detectedLanguage) decoded.detectedLanguage = stripAngleBrackets(*piece);
            continue;
        }
        if (piece) joined += *piece;
    }
    decoded.text = collapsingMultilingualSpaceRuns(
        platform::trimmed(replacingWordMarkersWithSpaces(joined), platform::TrimSet::whitespaces));
    return decoded;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view forLanguage) const {
    // Appended, not concatenated: GCC 12 at -O3 misreads "<" + text as an overlapping copy.
    std::string tag = "<";
    tag += forLanguage;
    tag += '>';
    for (const std::int64_t id : langTagTokenIds_) {
        if (base_.piece(id) == tag) return id;
    }
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view text) {
    if (text.size() >= 2 && text.starts_with('<') && text.ends_with('>')) {
        return std::string(text.substr(1, text.size() - 2));
    }
    return std::string(text);
}

}  // namespace sonarith
