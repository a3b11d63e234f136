#include "speech/vocabulary/CtcTokenizer.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"
#include "speech/asr/ASRConstants.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/vocabulary/CtcModels.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace sonarith {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unknownToken = "<unk>";

std::string composed(std::string_view text) {
    return platform::normalized(text, platform::NormalizationForm::nfc);
}

std::string pairKey(std::string_view left, std::string_view right) {
    std::string key(left);
    key.push_back('\0');
    key.append(right);
    return key;
}

// The first space after at least one character, leading spaces skipped:
// (left, right) with everything after the cut kept; none without a cut or
// with nothing after it.
std::optional<std::pair<std::string, std::string>> mergeRule(std::string_view text) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    text.remove_prefix(start);
    const auto cut = text.find(' ');
    if (cut == std::string_view::npos || cut + 1 >= text.size()) return std::nullopt;
    return std::pair{std::string(text.substr(0, cut)), std::string(text.substr(cut + 1))};
}

std::unordered_map<std::string, std::int64_t> addedTokensOf(const nlohmann::json& root) {
    std::unordered_map<std::string, std::int64_t> tokens;
    const auto found = root.find("added_tokens");
    if (found == root.end() || !found->is_array()) return tokens;
    for (const auto& entry : *found) {
        if (!entry.is_object()) return {};
    }
    for (const auto& entry : *found) {
        const auto content = entry.find("content");
        const auto id = entry.find("id");
        if (content == entry.end() || !content->is_string() || id == entry.end() || !id->is_number_integer()) {
            continue;
        }
        tokens.insert_or_assign(composed(content->get<std::string>()), id->get<std::int64_t>());
    }
    return tokens;
}

}  // namespace

// ---------------------------------------------------------------- Errors

BpeTokenizerError BpeTokenizerError::fileNotFound(const fs::path& file) {
    return {Case::fileNotFound, file.string()};
}
BpeTokenizerError BpeTokenizerError::invalidJSON(std::string message) {
    return {Case::invalidJSON, std::move(message)};
}
BpeTokenizerError BpeTokenizerError::missingField(std::string field) {
    return {Case::missingField, std::move(field)};
}
BpeTokenizerError BpeTokenizerError::unsupportedTokenizerType(std::string type) {
    return {Case::unsupportedTokenizerType, std::move(type)};
}

std::string BpeTokenizerError::description() const {
    switch (case_) {
        case Case::fileNotFound:
            return "tokenizer.json not found at " + detail_;
        case Case::invalidJSON:
            return "Invalid JSON: " + detail_;
        case Case::missingField:
            return "Missing required field: " + detail_;
        case Case::unsupportedTokenizerType:
            return "Unsupported tokenizer type: " + detail_ + ". Only 'BPE' is supported.";
    }
    return {};
}

std::string BpeTokenizerError::caseName() const {
    switch (case_) {
        case Case::fileNotFound:
            return "fileNotFound";
        case Case::invalidJSON:
            return "invalidJSON";
        case Case::missingField:
            return "missingField";
        case Case::unsupportedTokenizerType:
            return "unsupportedTokenizerType";
    }
    return {};
}

CtcTokenizerError CtcTokenizerError::tokenizerNotFound(const fs::path& file) {
    return {Case::tokenizerNotFound, file.string()};
}
CtcTokenizerError CtcTokenizerError::missingFile(std::string name, const fs::path& folder) {
    return {Case::missingFile, "Missing required file '" + name + "' in " + folder.string()};
}
CtcTokenizerError CtcTokenizerError::initializationFailed(std::string underlyingDescription) {
    return {Case::initializationFailed, std::move(underlyingDescription)};
}
CtcTokenizerError CtcTokenizerError::applicationSupportNotFound() {
    return {Case::applicationSupportNotFound, {}};
}

std::string CtcTokenizerError::description() const {
    switch (case_) {
        case Case::tokenizerNotFound:
            return "tokenizer.json not found at " + detail_;
        case Case::missingFile:
            return detail_;
        case Case::initializationFailed:
            return "Failed to initialize HuggingFace tokenizer: " + detail_;
        case Case::applicationSupportNotFound:
            return "Application Support directory not found";
    }
    return {};
}

std::string CtcTokenizerError::caseName() const {
    switch (case_) {
        case Case::tokenizerNotFound:
            return "tokenizerNotFound";
        case Case::missingFile:
            return "missingFile";
        case Case::initializationFailed:
            return "initializationFailed";
        case Case::applicationSupportNotFound:
            return "applicationSupportNotFound";
    }
    return {};
}

// ---------------------------------------------------------------- BPE

