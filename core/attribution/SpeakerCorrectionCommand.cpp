#include "core/attribution/SpeakerCorrectionCommand.hpp"

#include "base/JSONEncoder.hpp"
#include "base/JSONFieldReader.hpp"

#include <nlohmann/json.hpp>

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

// Coding paths: the keys from the payload's root to the value being read,
// joined by "."; array elements are "Index <n>".
std::string codingPathKey(std::string_view path, std::string_view key) {
    if (path.empty()) return std::string(key);
    return std::string(path) + "." + std::string(key);
}

std::string codingPathIndex(std::string_view path, std::size_t index) {
    return codingPathKey(path, "Index " + std::to_string(index));
}

[[noreturn]] void failDecoding(DecodingKind kind, std::string_view path, std::string message) {
    throw SpeakerCorrectionDecodingError(kind, std::string(path), std::move(message));
}

// The stored payload's failures, in the wording of its decoding errors; the
// reader's context is the coding path of the object it reads.
struct SpeakerCorrectionFieldFailures {
    static constexpr bool integralNumbersAreIntegers = false;

    [[noreturn]] static void fail(const detail::JSONFieldFailure& failure) {
        using Problem = detail::JSONFieldFailure::Problem;
        using Kind = detail::JSONFieldKind;
        const std::string path =
            failure.key.empty() ? std::string(failure.context) : codingPathKey(failure.context, failure.key);
        const std::string found = failure.found != nullptr ? failure.found->type_name() : "";
        switch (failure.problem) {
            case Problem::notAnObject:
                failDecoding(DecodingKind::typeMismatch, path, "Expected to decode an object but found " + found + ".");
            case Problem::missing:
                failDecoding(DecodingKind::keyNotFound, path,
                             "No value associated with key \"" + std::string(failure.key) + "\".");
            case Problem::outOfRange:
                failDecoding(DecodingKind::dataCorrupted, path,
                             "Number " + std::to_string(failure.found->get<std::uint64_t>()) +
                                 " does not fit in a 64-bit integer.");
            case Problem::malformed:
                failDecoding(DecodingKind::dataCorrupted, path, "Attempted to decode UUID from invalid UUID string.");
            case Problem::wrongType: break;
        }
        const char* expected = "a string";
        if (failure.expected == Kind::integer) expected = "an integer";
        if (failure.expected == Kind::array) expected = "an array";
        failDecoding(DecodingKind::typeMismatch, path,
                     std::string("Expected ") + expected + " but found " + found + ".");
    }
};

using PayloadReader = detail::JSONFieldReader<SpeakerCorrectionDecodingError, SpeakerCorrectionFieldFailures>;

TranscriptSegmentWordRange readRange(const json& value, const std::string& path) {
    const PayloadReader reader(value, path);
    return {reader.integer("startIndex"), reader.integer("endIndexExclusive")};
}

SpeakerCorrectionTarget readTarget(const json& value, const std::string& path) {
    const PayloadReader reader(value, path);
    SpeakerCorrectionTarget target;
    const std::string anchorsPath = codingPathKey(path, "anchorTranscriptSegmentIDs");
    const json& anchors = reader.array("anchorTranscriptSegmentIDs");
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        target.anchorTranscriptSegmentIDs.push_back(
            PayloadReader::asUUID(anchors[i], {}, codingPathIndex(anchorsPath, i)));
    }
    target.wordRange = readRange(reader.required("wordRange"), codingPathKey(path, "wordRange"));
    return target;
}

std::vector<SpeakerCorrectionTarget> readTargets(const PayloadReader& reader, std::string_view key,
                                                 const std::string& path) {
    const json& list = reader.array(key);
    const std::string listPath = codingPathKey(path, key);
    std::vector<SpeakerCorrectionTarget> targets;
    targets.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) targets.push_back(readTarget(list[i], codingPathIndex(listPath, i)));
    return targets;
}

SpeakerAssignment readAssignment(const json& value, const std::string& path) {
    const PayloadReader reader(value, path);
    const std::string kind = reader.text("kind");
    if (kind == "unassigned") return SpeakerAssignment::unassigned();
    if (kind == "speaker") return SpeakerAssignment::speaker(reader.text("speakerId"));
    failDecoding(DecodingKind::dataCorrupted, codingPathKey(path, "kind"),
                 "Cannot initialize SpeakerAssignment from invalid kind \"" + kind + "\".");
}

std::optional<SpeakerAssignment> readOptionalAssignment(const PayloadReader& reader, std::string_view key,
                                                        const std::string& path) {
    const json* value = reader.present(key);
    if (!value) return std::nullopt;
    return readAssignment(*value, codingPathKey(path, key));
}

