#include "core/text/VocabularyBundle.hpp"

#include "base/JSONEncoder.hpp"
#include "base/JSONFieldReader.hpp"
#include "core/text/VocabularyDecodingError.hpp"
#include "core/text/VocabularyImportError.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using Reader = detail::JSONFieldReader<VocabularyDecodingError>;

// Whole-second internet date-times only: "2025-04-18T18:13:20Z" or with an
// offset; a fraction is refused.
std::optional<Date> internetDate(const Reader& reader, const char* key) {
    const auto text = reader.optionalText(key);
    if (!text) return std::nullopt;
    const auto date = text->find('.') == std::string::npos ? Date::fromISO8601(*text) : std::nullopt;
    if (!date) throw VocabularyDecodingError("\"" + std::string(key) + "\" is not an ISO-8601 date: " + *text);
    return date;
}

const nlohmann::json& requiredArray(const Reader& reader, const char* key) {
    const auto& value = reader.required(key);
    if (!value.is_array()) throw VocabularyDecodingError(std::string("\"") + key + "\" is not an array");
    return value;
}

VocabularyBundle::ExportedCustomWord decodedWord(const nlohmann::json& value) {
    const Reader reader(value, "custom word");
    return {.word = reader.text("word"),
            .replacement = reader.optionalText("replacement"),
            .isEnabled = reader.boolean("isEnabled"),
            .createdAt = internetDate(reader, "createdAt")};
}

VocabularyBundle::ExportedTextSnippet decodedSnippet(const nlohmann::json& value) {
    const Reader reader(value, "text snippet");
    std::optional<KeyAction> action;
    if (const auto raw = reader.optionalText("action")) {
        action = fromRaw<KeyAction>(*raw);
        if (!action) throw VocabularyDecodingError("\"" + *raw + "\" is not a key action");
    }
    return {.trigger = reader.text("trigger"),
            .expansion = reader.text("expansion"),
            .isEnabled = reader.boolean("isEnabled"),
            .action = action,
            .createdAt = internetDate(reader, "createdAt")};
}

// nlohmann's messages begin with "[json.exception.parse_error.101] ".
std::string parseFailureDescription(const nlohmann::json::exception& error) {
    std::string text = error.what();
    if (text.starts_with('[')) {
        if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

std::string replacingBackslashN(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string entryDetail(std::string_view list, std::size_t index, std::string_view closing) {
    return std::string(list) + "[" + std::to_string(index) + "]." + std::string(closing);
}

}  // namespace

VocabularyBundle::VocabularyBundle(Date exportedAt_, std::optional<std::string> appVersion_,
                                   std::vector<ExportedCustomWord> customWords_,
                                   std::vector<ExportedTextSnippet> textSnippets_)
    : exportedAt(exportedAt_),
      appVersion(std::move(appVersion_)),
      customWords(std::move(customWords_)),
      textSnippets(std::move(textSnippets_)) {}

const JSONEncoder& VocabularyBundle::encoder() {
    static const JSONEncoder shared({.pretty = true,
                                     .sortedKeys = true,
                                     .escapeSlashes = false,
                                     .dateForm = JSONDateForm::iso8601});
    return shared;
}

nlohmann::json VocabularyBundle::toJSON() const {
    const auto& coder = encoder();
    nlohmann::json words = nlohmann::json::array();
    for (const auto& w : customWords) {
        nlohmann::json o = nlohmann::json::object();
        o["word"] = w.word;
        if (w.replacement) o["replacement"] = *w.replacement;
        o["isEnabled"] = w.isEnabled;
        if (w.createdAt) o["createdAt"] = coder.dateValue(*w.createdAt);
        words.push_back(std::move(o));
    }
    nlohmann::json snippets = nlohmann::json::array();
    for (const auto& s : textSnippets) {
        nlohmann::json o = nlohmann::json::object();
        o["trigger"] = s.trigger;
        o["expansion"] = s.expansion;
        o["isEnabled"] = s.isEnabled;
        if (s.action) o["action"] = std::string(rawValue(*s.action));
        if (s.createdAt) o["createdAt"] = coder.dateValue(*s.createdAt);
        snippets.push_back(std::move(o));
    }
    nlohmann::json o = nlohmann::json::object();
    o["schema"] = schema;
    o["version"] = version;
    o["exportedAt"] = coder.dateValue(exportedAt);
    if (appVersion) o["appVersion"] = *appVersion;
    o["customWords"] = std::move(words);
    o["textSnippets"] = std::move(snippets);
    return o;
}

std::string VocabularyBundle::encoded() const { return encoder().encode(toJSON()); }

VocabularyBundle VocabularyBundle::decode(std::string_view data) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(data);
    } catch (const nlohmann::json::exception& error) {
        throw VocabularyDecodingError(parseFailureDescription(error));
    }
    return fromJSON(document);
}

