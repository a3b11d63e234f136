#include "core/attribution/SpeakerCorrectionCommand.hpp"

#include "base/JSONEncoder.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

namespace tolvane {

namespace {

using json = nlohmann::json;
using DecodingKind = SpeakerCorrectionDecodingError::Kind;
using Operation = SpeakerCorrectionOperation;

constexpr std::int64_t writtenVersion = 2;
constexpr std::int64_t readingTranscriptVersion = 3;

// ------------------------------------------------------------------ writing

json writeRange(const TranscriptSegmentWordRange& range) {
    return json{{"startIndex", range.startIndex}, {"endIndexExclusive", range.endIndexExclusive}};
}

json writeTarget(const SpeakerCorrectionTarget& target) {
    json anchors = json::array();
    for (const UUID& id : target.anchorTranscriptSegmentIDs) anchors.push_back(id.uuidString());
    return json{{"anchorTranscriptSegmentIDs", std::move(anchors)}, {"wordRange", writeRange(target.wordRange)}};
}

json writeTargets(const std::vector<SpeakerCorrectionTarget>& targets) {
    json list = json::array();
    for (const auto& target : targets) list.push_back(writeTarget(target));
    return list;
}

json writeAssignment(const SpeakerAssignment& assignment) {
    if (!assignment.speakerId) return json{{"kind", "unassigned"}};
    return json{{"kind", "speaker"}, {"speakerId", *assignment.speakerId}};
}

json writeChange(const TranscriptTextChange& change) {
    if (change.kind == TranscriptTextChange::Kind::omit) {
        return json{{"omit", json{{"target", writeTarget(change.target)}}}};
    }
    return json{{"replace", json{{"target", writeTarget(change.target)}, {"text", change.text}}}};
}

struct PayloadWriter {
    json& object;

