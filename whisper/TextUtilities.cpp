#include "whisper/TextUtilities.hpp"

#include <algorithm>

#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"
#include "whisper/Constants.hpp"
#include "whisper/TranscriptionSegment.hpp"
#include "whisper/quorvexcore/Utilities.hpp"

namespace lyrebox {

std::string normalized(std::string_view text) {
    std::string lowered = platform::lowercased(text);
    std::replace(lowered.begin(), lowered.end(), '-', ' ');
    std::u32string scalars = platform::toUTF32(lowered);
    std::erase_if(scalars, [](char32_t scalar) { return platform::isPunctuation(scalar); });
    static const platform::Regex spaceRuns(" +");
    return platform::trimmed(spaceRuns.replaceAll(platform::toUTF8(scalars), " "));
}

std::string trimmingSpecialTokenCharacters(std::string_view text) {
    const std::size_t first = text.find_first_not_of(Constants::specialTokenCharacters);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(Constants::specialTokenCharacters);
    return std::string(text.substr(first, last - first + 1));
}

bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment) {
    return std::any_of(segments.begin(), segments.end(),
                       [&](const TranscriptionSegment& each) { return each.start == segment.start; });
}

std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>> toOptionalArrays(
    const std::vector<TranscriptionOutcome>& outcomes) {
    std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>> arrays;
    arrays.reserve(outcomes.size());
    for (const TranscriptionOutcome& outcome : outcomes) {
        if (outcome.isSuccess()) {
            arrays.emplace_back(outcome.value());
        } else {
            arrays.emplace_back(std::nullopt);
        }
    }
    return arrays;
}

std::string resolveAbsolutePath(std::string_view path) { return quorvexcore::resolveAbsolutePath(path); }

}  // namespace lyrebox
