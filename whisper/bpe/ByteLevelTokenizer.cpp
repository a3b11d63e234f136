#include "whisper/bpe/ByteLevelTokenizer.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/UTF8.hpp"
#include "platform/text/Regex.hpp"
#include "speech/bpe/ByteLevelBPE.hpp"
#include "whisper/bpe/TokenizerFileError.hpp"

namespace lyrebox {

namespace {

using Json = nlohmann::json;
using Case = TokenizerFileError::Case;

constexpr std::string_view byteLevelType = "ByteLevel";
constexpr std::int64_t largestTokenId = std::numeric_limits<std::int32_t>::max();
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The pre-split pattern of GPT-2 and Whisper.
const platform::Regex& gpt2PreSplitPattern() {
    static const platform::Regex pattern(
        R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
    return pattern;
}

[[noreturn]] void failTokenizerFile(Case errorCase, std::string detail) {
    throw TokenizerFileError(errorCase, std::move(detail));
}

Json parseTokenizerJSON(std::string_view text, std::string_view fileName) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) failTokenizerFile(Case::unreadable, "The file " + std::string(fileName) + " is not JSON.");
    if (!value.is_object()) {
        failTokenizerFile(Case::invalidValue, "The file " + std::string(fileName) + " does not hold a JSON object.");
    }
    return value;
}

const Json& requiredMember(const Json& object, std::string_view key, std::string_view where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        failTokenizerFile(Case::missingKey, "The tokenizer file has no \"" + std::string(key) + "\" in " +
                                                std::string(where) + ".");
    }
    return *it;
}

std::string textValue(const Json& value, std::string_view what) {
    if (!value.is_string()) failTokenizerFile(Case::invalidValue, std::string(what) + " is not a string.");
    return value.get<std::string>();
}

std::int64_t tokenIdValue(const Json& value, std::string_view token) {
    if (!value.is_number_integer()) {
        failTokenizerFile(Case::invalidValue, "The id of token \"" + std::string(token) + "\" is not an integer.");
    }
    const bool isUnsigned = value.is_number_unsigned();
    const std::int64_t id = isUnsigned && value.get<std::uint64_t>() > static_cast<std::uint64_t>(largestTokenId)
                                ? -1
                                : value.get<std::int64_t>();
    if (id < 0 || id > largestTokenId) {
        failTokenizerFile(Case::idOutOfRange, "The id of token \"" + std::string(token) + "\" (" + value.dump() +
                                                  ") lies outside 0 to 2147483647.");
    }
    return id;
}

// The type of a pre-tokenizer or decoder object; empty for null.
std::string componentType(const Json& component, std::string_view what) {
    if (component.is_null()) return {};
    if (!component.is_object()) failTokenizerFile(Case::invalidValue, std::string(what) + " is not an object.");
    const auto it = component.find("type");
    if (it == component.end()) return {};
    return textValue(*it, "The type of " + std::string(what));
}

// The ByteLevel pre-tokenizer, alone or inside a Sequence.
const Json* byteLevelPreTokenizer(const Json& component) {
    const std::string type = componentType(component, "The pre-tokenizer");
    if (type == byteLevelType) return &component;
    if (type == "Sequence") {
        const auto list = component.find("pretokenizers");
        if (list != component.end() && list->is_array()) {
            for (const Json& inner : *list) {
                if (const Json* found = byteLevelPreTokenizer(inner)) return found;
            }
        }
    }
    return nullptr;
}

// Whether every decoder is ByteLevel (a Sequence of them included).
bool isByteLevelDecoder(const Json& component, std::string& found) {
    const std::string type = componentType(component, "The decoder");
    if (type == byteLevelType) return true;
    if (type == "Sequence") {
        const auto list = component.find("decoders");
        if (list == component.end() || !list->is_array() || list->empty()) {
            found = "an empty Sequence";
            return false;
        }
        return std::all_of(list->begin(), list->end(), [&](const Json& inner) { return isByteLevelDecoder(inner, found); });
    }
    found = type.empty() ? std::string("none") : "\"" + type + "\"";
    return false;
}

bool booleanOption(const Json& object, std::string_view key, bool fallback) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) failTokenizerFile(Case::invalidValue, "\"" + std::string(key) + "\" is not a Boolean.");
    return it->get<bool>();
}

// Bytes as UTF-8 text, each maximal ill-formed part replaced by one U+FFFD
// (the longest start of a well-formed sequence, or a single byte).
std::string lossyTokenText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t length = tolvane::utf8SequenceLength(bytes, i); length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t needed = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        std::size_t taken = 1;
        for (std::size_t k = 0; k < needed && i + taken < bytes.size(); ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + taken]);
            if (next < (k == 0 ? low : 0x80) || next > (k == 0 ? high : 0xBF)) break;
            ++taken;
        }
        out.append(replacementCharacter);
        i += taken;
    }
    return out;
}

bool isAcceptedTokenizerClass(std::string_view name) {
    return name == "WhisperTokenizer" || name == "WhisperTokenizerFast" || name == "GPT2Tokenizer" ||
           name == "GPT2TokenizerFast";
}

