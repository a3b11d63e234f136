#pragma once
// One user edit of the speakers or the text of a saved transcript, and its
// stored JSON form.
//
// Commands are plain values: nothing is checked or normalised when they are
// built, and empty texts, unknown speakers or out-of-range word ranges all
// survive a write and a read. The replay checks content when it applies a
// command.
//
// The JSON form is read by every later build and by the desktop application,
// so it binds: one object with "version", "kind" and the keys of the kind,
// written compact with sorted keys and "/" escaped; UUIDs upper-case; version
// 3 for `reviseText` and 2 for every other kind; an absent optional
// assignment leaves its key out. A reader accepts versions 1 to 3, where
// version 1 lacks the timed-text kinds and version 2 lacks `reviseText`.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "core/transcription/EffectiveSpeakerAttribution.hpp"
#include "core/transcription/TranscriptValueTypes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane {

// The stored name of a command's kind, in the order of the command's cases.
enum class SpeakerCorrectionOperation {
    rename,
    add,
    assign,
    split,
    unsplit,
    merge,
    remove,
    editText,
    mergeSegments,
    reviseText,
    reset,
};
constexpr auto enumTable(SpeakerCorrectionOperation) {
    using enum SpeakerCorrectionOperation;
    return enumRawValues<SpeakerCorrectionOperation>({
        {rename, "rename"},
        {add, "add"},
        {assign, "assign"},
        {split, "split"},
        {unsplit, "unsplit"},
        {merge, "merge"},
        {remove, "remove"},
        {editText, "editText"},
        {mergeSegments, "mergeSegments"},
        {reviseText, "reviseText"},
        {reset, "reset"},
    });
}

// A speaker the user added: `id` is "user:" and a UUID text.
struct ManualSpeaker {
    std::string id;
    std::string label;
    bool operator==(const ManualSpeaker&) const = default;
};

// The words a command acts on, bound to the ids of the stored transcript
// lines that overlap them (in the transcription's order).
struct SpeakerCorrectionTarget {
    std::vector<UUID> anchorTranscriptSegmentIDs;
    TranscriptSegmentWordRange wordRange;
    bool operator==(const SpeakerCorrectionTarget&) const = default;
};

// A cut made earlier: `target` spans both lines that meet at it, `wordIndex`
// is the first word of the later line.
struct SpeakerSplitBoundary {
    SpeakerCorrectionTarget target;
    std::int64_t wordIndex = 0;
    bool operator==(const SpeakerSplitBoundary&) const = default;
};

// One line of a `reviseText`: its words read `text` from now on (`replace`),
// or are left out of the text (`omit`, whose `text` is always empty).
struct TranscriptTextChange {
    enum class Kind { replace, omit };

    Kind kind = Kind::replace;
    SpeakerCorrectionTarget target;
    std::string text;

    [[nodiscard]] static TranscriptTextChange replace(SpeakerCorrectionTarget target, std::string text) {
        return {Kind::replace, std::move(target), std::move(text)};
    }
    [[nodiscard]] static TranscriptTextChange omit(SpeakerCorrectionTarget target) {
        return {Kind::omit, std::move(target), {}};
    }
    bool operator==(const TranscriptTextChange&) const = default;
};

class SpeakerCorrectionCommand {
public:
    struct Rename {
        std::string speakerID;
        std::string label;
        bool operator==(const Rename&) const = default;
    };
    struct Add {
        ManualSpeaker speaker;
        std::vector<SpeakerCorrectionTarget> assigning;
        bool operator==(const Add&) const = default;
    };
    struct Assign {
        std::vector<SpeakerCorrectionTarget> targets;
        SpeakerAssignment to;
        bool operator==(const Assign&) const = default;
    };
    struct Split {
        SpeakerCorrectionTarget target;
        std::int64_t atWordIndex = 0;
        bool operator==(const Split&) const = default;
    };
    struct RemoveSplit {
        SpeakerSplitBoundary boundary;
        std::optional<SpeakerAssignment> joinedAssignment;
        bool operator==(const RemoveSplit&) const = default;
    };
    struct Merge {
        std::string sourceSpeakerID;
        std::string targetSpeakerID;
        bool operator==(const Merge&) const = default;
    };
    struct Remove {
        std::string speakerID;
        std::optional<SpeakerAssignment> reassignTo;
        bool operator==(const Remove&) const = default;
    };
    struct EditText {
        SpeakerCorrectionTarget target;
        std::string text;
        bool operator==(const EditText&) const = default;
    };
    struct MergeSegments {
        std::vector<SpeakerCorrectionTarget> targets;
        bool operator==(const MergeSegments&) const = default;
    };
    struct ReviseText {
        std::vector<TranscriptTextChange> changes;
        bool operator==(const ReviseText&) const = default;
    };
    struct Reset {
        bool operator==(const Reset&) const = default;
    };