TranscriptTextChange readChange(const json& value, const std::string& path) {
    const PayloadReader reader(value, path);
    const json* replace = reader.present("replace");
    const json* omit = reader.present("omit");
    if ((replace == nullptr) == (omit == nullptr)) {
        failDecoding(DecodingKind::typeMismatch, path, "Invalid number of keys found, expected one.");
    }
    if (replace) {
        const std::string inner = codingPathKey(path, "replace");
        const PayloadReader values(*replace, inner);
        return TranscriptTextChange::replace(readTarget(values.required("target"), codingPathKey(inner, "target")),
                                             values.text("text"));
    }
    const std::string inner = codingPathKey(path, "omit");
    const PayloadReader values(*omit, inner);
    return TranscriptTextChange::omit(readTarget(values.required("target"), codingPathKey(inner, "target")));
}

SpeakerCorrectionCommand readKind(Operation operation, const PayloadReader& obj) {
    const std::string root;
    using C = SpeakerCorrectionCommand;
    switch (operation) {
    case Operation::rename: return C::rename(obj.text("speakerID"), obj.text("label"));
    case Operation::add: {
        const std::string path = codingPathKey(root, "speaker");
        const PayloadReader speaker(obj.required("speaker"), path);
        ManualSpeaker manual{speaker.text("id"), speaker.text("label")};
        return C::add(std::move(manual), readTargets(obj, "assigning", root));
    }
    case Operation::assign: {
        auto targets = readTargets(obj, "targets", root);
        return C::assign(std::move(targets),
                         readAssignment(obj.required("assignment"), codingPathKey(root, "assignment")));
    }
    case Operation::split:
        return C::split(readTarget(obj.required("target"), codingPathKey(root, "target")), obj.integer("atWordIndex"));
    case Operation::unsplit: {
        const std::string path = codingPathKey(root, "boundary");
        const PayloadReader boundary(obj.required("boundary"), path);
        SpeakerSplitBoundary value{readTarget(boundary.required("target"), codingPathKey(path, "target")),
                                   boundary.integer("wordIndex")};
        return C::removeSplit(std::move(value), readOptionalAssignment(obj, "joinedAssignment", root));
    }
    case Operation::merge: return C::merge(obj.text("sourceSpeakerID"), obj.text("targetSpeakerID"));
    case Operation::remove:
        return C::remove(obj.text("speakerID"), readOptionalAssignment(obj, "reassignTo", root));
    case Operation::editText:
        return C::editText(readTarget(obj.required("target"), codingPathKey(root, "target")), obj.text("text"));
    case Operation::mergeSegments: return C::mergeSegments(readTargets(obj, "targets", root));
    case Operation::reviseText: {
        const json& list = obj.array("changes");
        const std::string path = codingPathKey(root, "changes");
        std::vector<TranscriptTextChange> changes;
        changes.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) changes.push_back(readChange(list[i], codingPathIndex(path, i)));
        return C::reviseText(std::move(changes));
    }
    case Operation::reset: return C::reset();
    }
    failDecoding(DecodingKind::dataCorrupted, codingPathKey(root, "kind"), "Unknown speaker correction kind.");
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
    const std::string root;
    const json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) failDecoding(DecodingKind::dataCorrupted, root, "The given data was not valid JSON.");
    const PayloadReader obj(parsed, root);

    const std::int64_t version = obj.integer("version");
    if (version < 1 || version > readingTranscriptVersion) {
        failDecoding(DecodingKind::dataCorrupted, codingPathKey(root, "version"),
                     "Unsupported speaker correction payload version " + std::to_string(version));
    }
    const std::string kind = obj.text("kind");
    const auto operation = fromRaw<Operation>(kind);
    if (!operation) {
        failDecoding(DecodingKind::dataCorrupted, codingPathKey(root, "kind"),
                     "Cannot initialize SpeakerCorrectionOperation from invalid String value " + kind);
    }
    const bool timedText = *operation == Operation::editText || *operation == Operation::mergeSegments ||
                           *operation == Operation::reviseText;
    if (version == 1 && timedText) {
        failDecoding(DecodingKind::dataCorrupted, codingPathKey(root, "kind"),
                     "Timed-text corrections require payload version 2");
    }
    if (version < readingTranscriptVersion && *operation == Operation::reviseText) {
        failDecoding(DecodingKind::dataCorrupted, codingPathKey(root, "kind"),
                     "Reading-transcript corrections require payload version 3");
    }
    return readKind(*operation, obj);
}

}  // namespace tolvane
