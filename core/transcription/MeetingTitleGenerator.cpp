#include "core/transcription/MeetingTitleGenerator.hpp"

#include "base/Error.hpp"
#include "core/llm/LLMServiceProtocol.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/ScalarTrimming.hpp"
#include "platform/text/Text.hpp"

#include <array>
#include <set>
#include <utility>

namespace tolvane {
namespace {

const platform::Regex& titleGeneratorFallbackRegex() {
    static const platform::Regex regex(MeetingTitleGenerator::fallbackTitlePattern);
    return regex;
}

const platform::Regex& titleGeneratorRejectedRegex() {
    static const platform::Regex regex(MeetingTitleGenerator::rejectedTitlePattern);
    return regex;
}

const std::set<std::string, std::less<>>& titleGeneratorGenericTitles() {
    static const std::set<std::string, std::less<>> titles{
        "meeting",      "meeting notes", "meeting discussion", "discussion", "transcript",
        "transcription", "summary",      "conversation",       "call",       "audio transcript",
        "no_title",     "no title",      "not enough context"};
    return titles;
}

std::string titleGeneratorTrimmed(std::string_view text) { return platform::trimmed(text); }

}  // namespace

const std::string MeetingTitleGenerator::instruction =
    "Generate a concise title for this meeting transcript.\n"
    "\n"
    "Rules:\n"
    "- Return only the title. Do not include quotes, markdown, JSON, or explanation.\n"
    "- Use 2 to 8 words.\n"
    "- Name the concrete topic of the meeting.\n"
    "- Do not use generic titles like \"Meeting\", \"Discussion\", \"Transcript\", or a date/time.\n"
    "- If the transcript does not have enough context for a useful topic title, return NO_TITLE.";

MeetingTitleGenerator::MeetingTitleGenerator(std::shared_ptr<LLMServiceProtocol> llmService,
                                             std::function<bool()> shouldGenerate, platform::Logger logger)
    : llmService_(std::move(llmService)), shouldGenerate_(std::move(shouldGenerate)), logger_(std::move(logger)) {}

std::string MeetingTitleGenerator::normalizedWhitespace(std::string_view text) {
    std::string joined;
    for (const auto& piece : platform::splitAtWhitespace(text)) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    return joined;
}

bool MeetingTitleGenerator::shouldReplaceFallbackMeetingTitle(std::string_view currentTitle) {
    const auto title = normalizedWhitespace(currentTitle);
    if (platform::caseFolded(title) == platform::caseFolded("Meeting")) return true;
    return platform::lowercased(title).starts_with("meeting ") && titleGeneratorFallbackRegex().hasMatch(title);
}

std::string MeetingTitleGenerator::stripWrappingQuotes(std::string_view text) {
    static const std::array<std::pair<std::string_view, std::string_view>, 4> pairs{{
        {"\"", "\""},
        {"'", "'"},
        {"\u201C", "\u201D"},
        {"\u2018", "\u2019"},
    }};
    std::string current(text);
    bool removed = true;
    while (removed) {
        removed = false;
        for (const auto& [opening, closing] : pairs) {
            const auto boundaries = platform::graphemeBoundaries(current);
            if (boundaries.size() < 3) continue;  // fewer than two characters
            const std::string_view first = std::string_view(current).substr(0, boundaries[1]);
            const std::string_view last = std::string_view(current).substr(boundaries[boundaries.size() - 2]);
            if (first != opening || last != closing) continue;
            current = titleGeneratorTrimmed(
                std::string_view(current).substr(boundaries[1], boundaries[boundaries.size() - 2] - boundaries[1]));
            removed = true;
        }
    }
    return current;
}

std::optional<std::string> MeetingTitleGenerator::validatedTitle(std::string_view answer) {
    std::vector<std::string> lines;
    for (const auto& line : platform::splitLines(answer)) {
        auto trimmedLine = titleGeneratorTrimmed(line);
        if (!trimmedLine.empty()) lines.push_back(std::move(trimmedLine));
    }
    if (lines.size() != 1) return std::nullopt;
    static const platform::Regex bullet(R"(^[-*•]\s*)");
    static const platform::Regex listNumber(R"(^\d+[\.)]\s*)");
    auto title = listNumber.replaceAll(bullet.replaceAll(lines.front(), ""), "");
    title = stripWrappingQuotes(titleGeneratorTrimmed(title));
    title = platform::trimmedWhere(title, [](char32_t scalar) {
        return platform::isInTrimSet(scalar, platform::TrimSet::whitespacesAndNewlines) ||
               std::u32string_view(U".:;!?").find(scalar) != std::u32string_view::npos;
    });
    title = normalizedWhitespace(title);
    if (title.empty() || platform::graphemeCount(title) > maximumTitleLength) return std::nullopt;
    const auto wordCount = platform::splitAtWhitespace(title).size();
    if (wordCount < minimumTitleWords || wordCount > maximumTitleWords) return std::nullopt;
    const auto lowered = platform::lowercased(title);
    if (titleGeneratorGenericTitles().contains(lowered) || lowered.find("not enough context") != std::string::npos) {
        return std::nullopt;
    }
    if (titleGeneratorRejectedRegex().hasMatch(title)) return std::nullopt;
    return title;
}

std::string MeetingTitleGenerator::excerpt(const std::string& normalizedTranscript) {
    const auto boundaries = platform::graphemeBoundaries(normalizedTranscript);
    const auto characters = boundaries.size() - 1;
    if (characters <= excerptThreshold) return normalizedTranscript;
    const auto headEnd = boundaries[excerptEndLength];
    const auto tailStart = boundaries[characters - excerptEndLength];
    return normalizedTranscript.substr(0, headEnd) + std::string(excerptSeparator) +
           normalizedTranscript.substr(tailStart);
}

std::optional<std::string> MeetingTitleGenerator::generateTitle(const std::string& transcript,
                                                                const std::string& currentTitle,
                                                                std::stop_token stop) {
    if (!shouldGenerate_ || !shouldGenerate_() || !llmService_ || !shouldReplaceFallbackMeetingTitle(currentTitle)) {
        return std::nullopt;
    }
    const auto normalized = normalizedWhitespace(transcript);
    if (platform::splitAtWhitespace(normalized).size() < minimumTranscriptWords) return std::nullopt;
    std::string answer;
    try {
        answer = llmService_->generatePromptResult(excerpt(normalized), instruction, std::move(stop));
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger_.error("meeting_title_generation_failed", {{"error_type", TelemetryErrorClassifier::classify(error)}});
        return std::nullopt;
    }
    auto title = validatedTitle(answer);
    if (!title) logger_.info("meeting_title_generation_rejected", {{"reason", "invalid_response"}});
    return title;
}

}  // namespace tolvane