VocabularyBundle VocabularyBundle::fromJSON(const nlohmann::json& value) {
    const Reader reader(value, "vocabulary bundle");
    const auto schema = reader.text("schema");
    const auto version = reader.integer("version");
    const auto exportedAt = internetDate(reader, "exportedAt");
    if (!exportedAt) throw VocabularyDecodingError("\"exportedAt\" is missing");
    std::vector<ExportedCustomWord> words;
    for (const auto& item : requiredArray(reader, "customWords")) words.push_back(decodedWord(item));
    std::vector<ExportedTextSnippet> snippets;
    for (const auto& item : requiredArray(reader, "textSnippets")) snippets.push_back(decodedSnippet(item));
    VocabularyBundle bundle(*exportedAt, reader.optionalText("appVersion"), std::move(words), std::move(snippets));
    bundle.schema = schema;
    bundle.version = version;
    return bundle;
}

VocabularyBundle validatedBundle(const VocabularyBundle& bundle) {
    using platform::TrimSet;
    if (bundle.schema != VocabularyBundle::schemaIdentifier) throw VocabularyImportError::invalidSchema();
    if (bundle.version > VocabularyBundle::currentVersion) {
        throw VocabularyImportError::unsupportedVersion(bundle.version, VocabularyBundle::currentVersion);
    }
    std::vector<VocabularyBundle::ExportedCustomWord> words;
    for (std::size_t i = 0; i < bundle.customWords.size(); ++i) {
        auto word = bundle.customWords[i];
        word.word = platform::trimmed(word.word, TrimSet::whitespacesAndNewlines);
        if (word.word.empty()) {
            throw VocabularyImportError::invalidEntry(entryDetail("customWords", i, "word must not be empty."));
        }
        if (word.replacement) {
            word.replacement = platform::trimmed(*word.replacement, TrimSet::whitespacesAndNewlines);
            if (word.replacement->empty()) word.replacement.reset();
        }
        words.push_back(std::move(word));
    }
    std::vector<VocabularyBundle::ExportedTextSnippet> snippets;
    for (std::size_t i = 0; i < bundle.textSnippets.size(); ++i) {
        auto snippet = bundle.textSnippets[i];
        snippet.trigger = platform::trimmed(snippet.trigger, TrimSet::whitespacesAndNewlines);
        if (snippet.trigger.empty()) {
            throw VocabularyImportError::invalidEntry(entryDetail("textSnippets", i, "trigger must not be empty."));
        }
        snippet.expansion = replacingBackslashN(platform::trimmed(snippet.expansion, TrimSet::whitespaces));
        if (snippet.expansion.empty()) {
            throw VocabularyImportError::invalidEntry(entryDetail("textSnippets", i, "expansion must not be empty."));
        }
        snippets.push_back(std::move(snippet));
    }
    return VocabularyBundle(bundle.exportedAt, bundle.appVersion, std::move(words), std::move(snippets));
}

}  // namespace tolvane
