#include "core/ask/AskConversation.hpp"

#include "base/JSONEncoder.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace tolvane {

namespace {

using OrderedJSON = nlohmann::ordered_json;

const JSONEncoder& askDocumentEncoder() {
    static const JSONEncoder encoder(JSONEncoder::Options{.pretty = false,
                                                          .sortedKeys = false,
                                                          .escapeSlashes = true,
                                                          .dateForm = JSONDateForm::secondsSinceReferenceDate});
    return encoder;
}

OrderedJSON askDateJSON(const Date& date) { return OrderedJSON(askDocumentEncoder().dateValue(date)); }

OrderedJSON askReferenceJSON(const AskEvidenceReference& r) {
    OrderedJSON out = OrderedJSON::object();
    out["sourceID"] = r.sourceID.uuidString();
    out["sourceRevision"] = r.sourceRevision;
    out["segmentIndex"] = r.segmentIndex;
    if (r.sourceTitle) out["sourceTitle"] = *r.sourceTitle;
    if (r.recordedAt) out["recordedAt"] = askDateJSON(*r.recordedAt);
    return out;
}

OrderedJSON askActivityJSON(const AskActivity& a) {
    OrderedJSON out = OrderedJSON::object();
    out["id"] = a.id.uuidString();
    out["tool"] = std::string(rawValue(a.tool));
    out["status"] = std::string(rawValue(a.status));
    if (a.sourceTitle) out["sourceTitle"] = *a.sourceTitle;
    if (a.query) out["query"] = *a.query;
    if (a.resultCount) out["resultCount"] = *a.resultCount;
    if (a.sourceCount) out["sourceCount"] = *a.sourceCount;
    if (a.hasMore) out["hasMore"] = *a.hasMore;
    return out;
}

OrderedJSON askMessageJSON(const AskMessage& m) {
    OrderedJSON out = OrderedJSON::object();
    out["id"] = m.id.uuidString();
    out["sectionID"] = m.sectionID.uuidString();
    out["role"] = std::string(rawValue(m.role));
    out["status"] = std::string(rawValue(m.status));
    out["content"] = m.content;
    OrderedJSON citations = OrderedJSON::array();
    for (const auto& c : m.citations) citations.push_back(askReferenceJSON(c));
    out["citations"] = std::move(citations);
    OrderedJSON revisions = OrderedJSON::array();
    for (const auto& [id, revision] : m.sourceRevisions) {
        revisions.push_back(id.uuidString());
        revisions.push_back(revision);
    }
    out["sourceRevisions"] = std::move(revisions);
    if (m.failureReason) out["failureReason"] = *m.failureReason;
    if (m.provider) {
        OrderedJSON p = OrderedJSON::object();
        p["id"] = m.provider->id;
        p["name"] = m.provider->name;
        p["model"] = m.provider->model;
        p["endpoint"] = m.provider->endpoint;
        p["requiresRemoteConsent"] = m.provider->requiresRemoteConsent;
        out["provider"] = std::move(p);
    }
    if (m.activities) {
        OrderedJSON list = OrderedJSON::array();
        for (const auto& a : *m.activities) list.push_back(askActivityJSON(a));
        out["activities"] = std::move(list);
    }
    out["createdAt"] = askDateJSON(m.createdAt);
    return out;
}

OrderedJSON askConversationJSON(const AskConversation& c) {
    OrderedJSON out = OrderedJSON::object();
    out["id"] = c.id.uuidString();
    out["title"] = c.title;
    OrderedJSON sections = OrderedJSON::array();
    for (const auto& s : c.sections) {
        OrderedJSON section = OrderedJSON::object();
        section["id"] = s.id.uuidString();
        OrderedJSON ids = OrderedJSON::array();
        for (const auto& id : s.sourceIDs) ids.push_back(id.uuidString());
        section["sourceIDs"] = std::move(ids);
        section["createdAt"] = askDateJSON(s.createdAt);
        sections.push_back(std::move(section));
    }
    out["sections"] = std::move(sections);
    OrderedJSON messages = OrderedJSON::array();
    for (const auto& m : c.messages) messages.push_back(askMessageJSON(m));
    out["messages"] = std::move(messages);
    out["draft"] = c.draft;
    out["revision"] = c.revision;
    out["createdAt"] = askDateJSON(c.createdAt);
    out["updatedAt"] = askDateJSON(c.updatedAt);
    return out;
}

OrderedJSON askDescriptorJSON(const AskSourceDescriptor& d) {
    OrderedJSON out = OrderedJSON::object();
    out["id"] = d.id.uuidString();
    out["title"] = d.title;
    out["recordedAt"] = askDateJSON(d.recordedAt);
    out["sourceType"] = std::string(rawValue(d.sourceType));
    if (d.durationMs) out["durationMs"] = *d.durationMs;
    OrderedJSON labels = OrderedJSON::array();
    for (const auto& id : d.labelIDs) labels.push_back(id.uuidString());
    out["labelIDs"] = std::move(labels);
    if (d.preview) out["preview"] = *d.preview;
    out["isAvailable"] = d.isAvailable;
    return out;
}

// ---------------------------------------------------------------- reading

// Parses a document, refusing an object that repeats a key (the parser
// would silently keep the last one).
nlohmann::json parseAskDocument(std::string_view text) {
    std::vector<std::unordered_set<std::string>> openObjects;
    bool repeatedKey = false;
    nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            openObjects.emplace_back();
        } else if (event == Event::object_end) {
            if (!openObjects.empty()) openObjects.pop_back();
        } else if (event == Event::key && !openObjects.empty() && parsed.is_string()) {
            if (!openObjects.back().insert(parsed.get<std::string>()).second) repeatedKey = true;
        }
        return true;
    };
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded()) throw AskDecodingError("the document is not valid JSON");
    if (repeatedKey) throw AskDecodingError("an object repeats a key");
    return value;
}

