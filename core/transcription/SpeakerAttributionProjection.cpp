#include "core/transcription/SpeakerAttributionProjection.hpp"

#include "platform/crypto/Crypto.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tolvane {

namespace {

constexpr const char* unassignedLabel = "Unassigned";
constexpr const char* multipleSpeakersLabel = "Multiple speakers";

// Speaker id to label; the first entry of an id wins, and an id without an
// entry is its own label.
class SpeakerLabels {
public:
    explicit SpeakerLabels(const std::vector<SpeakerInfo>& speakers) {
        for (const auto& speaker : speakers) labels_.emplace(speaker.id, speaker.label);
    }
    [[nodiscard]] std::string label(const std::string& id) const {
        const auto found = labels_.find(id);
        return found == labels_.end() ? id : found->second;
    }

private:
    std::unordered_map<std::string, std::string> labels_;
};

template <class T>
const std::vector<T>& orEmpty(const std::optional<std::vector<T>>& values) {
    static const std::vector<T> none;
    return values ? *values : none;
}

}  // namespace

Transcription SpeakerAttributionProjection::effectiveTranscription() const {
    if (!correctionsApplied) return automaticTranscription;
    const auto& automatic = automaticTranscription;
    if (!attribution.hasTextCorrections && attribution.words == orEmpty(automatic.wordTimestamps) &&
        attribution.speakers == orEmpty(automatic.speakers) &&
        attribution.diarizationSegments == orEmpty(automatic.diarizationSegments)) {
        return automatic;
    }
    Transcription effective = automatic;
    effective.speakers = attribution.speakers;
    effective.speakerCount = static_cast<std::int64_t>(SpeakerInfo::participants(attribution.speakers).size());
    effective.wordTimestamps = attribution.words;
    effective.diarizationSegments = attribution.diarizationSegments;
    if (attribution.hasTextCorrections) {
        std::string clean;
        for (std::size_t i = 0; i < attribution.editableSegments.size(); ++i) {
            if (i > 0) clean += ' ';
            clean += attribution.editableSegments[i].text;
        }
        effective.cleanTranscript = std::move(clean);
        effective.transcriptSegments = materializedTextCorrectedSegments();
    } else {
        effective.transcriptSegments = materializedDurableSegments();
    }
    return effective;
}

std::optional<std::vector<TranscriptSegmentRecord>> SpeakerAttributionProjection::materializedDurableSegments() const {
    if (!automaticTranscription.transcriptSegments) return std::nullopt;
    const SpeakerLabels labels(attribution.speakers);
    std::vector<TranscriptSegmentRecord> lines;
    lines.reserve(attribution.durableSegments.size());
    for (const auto& durable : attribution.durableSegments) {
        TranscriptSegmentRecord line = durable.base;
        line.speakerId.reset();
        if (durable.speakerRuns.size() != 1) {
            line.speakerLabel = multipleSpeakersLabel;
        } else if (const auto& id = durable.speakerRuns.front().assignment.speakerId) {
            line.speakerId = *id;
            line.speakerLabel = labels.label(*id);
        } else {
            line.speakerLabel = unassignedLabel;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<TranscriptSegmentRecord> SpeakerAttributionProjection::materializedTextCorrectedSegments() const {
    const SpeakerLabels labels(attribution.speakers);
    const auto& stored = orEmpty(automaticTranscription.transcriptSegments);
    std::vector<TranscriptSegmentRecord> lines;
    lines.reserve(attribution.editableSegments.size());
    for (const auto& segment : attribution.editableSegments) {
        TranscriptSegmentRecord line;
        bool keepsAnchor = false;
        if (segment.anchorTranscriptSegmentIDs.size() == 1 && automaticTranscription.transcriptSegments) {
            const UUID& anchor = segment.anchorTranscriptSegmentIDs.front();
            for (const auto& record : stored) {
                if (record.id != anchor) continue;
                keepsAnchor = record.wordRange == segment.id.wordRange;
                break;
            }
        }
        line.id = keepsAnchor ? segment.anchorTranscriptSegmentIDs.front() : effectiveSegmentID(segment.id);
        line.startMs = segment.startMs;
        line.endMs = segment.endMs;
        line.text = segment.text;
        line.wordRange = segment.id.wordRange;
        if (const auto& id = segment.assignment.speakerId) {
            line.speakerId = *id;
            line.speakerLabel = labels.label(*id);
        } else {
            line.speakerLabel = unassignedLabel;
        }
        if (segment.isTextEdited) line.isTextEdited = true;
        if (!keepsAnchor) line.anchorTranscriptSegmentIDs = segment.anchorTranscriptSegmentIDs;
        lines.push_back(std::move(line));
    }
    return lines;
}

UUID SpeakerAttributionProjection::effectiveSegmentID(const SpeakerEditableSegmentID& id) {
    const std::string text = id.transcriptionId.lowercasedString() + ":" + id.transcriptFingerprint.rawValue + ":" +
                             std::to_string(id.wordRange.startIndex) + ":" +
                             std::to_string(id.wordRange.endIndexExclusive);
    const auto digest = platform::sha256(platform::bytesOf(text));
    UUID::Bytes bytes{};
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    bytes[6] = static_cast<std::uint8_t>(0x50 | (bytes[6] & 0x0F));
    bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));
    return UUID(bytes);
}

SpeakerAttributionProjection SpeakerAttributionProjection::uncorrected(Transcription transcription) {
    return {.automaticTranscription = std::move(transcription), .attribution = {}};
}

// ---------------------------------------------------------------- installed resolver

namespace {

struct ResolverSlot {
    std::mutex mutex;
    std::shared_ptr<const SpeakerAttributionProjectionResolving> resolver;
};

ResolverSlot& resolverSlot() {
    static ResolverSlot slot;
    return slot;
}

}  // namespace

void installSpeakerAttributionProjectionResolver(std::shared_ptr<const SpeakerAttributionProjectionResolving> resolver) {
    auto& slot = resolverSlot();
    const std::lock_guard lock(slot.mutex);
    slot.resolver = std::move(resolver);
}

std::shared_ptr<const SpeakerAttributionProjectionResolving> installedSpeakerAttributionProjectionResolver() {
    auto& slot = resolverSlot();
    const std::lock_guard lock(slot.mutex);
    return slot.resolver;
}

SpeakerAttributionProjection resolveSpeakerAttributionProjection(const Transcription& transcription,
                                                                 DatabaseQueue& dbQueue) {
    // The call runs outside the slot's lock: a resolver may take its time.
    if (const auto resolver = installedSpeakerAttributionProjectionResolver()) {
        return resolver->resolve(transcription, dbQueue);
    }
    return SpeakerAttributionProjection::uncorrected(transcription);
}

}  // namespace tolvane
