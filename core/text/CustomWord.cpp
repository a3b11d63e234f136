#include "core/text/CustomWord.hpp"

#include "base/JSONFieldReader.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

CustomWord::Source decodedSource(const std::string& raw) {
    const auto source = fromRaw<CustomWord::Source>(raw);
    if (!source) throw VocabularyDecodingError("\"" + raw + "\" is not a custom word source");
    return *source;
}

}  // namespace

bool CustomWord::isVocabularyAnchor() const { return !replacement || platform::isBlank(*replacement); }

CustomWord CustomWord::fromRow(const Row& row) {
    CustomWord w;
    w.id = row.uuid("id");
    w.word = row.text("word");
    w.replacement = row.optionalText("replacement");
    w.source = decodedSource(row.text("source"));
    w.isEnabled = row.boolean("isEnabled");
    w.createdAt = row.date("createdAt");
    w.updatedAt = row.date("updatedAt");
    return w;
}

nlohmann::json CustomWord::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id.uuidString();
    o["word"] = word;
    if (replacement) o["replacement"] = *replacement;
    o["source"] = std::string(rawValue(source));
    o["isEnabled"] = isEnabled;
    o["createdAt"] = encoder.dateValue(createdAt);
    o["updatedAt"] = encoder.dateValue(updatedAt);
    return o;
}

CustomWord CustomWord::fromJSON(const nlohmann::json& value, JSONDateForm dateForm) {
    const detail::JSONFieldReader<VocabularyDecodingError> reader(value, "custom word");
    CustomWord w;
    w.id = reader.uuid("id");
    w.word = reader.text("word");
    w.replacement = reader.optionalText("replacement");
    w.source = decodedSource(reader.text("source"));
    w.isEnabled = reader.boolean("isEnabled");
    w.createdAt = reader.date("createdAt", dateForm);
    w.updatedAt = reader.date("updatedAt", dateForm);
    return w;
}

}  // namespace tolvane
