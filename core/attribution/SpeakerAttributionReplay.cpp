// The correction replay and the builders of the effective attribution.

#include "core/attribution/SpeakerAttributionResolver.hpp"

#include "core/transcription/KnowledgeSegmenter.hpp"
#include "core/transcription/TranscriptSegmenter.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace tolvane {

namespace {

using Reason = UnresolvedSpeakerCorrectionReason;
using Range = TranscriptSegmentWordRange;
using Command = SpeakerCorrectionCommand;

struct RangeLess {
    bool operator()(const Range& a, const Range& b) const {
        return std::tie(a.startIndex, a.endIndexExclusive) < std::tie(b.startIndex, b.endIndexExclusive);
    }
};

// The working state of one replay; copied whole for `reset` and for each
// command, so a rejected command leaves it untouched.
struct ReplayState {
    std::vector<SpeakerInfo> speakers;
    std::vector<SpeakerAssignment> assignments;
    std::set<std::int64_t> splitBoundaries;
    std::set<std::int64_t> suppressedBoundaries;
    std::map<Range, std::string, RangeLess> textOverrides;
    std::set<Range, RangeLess> omittedRanges;
    bool assignmentChanged = false;
};

bool within(const Range& inner, const Range& outer) {
    return inner.startIndex >= outer.startIndex && inner.endIndexExclusive <= outer.endIndexExclusive;
}

bool overlaps(const Range& a, const Range& b) {
    return a.startIndex < b.endIndexExclusive && b.startIndex < a.endIndexExclusive;
}

bool isProtected(const std::string& id) { return id == "microphone" || id == "system"; }

std::optional<AudioSource> audioSourceOf(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    if (*id == "microphone") return AudioSource::microphone;
    if (*id == "system" || id->starts_with("system:")) return AudioSource::system;
    return std::nullopt;
}

template <class T>
std::vector<T> uniqueInOrder(const std::vector<T>& values) {
    std::vector<T> out;
    for (const T& value : values) {
        if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
    }
    return out;
}

// One replay over one transcription.
class Replay {
public:
    Replay(const Transcription& transcription, TranscriptFingerprint fingerprint)
        : transcription_(transcription),
          words_(transcription.wordTimestamps ? *transcription.wordTimestamps : empty<WordTimestamp>()),
          lines_(transcription.transcriptSegments ? *transcription.transcriptSegments
                                                  : empty<TranscriptSegmentRecord>()),
          fingerprint_(std::move(fingerprint)),
          wordCount_(static_cast<std::int64_t>(words_.size())) {
        if (!words_.empty()) {
            auto ranges = TranscriptSegmenter::editableWordRanges(words_);
            if (!ranges.empty()) ranges.pop_back();
            for (const Range& range : ranges) automaticBoundaries_.insert(range.endIndexExclusive);
        }
        baseline_.speakers = transcription.speakers.value_or(std::vector<SpeakerInfo>{});
        SpeakerAssignment carried = SpeakerAssignment::unassigned();
        for (const WordTimestamp& word : words_) {
            if (word.speakerId) carried = SpeakerAssignment::speaker(*word.speakerId);
            baseline_.assignments.push_back(carried);
        }
    }

    EffectiveSpeakerAttribution run(const std::vector<SpeakerCorrection>& corrections,
                                    const std::optional<SpeakerCorrectionState>& state) {
        ReplayState working = baseline_;
        for (const SpeakerCorrection* correction : activeChain(corrections, state)) {
            if (correction->transcriptionId != transcription_.id ||
                correction->transcriptFingerprint != fingerprint_) {
                list(correction->id, Reason::wrongFingerprint);
                continue;
            }
            if (correction->operation != correction->payload.operation()) {
                list(correction->id, Reason::malformedHistory);
                continue;
            }
            ReplayState next = working;
            if (const auto reason = apply(correction->payload, next)) {
                list(correction->id, *reason);
            } else {
                working = std::move(next);
            }
        }
        return build(working, state ? state->revision : 0);
    }

private:
    template <class T>
    static const std::vector<T>& empty() {
        static const std::vector<T> none;
        return none;
    }

