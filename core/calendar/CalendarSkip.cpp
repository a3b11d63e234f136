#include "core/calendar/CalendarSkip.hpp"

#include "base/NumberText.hpp"

namespace tolvane::CalendarSkip {

const std::string& eventKey(const CalendarEvent& event) { return event.eventKey(); }

std::optional<CalendarSkipScope> matches(const CalendarEvent& event, const std::set<std::string>& occurrences,
                                         const std::set<std::string>& events) {
    if (events.contains(event.eventKey())) return CalendarSkipScope::event;
    if (occurrences.contains(event.dedupeKey())) return CalendarSkipScope::occurrence;
    return std::nullopt;
}

std::set<std::string> prunedOccurrences(const std::set<std::string>& occurrences, const Date& now,
                                        double maxAgeSeconds) {
    const double cutoff = now.secondsSinceReferenceDate() - maxAgeSeconds;
    std::set<std::string> kept;
    for (const auto& entry : occurrences) {
        const auto bar = entry.rfind('|');
        if (bar != std::string::npos) {
            const auto seconds = parseCLocaleDouble(std::string_view(entry).substr(bar + 1));
            if (seconds && *seconds < cutoff) continue;
        }
        kept.insert(entry);
    }
    return kept;
}

}  // namespace tolvane::CalendarSkip