// Reads the members of one object, naming the path in failures.
class AskObjectReader {
public:
    AskObjectReader(const nlohmann::json& value, std::string path) : value_(value), path_(std::move(path)) {
        if (!value_.is_object()) fail(path_, "is not an object");
    }

    [[noreturn]] static void fail(const std::string& path, std::string_view what) {
        throw AskDecodingError(path + " " + std::string(what));
    }

    [[nodiscard]] const nlohmann::json* optionalMember(std::string_view key) const {
        const auto it = value_.find(key);
        if (it == value_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    [[nodiscard]] const nlohmann::json& member(std::string_view key) const {
        const nlohmann::json* found = optionalMember(key);
        if (found == nullptr) fail(pathOf(key), "is missing");
        return *found;
    }
    [[nodiscard]] std::string pathOf(std::string_view key) const { return path_ + "." + std::string(key); }

    [[nodiscard]] std::string text(std::string_view key) const { return textValue(member(key), pathOf(key)); }
    [[nodiscard]] std::optional<std::string> optionalText(std::string_view key) const {
        const auto* v = optionalMember(key);
        return v ? std::optional(textValue(*v, pathOf(key))) : std::nullopt;
    }
    [[nodiscard]] std::int64_t integer(std::string_view key) const { return integerValue(member(key), pathOf(key)); }
    [[nodiscard]] std::optional<std::int64_t> optionalInteger(std::string_view key) const {
        const auto* v = optionalMember(key);
        return v ? std::optional(integerValue(*v, pathOf(key))) : std::nullopt;
    }
    [[nodiscard]] bool boolean(std::string_view key) const { return booleanValue(member(key), pathOf(key)); }
    [[nodiscard]] std::optional<bool> optionalBoolean(std::string_view key) const {
        const auto* v = optionalMember(key);
        return v ? std::optional(booleanValue(*v, pathOf(key))) : std::nullopt;
    }
    [[nodiscard]] UUID uuid(std::string_view key) const { return uuidValue(member(key), pathOf(key)); }
    [[nodiscard]] Date date(std::string_view key) const { return dateValue(member(key), pathOf(key)); }
    [[nodiscard]] std::optional<Date> optionalDate(std::string_view key) const {
        const auto* v = optionalMember(key);
        return v ? std::optional(dateValue(*v, pathOf(key))) : std::nullopt;
    }
    template <class E>
    [[nodiscard]] E enumeration(std::string_view key) const {
        const std::string raw = text(key);
        const auto value = fromRaw<E>(raw);
        if (!value) fail(pathOf(key), "holds the unknown value \"" + raw + "\"");
        return *value;
    }
    [[nodiscard]] const nlohmann::json& array(std::string_view key) const { return arrayValue(member(key), pathOf(key)); }
    [[nodiscard]] const nlohmann::json* optionalArray(std::string_view key) const {
        const auto* v = optionalMember(key);
        return v ? &arrayValue(*v, pathOf(key)) : nullptr;
    }

    static std::string textValue(const nlohmann::json& v, const std::string& path) {
        if (!v.is_string()) fail(path, "is not a text");
        return v.get<std::string>();
    }
    static bool booleanValue(const nlohmann::json& v, const std::string& path) {
        if (!v.is_boolean()) fail(path, "is not a Boolean");
        return v.get<bool>();
    }
    // A JSON number without fraction inside the signed 64-bit range.
    static std::int64_t integerValue(const nlohmann::json& v, const std::string& path) {
        if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                fail(path, "is outside the integer range");
            }
            return static_cast<std::int64_t>(u);
        }
        if (v.is_number_float()) {
            const double d = v.get<double>();
            // 2^63 is exactly representable; the range is [-2^63, 2^63).
            constexpr double bound = 9223372036854775808.0;
            if (!std::isfinite(d) || d != std::trunc(d)) fail(path, "is not a whole number");
            if (d < -bound || d >= bound) fail(path, "is outside the integer range");
            return static_cast<std::int64_t>(d);
        }
        fail(path, "is not a number");
    }
    static UUID uuidValue(const nlohmann::json& v, const std::string& path) {
        const auto id = UUID::fromString(textValue(v, path));
        if (!id) fail(path, "is not a UUID");
        return *id;
    }
    // Seconds since 2001-01-01 UTC, rounded to the millisecond. Refused when
    // the instant would not fit the date's millisecond count.
    static Date dateValue(const nlohmann::json& v, const std::string& path) {
        if (!v.is_number()) fail(path, "is not a number");
        const double seconds = v.get<double>();
        constexpr double boundSeconds = 9.0e15;
        if (!std::isfinite(seconds) || seconds > boundSeconds || seconds < -boundSeconds) {
            fail(path, "is not a representable time");
        }
        return Date::fromSecondsSinceReferenceDate(seconds);
    }
    static const nlohmann::json& arrayValue(const nlohmann::json& v, const std::string& path) {
        if (!v.is_array()) fail(path, "is not a list");
        return v;
    }

private:
    const nlohmann::json& value_;
    std::string path_;
};