    void list(const UUID& id, Reason reason) {
        if (listedIds_.insert(id).second) unresolved_.push_back({id, reason});
    }

    // ------------------------------------------------------------ the chain

    std::vector<const SpeakerCorrection*> activeChain(const std::vector<SpeakerCorrection>& corrections,
                                                      const std::optional<SpeakerCorrectionState>& state) {
        if (corrections.empty()) return {};
        if (state && state->transcriptFingerprint != fingerprint_.rawValue) {
            for (const auto& c : corrections) list(c.id, Reason::wrongFingerprint);
            return {};
        }
        if (state && std::any_of(corrections.begin(), corrections.end(), [&](const SpeakerCorrection& c) {
                return c.transcriptionId != state->transcriptionId;
            })) {
            for (const auto& c : corrections) list(c.id, Reason::malformedHistory);
            return {};
        }
        std::unordered_map<UUID, const SpeakerCorrection*> byId;
        bool duplicate = false;
        for (const auto& c : corrections) {
            if (!byId.emplace(c.id, &c).second) {
                list(c.id, Reason::malformedHistory);
                duplicate = true;
            }
        }
        if (duplicate) return {};

        std::optional<UUID> head;
        if (state) {
            head = state->headId;
        } else {
            const SpeakerCorrection* latest = nullptr;
            for (const auto& c : corrections) {
                if (c.branchState == SpeakerCorrectionBranchState::current && (!latest || c.sequence > latest->sequence)) {
                    latest = &c;
                }
            }
            if (latest) head = latest->id;
        }
        if (!head) return {};

        std::vector<const SpeakerCorrection*> chain;
        std::unordered_set<UUID> visited;
        std::optional<UUID> cursor = head;
        while (cursor) {
            const auto found = byId.find(*cursor);
            if (!visited.insert(*cursor).second || found == byId.end()) {
                list(*cursor, Reason::malformedHistory);
                return {};
            }
            chain.push_back(found->second);
            cursor = found->second->parentId;
        }
        std::reverse(chain.begin(), chain.end());
        return chain;
    }

    // ------------------------------------------------------------ ranges and targets

    [[nodiscard]] bool isValidRange(const Range& range) const {
        return range.startIndex >= 0 && range.startIndex < range.endIndexExclusive &&
               range.endIndexExclusive <= wordCount_;
    }

    [[nodiscard]] std::vector<UUID> overlappingLineIds(const Range& range) const {
        std::vector<UUID> ids;
        for (const auto& line : lines_) {
            if (overlaps(line.wordRange, range)) ids.push_back(line.id);
        }
        return ids;
    }

    [[nodiscard]] bool anchorsAreValid(const SpeakerCorrectionTarget& target) const {
        if (!isValidRange(target.wordRange)) return false;
        const auto ids = overlappingLineIds(target.wordRange);
        return !ids.empty() && ids == target.anchorTranscriptSegmentIDs;
    }

    [[nodiscard]] std::vector<Range> editableRanges(const ReplayState& s) const {
        if (words_.empty()) return {};
        std::set<std::int64_t> boundaries = automaticBoundaries_;
        boundaries.insert(s.splitBoundaries.begin(), s.splitBoundaries.end());
        for (const auto b : s.suppressedBoundaries) boundaries.erase(b);
        std::vector<Range> ranges;
        std::int64_t start = 0;
        for (const auto b : boundaries) {
            if (b <= 0 || b >= wordCount_) continue;
            ranges.push_back({start, b});
            start = b;
        }
        ranges.push_back({start, wordCount_});
        return ranges;
    }

