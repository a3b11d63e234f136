#include "speech/vocabulary/CustomVocabularyTerm.hpp"

#include "base/JSONEncoder.hpp"
#include "base/JSONFieldReader.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <cmath>

namespace sonarith {
namespace {

using FieldReader = tolvane::detail::JSONFieldReader<VocabularyFileError>;

std::optional<float> optionalFloat(const FieldReader& reader, const char* key) {
    const auto* value = reader.present(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number()) throw VocabularyFileError::invalidJSON(std::string("\"") + key + "\" is not a number");
    return static_cast<float>(value->get<double>());
}

std::optional<std::vector<std::string>> optionalTexts(const FieldReader& reader, const char* key) {
    const auto* value = reader.present(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_array()) throw VocabularyFileError::invalidJSON(std::string("\"") + key + "\" is not a list");
    std::vector<std::string> texts;
    for (const auto& element : *value) texts.push_back(FieldReader::asText(element, key));
    return texts;
}

std::optional<std::vector<std::int64_t>> optionalIntegers(const FieldReader& reader, const char* key) {
    const auto* value = reader.present(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_array()) throw VocabularyFileError::invalidJSON(std::string("\"") + key + "\" is not a list");
    std::vector<std::int64_t> ids;
    for (const auto& element : *value) ids.push_back(FieldReader::asInteger(element, key));
    return ids;
}

CustomVocabularyTerm termFromJSON(const nlohmann::json& object) {
    const FieldReader reader(object, "term");
    return CustomVocabularyTerm(reader.text("text"), optionalFloat(reader, "weight"), optionalTexts(reader, "aliases"),
                                optionalIntegers(reader, "tokenIds"), optionalIntegers(reader, "ctcTokenIds"),
                                optionalFloat(reader, "minSimilarity"));
}

nlohmann::json termToJSON(const CustomVocabularyTerm& term) {
    nlohmann::json object = nlohmann::json::object();
    object["text"] = term.text;
    if (term.weight) object["weight"] = tolvane::jsonNumber(*term.weight);
    if (term.aliases) object["aliases"] = *term.aliases;
    if (term.tokenIds) object["tokenIds"] = *term.tokenIds;
    if (term.ctcTokenIds) object["ctcTokenIds"] = *term.ctcTokenIds;
    if (term.minSimilarity) object["minSimilarity"] = tolvane::jsonNumber(*term.minSimilarity);
    return object;
}

nlohmann::json parseVocabularyJSON(std::string_view json) {
    try {
        return nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& error) {
        throw VocabularyFileError::invalidJSON(error.what());
    }
}

std::string encodeVocabularyJSON(const nlohmann::json& value) {
    return tolvane::JSONEncoder(tolvane::JSONEncoder::Options{.pretty = false, .sortedKeys = true}).encode(value);
}

}  // namespace

std::string VocabularyFileError::description() const {
    switch (case_) {
        case Case::invalidJSON: return "The vocabulary file could not be decoded: " + detail_;
        case Case::invalidText: return "The vocabulary file is not valid UTF-8 text: " + detail_;
    }
    return {};
}

std::string VocabularyFileError::caseName() const {
    return case_ == Case::invalidJSON ? "invalidJSON" : "invalidText";
}

CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<std::int64_t>> tokenIds,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text(std::move(text)),
      weight(weight),
      aliases(std::move(aliases)),
      tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      minSimilarity(minSimilarity),
      textLowercased(platform::lowercased(this->text)) {
    if (this->minSimilarity) {
        const float value = std::isnan(*this->minSimilarity) ? 0.0f : *this->minSimilarity;
        this->minSimilarity = std::min(std::max(value, 0.0f), 1.0f);
    }
}

CustomVocabularyTerm CustomVocabularyTerm::decodeJSON(std::string_view json) {
    return termFromJSON(parseVocabularyJSON(json));
}

std::string CustomVocabularyTerm::encodedJSON() const { return encodeVocabularyJSON(termToJSON(*this)); }

CustomVocabularyConfig CustomVocabularyConfig::decodeJSON(std::string_view json) {
    const nlohmann::json document = parseVocabularyJSON(json);
    const FieldReader reader(document, "vocabulary");
    const nlohmann::json& terms = reader.required("terms");
    if (!terms.is_array()) throw VocabularyFileError::invalidJSON("\"terms\" is not a list");
    CustomVocabularyConfig config;
    config.alpha = optionalFloat(reader, "alpha");
    for (const auto& term : terms) config.terms.push_back(termFromJSON(term));
    config.minCtcScore = optionalFloat(reader, "minCtcScore");
    config.minSimilarity = optionalFloat(reader, "minSimilarity");
    config.minCombinedConfidence = optionalFloat(reader, "minCombinedConfidence");
    config.minTermLength = reader.optionalInteger("minTermLength");
    return config;
}

std::string CustomVocabularyConfig::encodedJSON() const {
    nlohmann::json object = nlohmann::json::object();
    if (alpha) object["alpha"] = tolvane::jsonNumber(*alpha);
    object["terms"] = nlohmann::json::array();
    for (const auto& term : terms) object["terms"].push_back(termToJSON(term));
    if (minCtcScore) object["minCtcScore"] = tolvane::jsonNumber(*minCtcScore);
    if (minSimilarity) object["minSimilarity"] = tolvane::jsonNumber(*minSimilarity);
    if (minCombinedConfidence) object["minCombinedConfidence"] = tolvane::jsonNumber(*minCombinedConfidence);
    if (minTermLength) object["minTermLength"] = *minTermLength;
    return encodeVocabularyJSON(object);
}

}  // namespace sonarith
