#include "core/media/PodcastFeedParser.hpp"

#include "core/media/LinkText.hpp"
#include "core/media/PodcastErrors.hpp"
#include "platform/text/Text.hpp"

#include <expat.h>

#include <array>
#include <charconv>
#include <limits>
#include <memory>

namespace tolvane::PodcastFeedParser {

namespace {

constexpr std::array<std::string_view, 10> audioExtensions{".mp3", ".m4a", ".mp4", ".ogg", ".opus",
                                                           ".aac", ".wav", ".flac", ".wma", ".webm"};
constexpr std::string_view untitled = "Untitled";

bool isAudioURL(std::string_view link) {
    const std::string lower = platform::lowercased(link);
    if (lower.find("/audio") != std::string::npos) return true;
    for (const std::string_view extension : audioExtensions) {
        if (lower.find(extension) != std::string::npos) return true;
    }
    return false;
}

std::optional<std::string> firstNonBlankFeedText(std::initializer_list<std::string_view> candidates) {
    for (const std::string_view candidate : candidates) {
        std::string text = linktext::trimmed(candidate);
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

// An optional sign and one or more ASCII digits, nothing else.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        const bool negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return negative ? -value : value;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> checkedMultiplyAdd(std::int64_t a, std::int64_t factor, std::int64_t b) {
    std::int64_t product = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(a, factor, &product) || __builtin_add_overflow(product, b, &sum)) return std::nullopt;
    return sum;
}

struct FeedDelegate {
    std::vector<PodcastFeedEpisode> episodes;
    bool inItem = false;
    std::vector<std::string> elementStack;
    std::string title;
    std::string itemDescription;
    std::string itunesSummary;
    std::string duration;
    std::string pubDate;
    std::optional<std::string> enclosureURL;
    bool enclosureIsAudio = false;

    bool isOpen(std::string_view name) const {
        for (const std::string& open : elementStack) {
            if (open == name) return true;
        }
        return false;
    }

    void start(const char* rawName, const char** attributes) {
        const std::string name = platform::lowercased(rawName);
        if (name == "item") {
            inItem = true;
            elementStack.clear();
            title.clear();
            itemDescription.clear();
            itunesSummary.clear();
            duration.clear();
            pubDate.clear();
            enclosureURL.reset();
            enclosureIsAudio = false;
            return;
        }
        if (!inItem) return;
        elementStack.push_back(name);
        if (name != "enclosure") return;

        const char* url = nullptr;
        const char* upperURL = nullptr;
        const char* type = nullptr;
        for (const char** attribute = attributes; attribute[0] != nullptr; attribute += 2) {
            const std::string_view key = attribute[0];
            if (key == "url") url = attribute[1];
            else if (key == "URL") upperURL = attribute[1];
            else if (key == "type") type = attribute[1];
        }
        const char* link = url ? url : upperURL;
        if (link == nullptr || *link == '\0') return;
        const std::string lowerType = platform::lowercased(type ? type : "");
        if (lowerType.starts_with("audio") || isAudioURL(link)) {
            enclosureURL = link;
            enclosureIsAudio = true;
        } else if (!enclosureURL) {
            enclosureURL = link;
        }
    }

    void text(std::string_view data) {
        if (!inItem) return;
        if (isOpen("title")) title += data;
        else if (isOpen("description")) itemDescription += data;
        else if (isOpen("itunes:summary") || isOpen("summary")) itunesSummary += data;
        else if (isOpen("itunes:duration") || isOpen("duration")) duration += data;
        else if (isOpen("pubdate")) pubDate += data;
    }

    void end(const char* rawName) {
        const std::string name = platform::lowercased(rawName);
        if (name == "item") {
            inItem = false;
            if (!enclosureURL) return;
            if (!enclosureIsAudio && !isAudioURL(*enclosureURL)) return;
            std::string trimmedTitle = linktext::trimmed(title);
            episodes.push_back(PodcastFeedEpisode{
                .title = trimmedTitle.empty() ? std::string(untitled) : std::move(trimmedTitle),
                .description = firstNonBlankFeedText({itemDescription, itunesSummary}),
                .audioURL = linktext::trimmed(*enclosureURL),
                .durationSeconds = parseDuration(duration),
                .published = firstNonBlankFeedText({pubDate}),
            });
            return;
        }
        if (!inItem) return;
        for (auto it = elementStack.rbegin(); it != elementStack.rend(); ++it) {
            if (*it == name) {
                elementStack.erase(std::next(it).base());
                return;
            }
        }
    }
};

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::vector<PodcastFeedEpisode> parse(std::string_view bytes) {
    // No namespace processing: names arrive with their prefix. Without an
    // external-entity handler, external entities are never fetched.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) throw PodcastFeedError::parseFailed("malformed XML");
    FeedDelegate delegate;
    XML_SetUserData(parser.get(), &delegate);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            static_cast<FeedDelegate*>(data)->start(name, attributes);
        },
        [](void* data, const XML_Char* name) { static_cast<FeedDelegate*>(data)->end(name); });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        static_cast<FeedDelegate*>(data)->text(std::string_view(text, static_cast<std::size_t>(length)));
    });

    // Fed in pieces that fit expat's int length.
    constexpr std::size_t piece = std::size_t{1} << 30;
    std::size_t offset = 0;
    bool ok = true;
    do {
        const std::size_t length = std::min(piece, bytes.size() - offset);
        const bool last = offset + length == bytes.size();
        ok = XML_Parse(parser.get(), bytes.data() + offset, static_cast<int>(length), last ? 1 : 0) ==
             XML_STATUS_OK;
        offset += length;
    } while (ok && offset < bytes.size());

    if (!ok) {
        const XML_Error code = XML_GetErrorCode(parser.get());
        const XML_LChar* message = XML_ErrorString(code);
        if (message == nullptr || *message == '\0') throw PodcastFeedError::parseFailed("malformed XML");
        throw PodcastFeedError::parseFailed(std::string(message) + " at line " +
                                            std::to_string(XML_GetCurrentLineNumber(parser.get())));
    }
    return std::move(delegate.episodes);
}

std::optional<std::int64_t> parseDuration(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string trimmed = linktext::trimmed(*text);
    if (trimmed.empty()) return std::nullopt;
    std::optional<std::int64_t> value;
    if (trimmed.find(':') != std::string::npos) {
        std::vector<std::int64_t> parts;
        std::size_t start = 0;
        while (start <= trimmed.size()) {
            const std::size_t end = std::min(trimmed.find(':', start), trimmed.size());
            const std::string_view piece = std::string_view(trimmed).substr(start, end - start);
            if (!piece.empty()) {
                const std::optional<std::int64_t> number = parseInteger(piece);
                if (!number) return std::nullopt;
                parts.push_back(*number);
            }
            start = end + 1;
        }
        if (parts.size() == 1) {
            value = parts[0];
        } else if (parts.size() == 2) {
            value = checkedMultiplyAdd(parts[0], 60, parts[1]);
        } else if (parts.size() == 3) {
            const std::optional<std::int64_t> minutes = checkedMultiplyAdd(parts[0], 60, parts[1]);
            if (minutes) value = checkedMultiplyAdd(*minutes, 60, parts[2]);
        }
    } else {
        value = parseInteger(trimmed);
    }
    if (!value || *value < 1) return std::nullopt;
    return value;
}

}  // namespace tolvane::PodcastFeedParser