std::string readTokenizerFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) failTokenizerFile(Case::unreadable, "The file " + file.string() + " could not be read.");
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

ByteLevelTokenizer::ByteLevelTokenizer() = default;
ByteLevelTokenizer::~ByteLevelTokenizer() = default;

std::shared_ptr<const ByteLevelTokenizer> ByteLevelTokenizer::fromFolder(const std::filesystem::path& folder,
                                                                         Reading reading) {
    const std::string tokenizer = readTokenizerFile(folder / tokenizerFileName);
    std::optional<std::string> configuration;
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / configurationFileName, error)) {
        configuration = readTokenizerFile(folder / configurationFileName);
    }
    return fromJSON(tokenizer, configuration ? std::optional<std::string_view>(*configuration) : std::nullopt,
                    reading);
}

std::shared_ptr<const ByteLevelTokenizer> ByteLevelTokenizer::fromJSON(
    std::string_view tokenizerJSON, std::optional<std::string_view> configurationJSON, Reading reading) {
    const bool strict = reading == Reading::strict;
    std::shared_ptr<ByteLevelTokenizer> tokenizer(new ByteLevelTokenizer());

    if (configurationJSON) {
        const Json configuration = parseTokenizerJSON(*configurationJSON, configurationFileName);
        if (const auto it = configuration.find("tokenizer_class"); it != configuration.end() && !it->is_null()) {
            tokenizer->tokenizerClass_ = textValue(*it, "\"tokenizer_class\"");
            if (strict && !isAcceptedTokenizerClass(*tokenizer->tokenizerClass_)) {
                failTokenizerFile(Case::unsupportedTokenizerClass,
                                  "The tokenizer class \"" + *tokenizer->tokenizerClass_ +
                                      "\" is not a Whisper or GPT-2 tokenizer.");
            }
        }
    }

    const Json root = parseTokenizerJSON(tokenizerJSON, tokenizerFileName);
    const Json& model = requiredMember(root, "model", "the tokenizer");
    if (!model.is_object()) failTokenizerFile(Case::invalidValue, "\"model\" is not an object.");
    if (const auto type = model.find("type"); type != model.end() && !type->is_null()) {
        const std::string name = textValue(*type, "The model type");
        if (strict && name != "BPE") {
            failTokenizerFile(Case::unsupportedModel, "The tokenizer model is \"" + name + "\", not BPE.");
        }
    }
    if (strict) {
        std::string found;
        const auto decoder = root.find("decoder");
        if (!isByteLevelDecoder(decoder == root.end() ? Json() : *decoder, found)) {
            failTokenizerFile(Case::unsupportedDecoder, "The tokenizer decoder is " + found + ", not ByteLevel.");
        }
    }

    const Json& vocabulary = requiredMember(model, "vocab", "the model");
    if (!vocabulary.is_object()) failTokenizerFile(Case::invalidValue, "\"vocab\" is not an object.");
    tokenizer->vocabulary_.reserve(vocabulary.size());
    tokenizer->tokens_.reserve(vocabulary.size());
    for (const auto& [token, value] : vocabulary.items()) {
        const std::int64_t id = tokenIdValue(value, token);
        if (!tokenizer->tokens_.emplace(id, token).second) {
            failTokenizerFile(Case::duplicateId, "The tokens \"" + tokenizer->tokens_.at(id) + "\" and \"" + token +
                                                     "\" share the id " + std::to_string(id) + ".");
        }
        tokenizer->vocabulary_.emplace(token, id);
    }

    const Json& mergeList = requiredMember(model, "merges", "the model");
    if (!mergeList.is_array()) failTokenizerFile(Case::invalidValue, "\"merges\" is not an array.");
    std::vector<sonarith::BytePairMerges::Pair> merges;
    merges.reserve(mergeList.size());
    for (const Json& entry : mergeList) {
        sonarith::BytePairMerges::Pair pair;
        if (entry.is_string()) {
            const std::string text = entry.get<std::string>();
            const std::size_t space = text.find(' ');
            if (space == std::string::npos || text.find(' ', space + 1) != std::string::npos) {
                failTokenizerFile(Case::invalidValue, "The merge \"" + text + "\" is not two pieces.");
            }
            pair = {text.substr(0, space), text.substr(space + 1)};
        } else if (entry.is_array() && entry.size() == 2) {
            pair = {textValue(entry[0], "A merge piece"), textValue(entry[1], "A merge piece")};
        } else {
            failTokenizerFile(Case::invalidValue, "A merge is neither a text nor a pair of texts.");
        }
        for (const std::string& piece : {pair.first, pair.second, pair.first + pair.second}) {
            if (!tokenizer->vocabulary_.contains(piece)) {
                failTokenizerFile(Case::unknownMergePiece,
                                  "The merge \"" + pair.first + " " + pair.second + "\" names the unknown piece \"" +
                                      piece + "\".");
            }
        }
        merges.push_back(std::move(pair));
    }
    tokenizer->merges_ = std::make_unique<sonarith::BytePairMerges>(merges);

    if (const auto added = root.find("added_tokens"); added != root.end() && !added->is_null()) {
        if (!added->is_array()) failTokenizerFile(Case::invalidValue, "\"added_tokens\" is not an array.");
        for (const Json& entry : *added) {
            if (!entry.is_object()) failTokenizerFile(Case::invalidValue, "An added token is not an object.");
            const std::string content = textValue(requiredMember(entry, "content", "an added token"),
                                                  "The content of an added token");
            const std::int64_t id = tokenIdValue(requiredMember(entry, "id", "an added token"), content);
            const auto inVocabulary = tokenizer->tokens_.find(id);
            if ((inVocabulary != tokenizer->tokens_.end() && inVocabulary->second != content) ||
                !tokenizer->addedById_.emplace(id, content).second) {
                const std::string other = inVocabulary != tokenizer->tokens_.end() ? inVocabulary->second
                                                                                   : tokenizer->addedById_.at(id);
                failTokenizerFile(Case::duplicateId, "The tokens \"" + other + "\" and \"" + content +
                                                         "\" share the id " + std::to_string(id) + ".");
            }
            tokenizer->addedByContent_[content] = id;
        }
    }
    for (const auto& [content, id] : tokenizer->addedByContent_) {
        if (content.empty()) continue;
        tokenizer->addedByFirstByte_[static_cast<unsigned char>(content.front())].push_back({content, id});
    }
    for (auto& [first, list] : tokenizer->addedByFirstByte_) {
        std::sort(list.begin(), list.end(), [](const AddedToken& a, const AddedToken& b) {
            return a.content.size() != b.content.size() ? a.content.size() > b.content.size() : a.content < b.content;
        });
    }

    if (const auto pre = root.find("pre_tokenizer"); pre != root.end()) {
        if (const Json* byteLevel = byteLevelPreTokenizer(*pre)) {
            tokenizer->addPrefixSpace_ = booleanOption(*byteLevel, "add_prefix_space", true);
            tokenizer->useRegex_ = booleanOption(*byteLevel, "use_regex", true);
        }
    }
    return tokenizer;
}