    void operator()(const SpeakerCorrectionCommand::Rename& c) const {
        object["speakerID"] = c.speakerID;
        object["label"] = c.label;
    }
    void operator()(const SpeakerCorrectionCommand::Add& c) const {
        object["speaker"] = json{{"id", c.speaker.id}, {"label", c.speaker.label}};
        object["assigning"] = writeTargets(c.assigning);
    }
    void operator()(const SpeakerCorrectionCommand::Assign& c) const {
        object["targets"] = writeTargets(c.targets);
        object["assignment"] = writeAssignment(c.to);
    }
    void operator()(const SpeakerCorrectionCommand::Split& c) const {
        object["target"] = writeTarget(c.target);
        object["atWordIndex"] = c.atWordIndex;
    }
    void operator()(const SpeakerCorrectionCommand::RemoveSplit& c) const {
        object["boundary"] = json{{"target", writeTarget(c.boundary.target)}, {"wordIndex", c.boundary.wordIndex}};
        if (c.joinedAssignment) object["joinedAssignment"] = writeAssignment(*c.joinedAssignment);
    }
    void operator()(const SpeakerCorrectionCommand::Merge& c) const {
        object["sourceSpeakerID"] = c.sourceSpeakerID;
        object["targetSpeakerID"] = c.targetSpeakerID;
    }
    void operator()(const SpeakerCorrectionCommand::Remove& c) const {
        object["speakerID"] = c.speakerID;
        if (c.reassignTo) object["reassignTo"] = writeAssignment(*c.reassignTo);
    }
    void operator()(const SpeakerCorrectionCommand::EditText& c) const {
        object["target"] = writeTarget(c.target);
        object["text"] = c.text;
    }
    void operator()(const SpeakerCorrectionCommand::MergeSegments& c) const {
        object["targets"] = writeTargets(c.targets);
    }
    void operator()(const SpeakerCorrectionCommand::ReviseText& c) const {
        json changes = json::array();
        for (const auto& change : c.changes) changes.push_back(writeChange(change));
        object["changes"] = std::move(changes);
    }
    void operator()(const SpeakerCorrectionCommand::Reset&) const {}
};

// ------------------------------------------------------------------ reading

// The keys from the payload's root to the value being read.
class CodingPath {
public:
    [[nodiscard]] CodingPath key(std::string_view name) const {
        CodingPath next = *this;
        next.keys_.emplace_back(name);
        return next;
    }
    [[nodiscard]] CodingPath index(std::size_t i) const { return key("Index " + std::to_string(i)); }
    [[nodiscard]] std::string text() const {
        std::string out;
        for (const auto& k : keys_) {
            if (!out.empty()) out += '.';
            out += k;
        }
        return out;
    }

private:
    std::vector<std::string> keys_;
};

[[noreturn]] void fail(DecodingKind kind, const CodingPath& path, std::string message) {
    throw SpeakerCorrectionDecodingError(kind, path.text(), std::move(message));
}

const json& object(const json& value, const CodingPath& path) {
    if (!value.is_object()) {
        fail(DecodingKind::typeMismatch, path,
             std::string("Expected to decode an object but found ") + value.type_name() + ".");
    }
    return value;
}

// A member that is neither missing nor null.
const json* present(const json& obj, std::string_view key) {
    const auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

const json& required(const json& obj, std::string_view key, const CodingPath& path) {
    const json* value = present(obj, key);
    if (!value) fail(DecodingKind::keyNotFound, path.key(key), "No value associated with key \"" + std::string(key) + "\".");
    return *value;
}

std::string text(const json& obj, std::string_view key, const CodingPath& path) {
    const json& value = required(obj, key, path);
    if (!value.is_string()) {
        fail(DecodingKind::typeMismatch, path.key(key), std::string("Expected a string but found ") + value.type_name() + ".");
    }
    return value.get<std::string>();
}

// JSON integers only (no fraction or exponent), within 64 bits.
std::int64_t integer(const json& obj, std::string_view key, const CodingPath& path) {
    const json& value = required(obj, key, path);
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail(DecodingKind::dataCorrupted, path.key(key), "Number " + std::to_string(u) + " does not fit in a 64-bit integer.");
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    fail(DecodingKind::typeMismatch, path.key(key), std::string("Expected an integer but found ") + value.type_name() + ".");
}

const json& array(const json& obj, std::string_view key, const CodingPath& path) {
    const json& value = required(obj, key, path);
    if (!value.is_array()) {
        fail(DecodingKind::typeMismatch, path.key(key), std::string("Expected an array but found ") + value.type_name() + ".");
    }
    return value;
}

UUID readUUID(const json& value, const CodingPath& path) {
    if (!value.is_string()) {
        fail(DecodingKind::typeMismatch, path, std::string("Expected a string but found ") + value.type_name() + ".");
    }
    const auto& raw = value.get_ref<const std::string&>();
    const auto id = UUID::fromString(raw);
    if (!id) fail(DecodingKind::dataCorrupted, path, "Attempted to decode UUID from invalid UUID string.");
    return *id;
}

TranscriptSegmentWordRange readRange(const json& value, const CodingPath& path) {
    const json& obj = object(value, path);
    return {integer(obj, "startIndex", path), integer(obj, "endIndexExclusive", path)};
}

SpeakerCorrectionTarget readTarget(const json& value, const CodingPath& path) {
    const json& obj = object(value, path);
    SpeakerCorrectionTarget target;
    const CodingPath anchorsPath = path.key("anchorTranscriptSegmentIDs");
    const json& anchors = array(obj, "anchorTranscriptSegmentIDs", path);
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        target.anchorTranscriptSegmentIDs.push_back(readUUID(anchors[i], anchorsPath.index(i)));
    }
    target.wordRange = readRange(required(obj, "wordRange", path), path.key("wordRange"));
    return target;
}

std::vector<SpeakerCorrectionTarget> readTargets(const json& obj, std::string_view key, const CodingPath& path) {
    const json& list = array(obj, key, path);
    const CodingPath listPath = path.key(key);
    std::vector<SpeakerCorrectionTarget> targets;
    targets.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) targets.push_back(readTarget(list[i], listPath.index(i)));
    return targets;
}

SpeakerAssignment readAssignment(const json& value, const CodingPath& path) {
    const json& obj = object(value, path);
    const std::string kind = text(obj, "kind", path);
    if (kind == "unassigned") return SpeakerAssignment::unassigned();
    if (kind == "speaker") return SpeakerAssignment::speaker(text(obj, "speakerId", path));
    fail(DecodingKind::dataCorrupted, path.key("kind"), "Cannot initialize SpeakerAssignment from invalid kind \"" + kind + "\".");
}

std::optional<SpeakerAssignment> readOptionalAssignment(const json& obj, std::string_view key, const CodingPath& path) {
    const json* value = present(obj, key);
    if (!value) return std::nullopt;
    return readAssignment(*value, path.key(key));
}

TranscriptTextChange readChange(const json& value, const CodingPath& path) {
    const json& obj = object(value, path);
    const json* replace = present(obj, "replace");
    const json* omit = present(obj, "omit");
    if ((replace == nullptr) == (omit == nullptr)) {
        fail(DecodingKind::typeMismatch, path, "Invalid number of keys found, expected one.");
    }
    if (replace) {
        const CodingPath inner = path.key("replace");
        const json& values = object(*replace, inner);
        return TranscriptTextChange::replace(readTarget(required(values, "target", inner), inner.key("target")),
                                             text(values, "text", inner));
    }
    const CodingPath inner = path.key("omit");
    const json& values = object(*omit, inner);
    return TranscriptTextChange::omit(readTarget(required(values, "target", inner), inner.key("target")));
}

SpeakerCorrectionCommand readKind(Operation operation, const json& obj) {
    const CodingPath root;
    using C = SpeakerCorrectionCommand;
    switch (operation) {
    case Operation::rename: return C::rename(text(obj, "speakerID", root), text(obj, "label", root));
    case Operation::add: {
        const CodingPath path = root.key("speaker");
        const json& speaker = object(required(obj, "speaker", root), path);
        ManualSpeaker manual{text(speaker, "id", path), text(speaker, "label", path)};
        return C::add(std::move(manual), readTargets(obj, "assigning", root));
    }
    case Operation::assign: {
        auto targets = readTargets(obj, "targets", root);
        return C::assign(std::move(targets), readAssignment(required(obj, "assignment", root), root.key("assignment")));
    }
    case Operation::split:
        return C::split(readTarget(required(obj, "target", root), root.key("target")), integer(obj, "atWordIndex", root));
    case Operation::unsplit: {
        const CodingPath path = root.key("boundary");
        const json& boundary = object(required(obj, "boundary", root), path);
        SpeakerSplitBoundary value{readTarget(required(boundary, "target", path), path.key("target")),
                                   integer(boundary, "wordIndex", path)};
        return C::removeSplit(std::move(value), readOptionalAssignment(obj, "joinedAssignment", root));
    }
    case Operation::merge: return C::merge(text(obj, "sourceSpeakerID", root), text(obj, "targetSpeakerID", root));
    case Operation::remove:
        return C::remove(text(obj, "speakerID", root), readOptionalAssignment(obj, "reassignTo", root));
    case Operation::editText:
        return C::editText(readTarget(required(obj, "target", root), root.key("target")), text(obj, "text", root));
    case Operation::mergeSegments: return C::mergeSegments(readTargets(obj, "targets", root));
    case Operation::reviseText: {
        const json& list = array(obj, "changes", root);
        const CodingPath path = root.key("changes");
        std::vector<TranscriptTextChange> changes;
        changes.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) changes.push_back(readChange(list[i], path.index(i)));
        return C::reviseText(std::move(changes));
    }
    case Operation::reset: return C::reset();
    }
    fail(DecodingKind::dataCorrupted, root.key("kind"), "Unknown speaker correction kind.");
}

}  // namespace

