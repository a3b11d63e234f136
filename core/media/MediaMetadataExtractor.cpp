#include "core/media/MediaMetadataExtractor.hpp"

#include "platform/audio/MediaMetadataReader.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

std::optional<std::string> trimmedMetadataText(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    std::string trimmed = platform::trimmed(*text, platform::TrimSet::whitespacesAndNewlines);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

bool containsMetadataKey(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool matches(const platform::MediaMetadataItem& item, const std::vector<std::string>& keys) {
    if (item.commonKey && containsMetadataKey(keys, platform::lowercased(*item.commonKey))) return true;
    const std::string identifier = platform::lowercased(item.identifier());
    if (containsMetadataKey(keys, identifier)) return true;
    std::size_t start = 0;
    while (start <= identifier.size()) {
        std::size_t end = identifier.find_first_of("./:", start);
        if (end == std::string::npos) end = identifier.size();
        if (end > start && containsMetadataKey(keys, identifier.substr(start, end - start))) return true;
        start = end + 1;
    }
    return !item.key.empty() && containsMetadataKey(keys, platform::lowercased(item.key));
}

std::optional<std::string> firstString(const std::vector<const platform::MediaMetadataItem*>& items,
                                       const std::vector<std::string>& keys) {
    for (const auto* item : items) {
        if (!matches(*item, keys)) continue;
        if (auto value = trimmedMetadataText(item->stringValue)) return value;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> firstArtworkData(const std::vector<const platform::MediaMetadataItem*>& items) {
    for (const auto* item : items) {
        if (!matches(*item, AVMediaMetadataExtractor::artworkKeys())) continue;
        if (item->dataValue && !item->dataValue->empty()) return item->dataValue;
    }
    return std::nullopt;
}

}  // namespace

MediaMetadata::MediaMetadata(std::optional<std::string> title, std::optional<std::string> author,
                             std::optional<std::string> description,
                             std::optional<std::vector<std::uint8_t>> artworkData,
                             std::optional<std::int64_t> durationMs)
    : title(trimmedMetadataText(std::move(title))),
      author(trimmedMetadataText(std::move(author))),
      description(trimmedMetadataText(std::move(description))),
      artworkData(std::move(artworkData)),
      durationMs(durationMs) {}

const MediaMetadata MediaMetadata::empty{};

const std::vector<std::string>& AVMediaMetadataExtractor::titleKeys() {
    static const std::vector<std::string> keys = {"title", "tit2", "\xC2\xA9nam", "com.apple.quicktime.title"};
    return keys;
}

const std::vector<std::string>& AVMediaMetadataExtractor::authorKeys() {
    static const std::vector<std::string> keys = {
        "artist", "author", "creator", "albumartist", "tpe1", "tpe2", "\xC2\xA9" "art", "aart",
        "com.apple.quicktime.artist", "com.apple.quicktime.author"};
    return keys;
}

const std::vector<std::string>& AVMediaMetadataExtractor::descriptionKeys() {
    static const std::vector<std::string> keys = {
        "description", "comment", "desc", "comm", "\xC2\xA9" "des", "ldes", "com.apple.quicktime.description"};
    return keys;
}

const std::vector<std::string>& AVMediaMetadataExtractor::artworkKeys() {
    static const std::vector<std::string> keys = {"artwork", "apic", "covr", "com.apple.quicktime.artwork"};
    return keys;
}

std::optional<std::int64_t> AVMediaMetadataExtractor::durationMs(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
    const double milliseconds = std::round(*seconds * 1000.0);
    // 2^63 is the first value that does not fit.
    if (!(milliseconds < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(milliseconds);
}

MediaMetadata AVMediaMetadataExtractor::metadata(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return MediaMetadata::empty;
    std::optional<platform::MediaMetadataInfo> info;
    try {
        info = platform::MediaMetadataReader::read(file);
    } catch (const std::exception&) {
        info.reset();
    }
    if (!info) return MediaMetadata::empty;

    std::vector<const platform::MediaMetadataItem*> items;
    for (const auto& item : info->commonItems) items.push_back(&item);
    for (const auto& item : info->items) items.push_back(&item);
    return MediaMetadata(firstString(items, titleKeys()), firstString(items, authorKeys()),
                         firstString(items, descriptionKeys()), firstArtworkData(items),
                         durationMs(info->durationSeconds));
}

}  // namespace tolvane