    [[nodiscard]] std::optional<Reason> validateTargets(const std::vector<SpeakerCorrectionTarget>& targets,
                                                        const ReplayState& s) const {
        std::vector<const SpeakerCorrectionTarget*> sorted;
        for (const auto& t : targets) sorted.push_back(&t);
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
            return a->wordRange.startIndex < b->wordRange.startIndex;
        });
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (!anchorsAreValid(*sorted[i])) return Reason::missingAnchor;
            if (i > 0 && sorted[i]->wordRange.startIndex < sorted[i - 1]->wordRange.endIndexExclusive) {
                return Reason::overlappingTargets;
            }
        }
        const auto ranges = editableRanges(s);
        for (const auto* t : sorted) {
            if (std::find(ranges.begin(), ranges.end(), t->wordRange) == ranges.end()) return Reason::rangeMismatch;
        }
        return std::nullopt;
    }

    [[nodiscard]] static bool speakerExists(const ReplayState& s, const std::string& id) {
        return std::any_of(s.speakers.begin(), s.speakers.end(), [&](const SpeakerInfo& x) { return x.id == id; });
    }

    [[nodiscard]] static bool validManualSpeaker(const ManualSpeaker& speaker) {
        constexpr std::string_view prefix = "user:";
        if (!speaker.id.starts_with(prefix)) return false;
        if (!UUID::fromString(std::string_view(speaker.id).substr(prefix.size()))) return false;
        return !platform::isBlank(speaker.label);
    }

    // ------------------------------------------------------------ assignment updates

    static void set(const std::vector<SpeakerCorrectionTarget>& targets, const SpeakerAssignment& to, ReplayState& s) {
        for (const auto& t : targets) setRangeOnly(t.wordRange, to, s);
        if (!targets.empty()) s.assignmentChanged = true;
    }
    static void setRange(const Range& range, const SpeakerAssignment& to, ReplayState& s) {
        setRangeOnly(range, to, s);
        s.assignmentChanged = true;
    }
    // Callers pass validated ranges only; the bounds are checked all the same.
    static void setRangeOnly(const Range& range, const SpeakerAssignment& to, ReplayState& s) {
        const auto count = static_cast<std::int64_t>(s.assignments.size());
        for (std::int64_t i = std::max<std::int64_t>(range.startIndex, 0);
             i < std::min(range.endIndexExclusive, count); ++i) {
            s.assignments[static_cast<std::size_t>(i)] = to;
        }
    }
    static void replaceSpeaker(const std::string& id, const SpeakerAssignment& with, ReplayState& s) {
        for (auto& a : s.assignments) {
            if (a.speakerId == id) {
                a = with;
                s.assignmentChanged = true;
            }
        }
    }
    static void removeSpeakers(const std::string& id, ReplayState& s) {
        std::erase_if(s.speakers, [&](const SpeakerInfo& x) { return x.id == id; });
    }
    static void dropOverridesWithin(const Range& range, ReplayState& s) {
        std::erase_if(s.textOverrides, [&](const auto& entry) { return within(entry.first, range); });
    }

    // ------------------------------------------------------------ commands

    std::optional<Reason> apply(const Command& command, ReplayState& s) const {
        return std::visit([&](const auto& c) { return applyCase(c, s); }, command.value());
    }

    std::optional<Reason> applyCase(const Command::Rename& c, ReplayState& s) const {
        if (!speakerExists(s, c.speakerID)) return Reason::missingSpeaker;
        std::string label = platform::trimmed(c.label);
        if (label.empty()) return Reason::invalidSpeaker;
        for (auto& speaker : s.speakers) {
            if (speaker.id == c.speakerID) {
                speaker.label = label;
                break;
            }
        }
        return std::nullopt;
    }

    std::optional<Reason> applyCase(const Command::Add& c, ReplayState& s) const {
        if (!validManualSpeaker(c.speaker) || speakerExists(s, c.speaker.id)) return Reason::invalidSpeaker;
        if (auto reason = validateTargets(c.assigning, s)) return reason;
        s.speakers.push_back({c.speaker.id, platform::trimmed(c.speaker.label)});
        set(c.assigning, SpeakerAssignment::speaker(c.speaker.id), s);
        return std::nullopt;
    }

    std::optional<Reason> applyCase(const Command::Assign& c, ReplayState& s) const {
        if (c.to.speakerId && !speakerExists(s, *c.to.speakerId)) return Reason::missingSpeaker;
        if (auto reason = validateTargets(c.targets, s)) return reason;
        set(c.targets, c.to, s);
        return std::nullopt;
    }

    std::optional<Reason> applyCase(const Command::Split& c, ReplayState& s) const {
        if (auto reason = validateTargets({c.target}, s)) return reason;
        const Range& r = c.target.wordRange;
        if (!(r.startIndex < c.atWordIndex && c.atWordIndex < r.endIndexExclusive)) return Reason::invalidBoundary;
        for (const auto& [key, text] : s.textOverrides) {
            if (key.startIndex < c.atWordIndex && c.atWordIndex < key.endIndexExclusive) {
                return Reason::textAlignmentConflict;
            }
        }
        s.suppressedBoundaries.erase(c.atWordIndex);
        s.splitBoundaries.insert(c.atWordIndex);
        return std::nullopt;
    }

    std::optional<Reason> applyCase(const Command::RemoveSplit& c, ReplayState& s) const {
        const std::int64_t w = c.boundary.wordIndex;
        const Range& r = c.boundary.target.wordRange;
        if (!s.splitBoundaries.contains(w) || !anchorsAreValid(c.boundary.target) ||
            !(r.startIndex < w && w < r.endIndexExclusive)) {
            return Reason::invalidBoundary;
        }
        const auto ranges = editableRanges(s);
        const auto later = std::find_if(ranges.begin(), ranges.end(), [&](const Range& x) { return x.startIndex == w; });
        if (later == ranges.end() || later == ranges.begin() || std::prev(later)->startIndex != r.startIndex ||
            later->endIndexExclusive != r.endIndexExclusive) {
            return Reason::invalidBoundary;
        }
        // Both indices lie inside the validated range.
        const auto& first = s.assignments[static_cast<std::size_t>(r.startIndex)];
        const auto& second = s.assignments[static_cast<std::size_t>(w)];
        if (first != second && !c.joinedAssignment) return Reason::reassignmentRequired;
        if (c.joinedAssignment) {
            if (c.joinedAssignment->speakerId && !speakerExists(s, *c.joinedAssignment->speakerId)) {
                return Reason::missingSpeaker;
            }
            setRange(r, *c.joinedAssignment, s);
        }
        s.splitBoundaries.erase(w);
        if (automaticBoundaries_.contains(w)) s.suppressedBoundaries.insert(w);
        return std::nullopt;
    }

    std::optional<Reason> applyCase(const Command::Merge& c, ReplayState& s) const {
        if (c.sourceSpeakerID == c.targetSpeakerID || !speakerExists(s, c.sourceSpeakerID) ||
            !speakerExists(s, c.targetSpeakerID)) {
            return Reason::missingSpeaker;
        }
        if (isProtected(c.sourceSpeakerID)) return Reason::protectedSpeaker;
        replaceSpeaker(c.sourceSpeakerID, SpeakerAssignment::speaker(c.targetSpeakerID), s);
        removeSpeakers(c.sourceSpeakerID, s);
        return std::nullopt;
    }

    std::optional<Reason> applyCase(const Command::Remove& c, ReplayState& s) const {
        if (!speakerExists(s, c.speakerID)) return Reason::missingSpeaker;
        if (isProtected(c.speakerID)) return Reason::protectedSpeaker;
        const bool inUse = std::any_of(s.assignments.begin(), s.assignments.end(),
                                       [&](const SpeakerAssignment& a) { return a.speakerId == c.speakerID; });
        if (!c.reassignTo) {
            if (inUse) return Reason::reassignmentRequired;
        } else if (!c.reassignTo->speakerId) {
            replaceSpeaker(c.speakerID, SpeakerAssignment::unassigned(), s);
        } else {
            const std::string& to = *c.reassignTo->speakerId;
            if (to == c.speakerID || !speakerExists(s, to)) return Reason::missingSpeaker;
            replaceSpeaker(c.speakerID, *c.reassignTo, s);
        }
        removeSpeakers(c.speakerID, s);
        return std::nullopt;
    }

    std::optional<Reason> applyCase(const Command::EditText& c, ReplayState& s) const {
        if (auto reason = validateTargets({c.target}, s)) return reason;
        std::string text = platform::trimmed(c.text);
        if (text.empty()) return Reason::invalidText;
        dropOverridesWithin(c.target.wordRange, s);
        s.textOverrides[c.target.wordRange] = std::move(text);
        return std::nullopt;
    }

    std::optional<Reason> applyCase(const Command::MergeSegments& c, ReplayState& s) const {
        if (c.targets.size() < 2) return Reason::nonAdjacentTargets;
        for (std::size_t i = 1; i < c.targets.size(); ++i) {
            if (c.targets[i].wordRange.startIndex < c.targets[i - 1].wordRange.startIndex) {
                return Reason::nonAdjacentTargets;
            }
        }
        if (auto reason = validateTargets(c.targets, s)) return reason;
        for (std::size_t i = 1; i < c.targets.size(); ++i) {
            if (c.targets[i].wordRange.startIndex != c.targets[i - 1].wordRange.endIndexExclusive) {
                return Reason::nonAdjacentTargets;
            }
        }
        // The targets are validated ranges of the words.
        const SpeakerAssignment& shared = s.assignments[static_cast<std::size_t>(c.targets[0].wordRange.startIndex)];
        for (const auto& t : c.targets) {
            for (auto i = t.wordRange.startIndex; i < t.wordRange.endIndexExclusive; ++i) {
                if (s.assignments[static_cast<std::size_t>(i)] != shared) return Reason::mixedAssignments;
            }
        }
        for (std::size_t i = 1; i < c.targets.size(); ++i) {
            s.splitBoundaries.erase(c.targets[i].wordRange.startIndex);
            s.suppressedBoundaries.insert(c.targets[i].wordRange.startIndex);
        }
        return std::nullopt;
    }

    std::optional<Reason> applyCase(const Command::ReviseText& c, ReplayState& s) const {
        if (c.changes.empty()) return Reason::invalidText;
        std::vector<Range> named;
        std::vector<std::string> texts;
        for (const auto& change : c.changes) {
            if (std::find(named.begin(), named.end(), change.target.wordRange) != named.end()) {
                return Reason::overlappingTargets;
            }
            named.push_back(change.target.wordRange);
            if (auto reason = validateTargets({change.target}, s)) return reason;
            texts.push_back(platform::trimmed(change.text));
            if (change.kind == TranscriptTextChange::Kind::replace && texts.back().empty()) return Reason::invalidText;
        }
        for (std::size_t i = 0; i < c.changes.size(); ++i) {
            const Range& range = c.changes[i].target.wordRange;
            dropOverridesWithin(range, s);
            if (c.changes[i].kind == TranscriptTextChange::Kind::omit) {
                s.omittedRanges.insert(range);
            } else {
                s.omittedRanges.erase(range);
                s.textOverrides[range] = std::move(texts[i]);
            }
        }
        return std::nullopt;
    }

    std::optional<Reason> applyCase(const Command::Reset&, ReplayState& s) const {
        s = baseline_;
        return std::nullopt;
    }

    // ------------------------------------------------------------ outputs

    [[nodiscard]] std::string effectiveText(const Range& range, const ReplayState& s) const {
        std::vector<std::string> tokens;
        auto appendWords = [&](std::int64_t from, std::int64_t to) {
            for (auto i = from; i < to; ++i) tokens.push_back(words_[static_cast<std::size_t>(i)].word);
        };
        std::int64_t cursor = range.startIndex;
        for (const auto& [key, text] : s.textOverrides) {  // ordered by start
            if (!within(key, range)) continue;
            appendWords(cursor, key.startIndex);
            tokens.push_back(text);
            cursor = std::max(cursor, key.endIndexExclusive);
        }
        appendWords(cursor, range.endIndexExclusive);
        return KnowledgeSegmenter::joinedTokenText(tokens).value_or(std::string());
    }

    [[nodiscard]] std::vector<SpeakerEditableSegment> editableSegments(
        const ReplayState& s, const std::vector<SpeakerWordProvenance>& provenance) const {
        std::vector<SpeakerEditableSegment> segments;
        for (const Range& range : editableRanges(s)) {
            const bool omitted = std::any_of(s.omittedRanges.begin(), s.omittedRanges.end(),
                                             [&](const Range& o) { return within(range, o); });
            if (omitted) continue;
            const auto s0 = static_cast<std::size_t>(range.startIndex);
            const auto e0 = static_cast<std::size_t>(range.endIndexExclusive);
            SpeakerEditableSegment segment;
            segment.id = {transcription_.id, fingerprint_, range};
            segment.anchorTranscriptSegmentIDs = overlappingLineIds(range);
            segment.startMs = words_[s0].startMs;
            segment.endMs = words_[e0 - 1].endMs;
            segment.text = effectiveText(range, s);
            segment.assignment = s.assignments[s0];
            std::vector<std::string> speakers;
            std::vector<AudioSource> sources;
            for (std::size_t i = s0; i < e0; ++i) {
                if (words_[i].speakerId) speakers.push_back(*words_[i].speakerId);
                if (provenance[i].audioSource) sources.push_back(*provenance[i].audioSource);
            }
            segment.automaticSpeakerIDs = uniqueInOrder(speakers);
            segment.sourceProvenance = uniqueInOrder(sources);
            segment.isManuallySplit =
                s.splitBoundaries.contains(range.startIndex) || s.splitBoundaries.contains(range.endIndexExclusive);
            segment.hasTextOverride = std::any_of(s.textOverrides.begin(), s.textOverrides.end(),
                                                  [&](const auto& entry) { return within(entry.first, range); });
            segment.isTextEdited =
                segment.hasTextOverride ||
                std::any_of(s.suppressedBoundaries.begin(), s.suppressedBoundaries.end(),
                            [&](std::int64_t b) { return range.startIndex < b && b < range.endIndexExclusive; });
            segments.push_back(std::move(segment));
        }
        return segments;
    }

    [[nodiscard]] static std::vector<EffectiveSpeakerRun> assignmentRuns(const Range& range,
                                                                         const std::vector<SpeakerAssignment>& a) {
        const auto count = static_cast<std::int64_t>(a.size());
        if (range.startIndex < 0 || range.startIndex >= range.endIndexExclusive || range.endIndexExclusive > count) {
            return {};
        }
        std::vector<EffectiveSpeakerRun> runs;
        std::int64_t start = range.startIndex;
        for (auto i = range.startIndex + 1; i <= range.endIndexExclusive; ++i) {
            if (i == range.endIndexExclusive ||
                a[static_cast<std::size_t>(i)] != a[static_cast<std::size_t>(start)]) {
                runs.push_back({{start, i}, a[static_cast<std::size_t>(start)]});
                start = i;
            }
        }
        return runs;
    }

    [[nodiscard]] static std::vector<DiarizationSegmentRecord> deriveDiarizationSegments(
        const std::vector<WordTimestamp>& words) {
        std::vector<DiarizationSegmentRecord> segments;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const WordTimestamp& w = words[i];
            if (!w.speakerId) continue;
            bool close = false;
            if (i > 0 && words[i - 1].speakerId == w.speakerId) {
                std::int64_t gap = 0;
                // A difference that does not fit 64 bits is far from 1500 ms
                // either way; its sign is that of the comparison.
                close = __builtin_sub_overflow(w.startMs, words[i - 1].endMs, &gap) ? w.startMs < words[i - 1].endMs
                                                                                    : gap <= 1500;
            }
            if (close && !segments.empty() && segments.back().speakerId == *w.speakerId) {
                segments.back().endMs = std::max(segments.back().endMs, w.endMs);
            } else {
                segments.push_back({*w.speakerId, w.startMs, w.endMs});
            }
        }
        return segments;
    }

    [[nodiscard]] static std::vector<EffectiveSpeakerTurn> makeTurns(const std::vector<SpeakerEditableSegment>& segments,
                                                                     const std::vector<SpeakerInfo>& speakers) {
        std::map<std::string, std::string> labels;
        for (const auto& speaker : speakers) labels.emplace(speaker.id, speaker.label);  // the first label wins
        std::vector<EffectiveSpeakerTurn> turns;
        for (const auto& segment : segments) {
            if (!turns.empty() && turns.back().assignment == segment.assignment) {
                turns.back().segments.push_back(segment);
                continue;
            }
            std::string label = "Unassigned";
            if (segment.assignment.speakerId) {
                const auto found = labels.find(*segment.assignment.speakerId);
                label = found != labels.end() ? found->second : *segment.assignment.speakerId;
            }
            turns.push_back({segment.id, segment.assignment, std::move(label), {segment}});
        }
        return turns;
    }

    EffectiveSpeakerAttribution build(const ReplayState& s, std::int64_t revision) const {
        EffectiveSpeakerAttribution out;
        out.fingerprint = fingerprint_;
        out.correctionRevision = revision;
        out.speakers = s.speakers;
        for (std::size_t i = 0; i < words_.size(); ++i) {
            out.provenanceByWord.push_back(
                {static_cast<std::int64_t>(i), words_[i].speakerId, audioSourceOf(words_[i].speakerId)});
        }
        for (std::size_t i = 0; i < words_.size() && i < s.assignments.size(); ++i) {
            WordTimestamp word = words_[i];
            word.speakerId = s.assignments[i].speakerId;
            out.words.push_back(std::move(word));
        }
        out.editableSegments = editableSegments(s, out.provenanceByWord);
        out.diarizationSegments = s.assignmentChanged
                                      ? deriveDiarizationSegments(out.words)
                                      : transcription_.diarizationSegments.value_or(std::vector<DiarizationSegmentRecord>{});
        for (const auto& line : lines_) out.durableSegments.push_back({line, assignmentRuns(line.wordRange, s.assignments)});
        out.turns = makeTurns(out.editableSegments, s.speakers);
        out.statistics = TranscriptSegmenter::computeSpeakerStats(out.diarizationSegments, out.words);
        out.hasTextCorrections = !s.textOverrides.empty() || !s.suppressedBoundaries.empty() || !s.omittedRanges.empty();
        out.unresolvedCorrections = unresolved_;
        return out;
    }

    const Transcription& transcription_;
    const std::vector<WordTimestamp>& words_;
    const std::vector<TranscriptSegmentRecord>& lines_;
    TranscriptFingerprint fingerprint_;
    std::int64_t wordCount_;
    std::set<std::int64_t> automaticBoundaries_;
    ReplayState baseline_;
    std::vector<UnresolvedSpeakerCorrection> unresolved_;
    std::unordered_set<UUID> listedIds_;
};

}  // namespace

EffectiveSpeakerAttribution SpeakerAttributionResolver::resolve(const Transcription& transcription,
                                                                const std::vector<SpeakerCorrection>& corrections,
                                                                const std::optional<SpeakerCorrectionState>& state) {
    return Replay(transcription, fingerprint(transcription)).run(corrections, state);
}

}  // namespace tolvane