    // The alternatives in the order of `SpeakerCorrectionOperation`.
    using Value = std::variant<Rename, Add, Assign, Split, RemoveSplit, Merge, Remove, EditText, MergeSegments,
                               ReviseText, Reset>;

    // From one of the alternatives above.
    template <class T>
        requires std::is_constructible_v<Value, T&&>
    SpeakerCorrectionCommand(T&& value) : value_(std::forward<T>(value)) {}

    [[nodiscard]] static SpeakerCorrectionCommand rename(std::string speakerID, std::string label) {
        return Rename{std::move(speakerID), std::move(label)};
    }
    [[nodiscard]] static SpeakerCorrectionCommand add(ManualSpeaker speaker,
                                                      std::vector<SpeakerCorrectionTarget> assigning) {
        return Add{std::move(speaker), std::move(assigning)};
    }
    [[nodiscard]] static SpeakerCorrectionCommand assign(std::vector<SpeakerCorrectionTarget> targets,
                                                         SpeakerAssignment to) {
        return Assign{std::move(targets), std::move(to)};
    }
    [[nodiscard]] static SpeakerCorrectionCommand split(SpeakerCorrectionTarget target, std::int64_t atWordIndex) {
        return Split{std::move(target), atWordIndex};
    }
    [[nodiscard]] static SpeakerCorrectionCommand removeSplit(SpeakerSplitBoundary boundary,
                                                              std::optional<SpeakerAssignment> joinedAssignment) {
        return RemoveSplit{std::move(boundary), std::move(joinedAssignment)};
    }
    [[nodiscard]] static SpeakerCorrectionCommand merge(std::string sourceSpeakerID, std::string targetSpeakerID) {
        return Merge{std::move(sourceSpeakerID), std::move(targetSpeakerID)};
    }
    [[nodiscard]] static SpeakerCorrectionCommand remove(std::string speakerID,
                                                         std::optional<SpeakerAssignment> reassignTo) {
        return Remove{std::move(speakerID), std::move(reassignTo)};
    }
    [[nodiscard]] static SpeakerCorrectionCommand editText(SpeakerCorrectionTarget target, std::string text) {
        return EditText{std::move(target), std::move(text)};
    }
    [[nodiscard]] static SpeakerCorrectionCommand mergeSegments(std::vector<SpeakerCorrectionTarget> targets) {
        return MergeSegments{std::move(targets)};
    }
    [[nodiscard]] static SpeakerCorrectionCommand reviseText(std::vector<TranscriptTextChange> changes) {
        return ReviseText{std::move(changes)};
    }
    [[nodiscard]] static SpeakerCorrectionCommand reset() { return Reset{}; }

    [[nodiscard]] const Value& value() const { return value_; }
    template <class T>
    [[nodiscard]] const T* as() const {
        return std::get_if<T>(&value_);
    }

    [[nodiscard]] SpeakerCorrectionOperation operation() const {
        return static_cast<SpeakerCorrectionOperation>(value_.index());
    }
    // `editText`, `mergeSegments` and `reviseText`.
    [[nodiscard]] bool isTimedTextCorrection() const;

    // The stored JSON text. Never fails.
    [[nodiscard]] std::string payloadJSON() const;
    // Reads a stored JSON text; throws SpeakerCorrectionDecodingError.
    [[nodiscard]] static SpeakerCorrectionCommand fromPayloadJSON(std::string_view text);

    bool operator==(const SpeakerCorrectionCommand&) const = default;

private:
    Value value_;
};

// A stored command that could not be read: what went wrong, at which key
// path ("changes.Index 0.replace.target"), and a message.
class SpeakerCorrectionDecodingError final : public Error {
public:
    enum class Kind { dataCorrupted, typeMismatch, keyNotFound };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {dataCorrupted, "dataCorrupted"},
            {typeMismatch, "typeMismatch"},
            {keyNotFound, "keyNotFound"},
        });
    }

    SpeakerCorrectionDecodingError(Kind kind, std::string codingPath, std::string message)
        : kind_(kind), codingPath_(std::move(codingPath)), message_(std::move(message)) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& codingPath() const { return codingPath_; }
    [[nodiscard]] const std::string& message() const { return message_; }

    [[nodiscard]] std::string description() const override { return message_; }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    bool operator==(const SpeakerCorrectionDecodingError& other) const {
        return kind_ == other.kind_ && codingPath_ == other.codingPath_ && message_ == other.message_;
    }

private:
    Kind kind_;
    std::string codingPath_;
    std::string message_;
};

}  // namespace tolvane
