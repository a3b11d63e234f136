#pragma once
// Request and answer of one page of the transcription library.

#include "base/UUID.hpp"
#include "core/transcription/Transcription.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane {

enum class TranscriptionLibrarySortOrder { dateDescending, dateAscending, titleAscending };

enum class TranscriptionLibraryPayload { full, summary };

// The bulky JSON columns a `summary` page reads as absent.
inline constexpr std::array<std::string_view, 3> summaryOmittedColumns = {"wordTimestamps", "transcriptSegments",
                                                                          "diarizationSegments"};

struct TranscriptionLibraryQuery {
    std::optional<Transcription::SourceType> sourceType;
    bool favoritesOnly = false;
    std::set<UUID> meetingTypeIDs;
    bool unclassifiedMeetingsOnly = false;
    std::set<UUID> meetingLabelIDs;
    // Absent or blank: no search.
    std::optional<std::string> searchText;
    TranscriptionLibrarySortOrder sortOrder = TranscriptionLibrarySortOrder::dateDescending;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
    bool includeProcessing = false;
    bool includeProcessingMeetings = false;
    TranscriptionLibraryPayload payload = TranscriptionLibraryPayload::full;

    bool operator==(const TranscriptionLibraryQuery&) const = default;
};

struct TranscriptionLibraryPage {
    std::vector<Transcription> items;
    bool hasMore = false;
    // Only for items whose transcript text the user corrected.
    std::unordered_map<UUID, std::string> effectiveTranscriptTextByID;
};

struct TranscriptionLibraryItem {
    Transcription transcription;
    std::optional<std::string> effectiveTranscriptText;
};

// Whether any of the row's texts, folded, contains `normalizedQuery`: the
// effective transcript text when given (else the raw and clean transcripts),
// the display title, the file name, the derived title and the channel name.
[[nodiscard]] bool transcriptionMatchesLibrarySearch(const Transcription& transcription,
                                                     std::string_view normalizedQuery,
                                                     const std::optional<std::string>& effectiveTranscriptText);

}  // namespace tolvane