std::string askElementPath(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

AskEvidenceReference askReferenceFrom(const nlohmann::json& value, const std::string& path) {
    const AskObjectReader r(value, path);
    return {r.uuid("sourceID"), r.text("sourceRevision"), r.integer("segmentIndex"), r.optionalText("sourceTitle"),
            r.optionalDate("recordedAt")};
}

AskActivity askActivityFrom(const nlohmann::json& value, const std::string& path) {
    const AskObjectReader r(value, path);
    return {r.uuid("id"),
            r.enumeration<AskActivity::Tool>("tool"),
            r.enumeration<AskActivity::Status>("status"),
            r.optionalText("sourceTitle"),
            r.optionalText("query"),
            r.optionalInteger("resultCount"),
            r.optionalInteger("sourceCount"),
            r.optionalBoolean("hasMore")};
}

AskMessage askMessageFrom(const nlohmann::json& value, const std::string& path) {
    const AskObjectReader r(value, path);
    AskMessage m;
    m.id = r.uuid("id");
    m.sectionID = r.uuid("sectionID");
    m.role = r.enumeration<AskMessage::Role>("role");
    m.status = r.enumeration<AskMessage::Status>("status");
    m.content = r.text("content");
    const auto& citations = r.array("citations");
    for (std::size_t i = 0; i < citations.size(); ++i) {
        m.citations.push_back(askReferenceFrom(citations[i], askElementPath(r.pathOf("citations"), i)));
    }
    const auto& revisions = r.array("sourceRevisions");
    const std::string revisionsPath = r.pathOf("sourceRevisions");
    if (revisions.size() % 2 != 0) AskObjectReader::fail(revisionsPath, "does not alternate keys and values");
    for (std::size_t i = 0; i < revisions.size(); i += 2) {
        const UUID key = AskObjectReader::uuidValue(revisions[i], askElementPath(revisionsPath, i));
        std::string text = AskObjectReader::textValue(revisions[i + 1], askElementPath(revisionsPath, i + 1));
        if (!m.sourceRevisions.emplace(key, std::move(text)).second) {
            AskObjectReader::fail(revisionsPath, "repeats a key");
        }
    }
    m.failureReason = r.optionalText("failureReason");
    if (const auto* provider = r.optionalMember("provider")) {
        const AskObjectReader p(*provider, r.pathOf("provider"));
        m.provider = AskProviderDisclosure{p.text("id"), p.text("name"), p.text("model"), p.text("endpoint"),
                                           p.boolean("requiresRemoteConsent")};
    }
    if (const auto* activities = r.optionalArray("activities")) {
        m.activities.emplace();
        for (std::size_t i = 0; i < activities->size(); ++i) {
            m.activities->push_back(askActivityFrom((*activities)[i], askElementPath(r.pathOf("activities"), i)));
        }
    }
    m.createdAt = r.date("createdAt");
    return m;
}

AskConversation askConversationFrom(const nlohmann::json& value) {
    const AskObjectReader r(value, "conversation");
    AskConversation c;
    c.id = r.uuid("id");
    c.title = r.text("title");
    const auto& sections = r.array("sections");
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::string path = askElementPath(r.pathOf("sections"), i);
        const AskObjectReader s(sections[i], path);
        AskContextSection section{s.uuid("id"), {}, s.date("createdAt")};
        const auto& ids = s.array("sourceIDs");
        for (std::size_t j = 0; j < ids.size(); ++j) {
            section.sourceIDs.push_back(AskObjectReader::uuidValue(ids[j], askElementPath(s.pathOf("sourceIDs"), j)));
        }
        c.sections.push_back(std::move(section));
    }
    const auto& messages = r.array("messages");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        c.messages.push_back(askMessageFrom(messages[i], askElementPath(r.pathOf("messages"), i)));
    }
    c.draft = r.text("draft");
    c.revision = r.integer("revision");
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.date("updatedAt");
    return c;
}

