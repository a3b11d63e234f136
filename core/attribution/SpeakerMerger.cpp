#include "core/attribution/SpeakerMerger.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tolvane {

namespace {

// A speakerless run between two words of one speaker takes that speaker.
void fillUnassignedGaps(std::vector<WordTimestamp>& words) {
    if (words.size() < 3) return;
    std::size_t start = 0;
    while (start < words.size()) {
        std::size_t end = start + 1;
        while (end < words.size() && words[end].speakerId == words[start].speakerId) ++end;
        const bool inside = start > 0 && end < words.size();
        if (!words[start].speakerId && inside && words[start - 1].speakerId == words[end].speakerId) {
            for (std::size_t i = start; i < end; ++i) words[i].speakerId = words[start - 1].speakerId;
        }
        start = end;
    }
}

}  // namespace

std::vector<WordTimestamp> SpeakerMerger::merge(const std::vector<WordTimestamp>& words,
                                                const std::vector<SpeakerSegment>& segments) {
    if (words.empty() || segments.empty()) return words;

    std::vector<WordTimestamp> merged = words;
    std::stable_sort(merged.begin(), merged.end(),
                     [](const WordTimestamp& a, const WordTimestamp& b) { return a.startMs < b.startMs; });
    std::vector<SpeakerSegment> turns = segments;
    std::stable_sort(turns.begin(), turns.end(),
                     [](const SpeakerSegment& a, const SpeakerSegment& b) { return a.startMs < b.startMs; });

    std::size_t cursor = 0;
    for (WordTimestamp& word : merged) {
        while (cursor < turns.size() && turns[cursor].endMs <= word.startMs) ++cursor;
        if (cursor == turns.size()) break;
        const SpeakerSegment* best = nullptr;
        std::uint64_t bestOverlap = 0;
        for (std::size_t i = cursor; i < turns.size() && turns[i].startMs < word.endMs; ++i) {
            const std::int64_t from = std::max(word.startMs, turns[i].startMs);
            const std::int64_t to = std::min(word.endMs, turns[i].endMs);
            if (to <= from) continue;
            // Unsigned: the span of two extreme times does not fit 63 bits.
            const std::uint64_t overlap = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
            if (overlap > bestOverlap) {
                bestOverlap = overlap;
                best = &turns[i];
            }
        }
        if (best) word.speakerId = best->speakerId;
    }
    fillUnassignedGaps(merged);
    return merged;
}

}  // namespace tolvane