BpeTokenizer::BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab,
                           std::vector<std::pair<std::string, std::string>> merges,
                           std::unordered_map<std::string, std::int64_t> addedTokens)
    : addedTokens_(std::move(addedTokens)) {
    for (auto& [piece, id] : vocab) vocab_.insert_or_assign(composed(piece), id);
    merges_.reserve(merges.size());
    for (auto& [left, right] : merges) {
        merges_.emplace_back(composed(left), composed(right));
        ranks_.emplace(pairKey(merges_.back().first, merges_.back().second), merges_.size() - 1);
    }
    std::unordered_map<std::string, std::int64_t> added;
    for (auto& [content, id] : addedTokens_) added.insert_or_assign(composed(content), id);
    addedTokens_ = std::move(added);
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const fs::path& folder) {
    const fs::path file = folder / "tokenizer.json";
    std::error_code error;
    if (!fs::exists(file, error)) throw Error::fileNotFound(file);
    const nlohmann::json root = nlohmann::json::parse(platform::readFile(file));
    if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw Error::missingField("model");
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

    const auto vocabJSON = model->find("vocab");
    if (vocabJSON == model->end() || !vocabJSON->is_object()) throw Error::missingField("model.vocab");
    std::unordered_map<std::string, std::int64_t> vocab;
    for (const auto& [piece, id] : vocabJSON->items()) {
        if (!id.is_number_integer()) throw Error::missingField("model.vocab");
        vocab.insert_or_assign(piece, id.get<std::int64_t>());
    }

    const auto mergesJSON = model->find("merges");
    if (mergesJSON == model->end() || !mergesJSON->is_array()) throw Error::missingField("model.merges");
    std::vector<std::pair<std::string, std::string>> merges;
    for (const auto& entry : *mergesJSON) {
        if (!entry.is_string()) throw Error::missingField("model.merges");
        if (auto rule = mergeRule(entry.get<std::string>())) merges.push_back(std::move(*rule));
    }
    return std::make_shared<const BpeTokenizer>(std::move(vocab), std::move(merges), addedTokensOf(root));
}

std::int64_t BpeTokenizer::idOf(const std::string& symbol) const {
    if (const auto found = addedTokens_.find(symbol); found != addedTokens_.end()) return found->second;
    if (const auto found = vocab_.find(symbol); found != vocab_.end()) return found->second;
    const std::string unknown(unknownToken);
    if (const auto found = addedTokens_.find(unknown); found != addedTokens_.end()) return found->second;
    if (const auto found = vocab_.find(unknown); found != vocab_.end()) return found->second;
    return 0;
}

std::vector<std::int64_t> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                               bool prependWordBoundary) const {
    const std::string boundary(ASRConstants::sentencePieceWordBoundary);
    const std::string normal =
        platform::normalized(platform::lowercased(text), platform::NormalizationForm::nfkc);
    std::string marked = prependWordBoundary ? boundary : std::string();
    for (const char byte : normal) {
        if (byte == ' ') {
            marked += boundary;
        } else {
            marked.push_back(byte);
        }
    }
    std::vector<std::string> symbols;
    for (auto& symbol : platform::graphemes(marked)) symbols.push_back(composed(symbol));
    if (symbols.empty()) return {};

    while (symbols.size() >= 2) {
        std::size_t best = std::numeric_limits<std::size_t>::max();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = ranks_.find(pairKey(symbols[i], symbols[i + 1]));
            if (found != ranks_.end() && found->second < best) best = found->second;
        }
        if (best == std::numeric_limits<std::size_t>::max()) break;
        const auto& [left, right] = merges_[best];
        std::vector<std::string> merged;
        merged.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(composed(symbols[i] + symbols[i + 1]));
                i += 2;
            } else {
                merged.push_back(std::move(symbols[i]));
                ++i;
            }
        }
        symbols = std::move(merged);
    }

    std::vector<std::int64_t> ids;
    ids.reserve(symbols.size());
    for (const auto& symbol : symbols) ids.push_back(idOf(symbol));
    return ids;
}

// ---------------------------------------------------------------- CTC front

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const fs::path& folder) {
    const fs::path file = folder / "tokenizer.json";
    std::error_code error;
    if (!fs::exists(file, error)) throw Error::tokenizerNotFound(file);
    try {
        return std::make_shared<const CtcTokenizer>(BpeTokenizer::load(folder));
    } catch (const tolvane::Error& failure) {
        throw Error::initializationFailed(failure.description());
    } catch (const std::exception& failure) {
        throw Error::initializationFailed(failure.what());
    }
}

fs::path CtcTokenizer::getCtcModelDirectory() {
    fs::path folder;
    try {
        folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    } catch (const std::exception&) {
        throw Error::applicationSupportNotFound();
    }
    if (folder.empty() || !folder.is_absolute()) throw Error::applicationSupportNotFound();
    return folder;
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load() {
    return load(getCtcModelDirectory());
}

std::vector<std::int64_t> CtcTokenizer::encode(std::string_view text) const {
    return bpe_->encode(text, false, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpe_->encode(text, false, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
    auto with = encode(text);
    auto without = encodeWithoutBoundary(text);
    if (with == without) return {std::move(with)};
    return {std::move(with), std::move(without)};
}

}  // namespace sonarith