bool SpeakerCorrectionCommand::isTimedTextCorrection() const {
    const Operation op = operation();
    return op == Operation::editText || op == Operation::mergeSegments || op == Operation::reviseText;
}

std::string SpeakerCorrectionCommand::payloadJSON() const {
    json object = json::object();
    std::visit(PayloadWriter{object}, value_);
    object["kind"] = std::string(rawValue(operation()));
    object["version"] = operation() == Operation::reviseText ? readingTranscriptVersion : writtenVersion;
    static const JSONEncoder encoder({.pretty = false, .sortedKeys = true, .escapeSlashes = true});
    return encoder.encode(object);
}

SpeakerCorrectionCommand SpeakerCorrectionCommand::fromPayloadJSON(std::string_view text) {
    const CodingPath root;
    const json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) fail(DecodingKind::dataCorrupted, root, "The given data was not valid JSON.");
    const json& obj = object(parsed, root);

    const std::int64_t version = integer(obj, "version", root);
    if (version < 1 || version > readingTranscriptVersion) {
        fail(DecodingKind::dataCorrupted, root.key("version"),
             "Unsupported speaker correction payload version " + std::to_string(version));
    }
    const std::string kind = tolvane::text(obj, "kind", root);
    const auto operation = fromRaw<Operation>(kind);
    if (!operation) {
        fail(DecodingKind::dataCorrupted, root.key("kind"),
             "Cannot initialize SpeakerCorrectionOperation from invalid String value " + kind);
    }
    const bool timedText = *operation == Operation::editText || *operation == Operation::mergeSegments ||
                           *operation == Operation::reviseText;
    if (version == 1 && timedText) {
        fail(DecodingKind::dataCorrupted, root.key("kind"), "Timed-text corrections require payload version 2");
    }
    if (version < readingTranscriptVersion && *operation == Operation::reviseText) {
        fail(DecodingKind::dataCorrupted, root.key("kind"), "Reading-transcript corrections require payload version 3");
    }
    return readKind(*operation, obj);
}

}  // namespace tolvane
