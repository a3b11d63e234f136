#include "speech/asr/Tokenizer.hpp"

#include <nlohmann/json.hpp>

#include "base/NumberText.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"
#include "speech/asr/TokenVocabulary.hpp"

namespace sonarith {

std::string TokenizerError::description() const {
    switch (case_) {
        case Case::invalidJSON: return "The vocabulary file is not valid JSON: " + detail_;
        case Case::invalidVocabulary: return "The vocabulary file is not a JSON object of token pieces: " + detail_;
    }
    return {};
}

std::string TokenizerError::caseName() const {
    return case_ == Case::invalidJSON ? "invalidJSON" : "invalidVocabulary";
}

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    const std::string text = platform::readFile(vocabPath);
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw TokenizerError(TokenizerError::Case::invalidJSON, error.what());
    }
    if (!json.is_object())
        throw TokenizerError(TokenizerError::Case::invalidVocabulary, "the top level is not an object");
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            throw TokenizerError(TokenizerError::Case::invalidVocabulary, "the value of \"" + key + "\" is not a text");
        }
        vocab_[key] = value.get<std::string>();
    }
    for (const auto& [key, piece] : vocab_) {
        if (const auto id = tolvane::parseDecimalInteger(key)) idToToken_[*id] = piece;
    }
}

template <typename Id>
std::string Tokenizer::decodeIds(std::span<const Id> ids) const {
    std::string text;
    for (const Id id : ids) {
        const auto found = idToToken_.find(static_cast<std::int64_t>(id));
        if (found != idToToken_.end()) text += found->second;
    }
    return platform::trimmed(replacingWordMarkersWithSpaces(text), platform::TrimSet::whitespaces);
}

std::string Tokenizer::decode(std::span<const std::int64_t> ids) const { return decodeIds(ids); }

std::string Tokenizer::decode(std::span<const int> ids) const { return decodeIds(ids); }

std::optional<std::string> Tokenizer::piece(std::int64_t forId) const {
    const auto found = idToToken_.find(forId);
    if (found == idToToken_.end()) return std::nullopt;
    return found->second;
}

}  // namespace sonarith