AskSourceDescriptor askDescriptorFrom(const nlohmann::json& value, const std::string& path) {
    const AskObjectReader r(value, path);
    AskSourceDescriptor d;
    d.id = r.uuid("id");
    d.title = r.text("title");
    d.recordedAt = r.date("recordedAt");
    d.sourceType = r.enumeration<TranscriptionSourceType>("sourceType");
    d.durationMs = r.optionalInteger("durationMs");
    const auto& labels = r.array("labelIDs");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        d.labelIDs.push_back(AskObjectReader::uuidValue(labels[i], askElementPath(r.pathOf("labelIDs"), i)));
    }
    d.preview = r.optionalText("preview");
    d.isAvailable = r.boolean("isAvailable");
    return d;
}

}  // namespace

std::string encodeAskConversation(const AskConversation& conversation) {
    return askDocumentEncoder().encode(askConversationJSON(conversation));
}

AskConversation decodeAskConversation(std::string_view document) {
    return askConversationFrom(parseAskDocument(document));
}

std::string encodeAskPassage(const AskPassage& passage) {
    OrderedJSON out = OrderedJSON::object();
    out["reference"] = askReferenceJSON(passage.reference);
    out["text"] = passage.text;
    if (passage.speaker) out["speaker"] = *passage.speaker;
    if (passage.startMs) out["startMs"] = *passage.startMs;
    if (passage.endMs) out["endMs"] = *passage.endMs;
    return askDocumentEncoder().encode(out);
}

AskPassage decodeAskPassage(std::string_view document) {
    const nlohmann::json value = parseAskDocument(document);
    const AskObjectReader r(value, "passage");
    return {askReferenceFrom(r.member("reference"), r.pathOf("reference")), r.text("text"), r.optionalText("speaker"),
            r.optionalInteger("startMs"), r.optionalInteger("endMs")};
}

std::string encodeAskSourceSnapshot(const AskSourceSnapshot& snapshot) {
    OrderedJSON out = OrderedJSON::object();
    out["descriptor"] = askDescriptorJSON(snapshot.descriptor);
    out["revision"] = snapshot.revision;
    out["passageCount"] = snapshot.passageCount;
    out["status"] = std::string(rawValue(snapshot.status));
    return askDocumentEncoder().encode(out);
}

AskSourceSnapshot decodeAskSourceSnapshot(std::string_view document) {
    const nlohmann::json value = parseAskDocument(document);
    const AskObjectReader r(value, "snapshot");
    return {askDescriptorFrom(r.member("descriptor"), r.pathOf("descriptor")), r.text("revision"),
            r.integer("passageCount"), r.enumeration<AskEvidenceStatus>("status")};
}

std::string encodeAskSummary(const AskSummary& summary) {
    OrderedJSON out = OrderedJSON::object();
    out["id"] = summary.id.uuidString();
    out["sourceID"] = summary.sourceID.uuidString();
    out["title"] = summary.title;
    out["content"] = summary.content;
    out["createdAt"] = askDateJSON(summary.createdAt);
    out["isUserEdited"] = summary.isUserEdited;
    return askDocumentEncoder().encode(out);
}

AskSummary decodeAskSummary(std::string_view document) {
    const nlohmann::json value = parseAskDocument(document);
    const AskObjectReader r(value, "summary");
    return {r.uuid("id"), r.uuid("sourceID"), r.text("title"), r.text("content"), r.date("createdAt"),
            r.boolean("isUserEdited")};
}

}  // namespace tolvane

std::size_t std::hash<tolvane::AskEvidenceReference>::operator()(
    const tolvane::AskEvidenceReference& reference) const noexcept {
    std::size_t seed = std::hash<tolvane::UUID>{}(reference.sourceID);
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(reference.sourceRevision));
    mix(std::hash<std::int64_t>{}(reference.segmentIndex));
    mix(std::hash<std::string>{}(reference.sourceTitle.value_or("")));
    mix(reference.sourceTitle.has_value() ? 1 : 0);
    mix(std::hash<std::int64_t>{}(reference.recordedAt ? reference.recordedAt->millisecondsSince1970() : 0));
    mix(reference.recordedAt.has_value() ? 1 : 0);
    return seed;
}