void ByteLevelTokenizer::encodeOrdinary(std::string_view text, std::vector<std::int64_t>& ids) const {
    if (text.empty()) return;
    std::string valid = lossyTokenText(text);
    if (addPrefixSpace_ && valid.front() != ' ') valid.insert(valid.begin(), ' ');
    std::vector<std::string> words;
    if (useRegex_) {
        for (const platform::RegexMatch& match : gpt2PreSplitPattern().matches(valid)) words.push_back(match.text());
    } else {
        words.push_back(std::move(valid));
    }
    for (const std::string& word : words) {
        for (const std::string& piece : merges_->merge(sonarith::ByteLevelAlphabet::encode(word))) {
            // Every byte has a token in a complete vocabulary; a piece of a
            // partial one that has none is left out.
            if (const auto it = vocabulary_.find(piece); it != vocabulary_.end()) ids.push_back(it->second);
        }
    }
}

std::vector<std::int64_t> ByteLevelTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    std::size_t segmentStart = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        const AddedToken* found = nullptr;
        if (const auto it = addedByFirstByte_.find(static_cast<unsigned char>(text[position]));
            it != addedByFirstByte_.end()) {
            for (const AddedToken& token : it->second) {
                if (text.substr(position).starts_with(token.content)) {
                    found = &token;
                    break;
                }
            }
        }
        if (found == nullptr) {
            ++position;
            continue;
        }
        encodeOrdinary(text.substr(segmentStart, position - segmentStart), ids);
        ids.push_back(found->id);
        position += found->content.size();
        segmentStart = position;
    }
    encodeOrdinary(text.substr(segmentStart), ids);
    return ids;
}

std::string ByteLevelTokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::string bytes;
    for (const std::int64_t id : ids) {
        const std::string* token = nullptr;
        if (const auto it = addedById_.find(id); it != addedById_.end()) {
            token = &it->second;
        } else if (const auto in = tokens_.find(id); in != tokens_.end()) {
            token = &in->second;
        }
        if (token == nullptr) continue;
        if (auto raw = sonarith::ByteLevelAlphabet::decode(*token)) {
            bytes += *raw;
        } else {
            bytes += *token;
        }
    }
    return lossyTokenText(bytes);
}

std::optional<std::int64_t> ByteLevelTokenizer::tokenToId(std::string_view token) const {
    const std::string key(token);
    if (const auto it = addedByContent_.find(key); it != addedByContent_.end()) return it->second;
    if (const auto it = vocabulary_.find(key); it != vocabulary_.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> ByteLevelTokenizer::idToToken(std::int64_t id) const {
    if (const auto it = addedById_.find(id); it != addedById_.end()) return it->second;
    if (const auto it = tokens_.find(id); it != tokens_.end()) return it->second;
    return std::nullopt;
}

}  // namespace lyrebox
