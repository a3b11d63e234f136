#pragma once
// The podcast directory's JSON answer, shared by show look-ups, episode
// look-ups and searches, with the directory's address and the plain GET that
// the podcast services use when a caller gives them no fetcher of their own.
//
// The directory's base address is a setting: TOLVANE_PODCAST_DIRECTORY_URL
// when it holds a valid http(s) address, else the public directory. Requests
// go to its paths "/search" and "/lookup".

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

// One result of the directory. Every key is optional.
struct ItunesResult {
    std::optional<std::string> wrapperType{};
    std::optional<std::string> kind{};
    std::optional<std::string> trackName{};
    std::optional<std::string> collectionName{};
    std::optional<std::int64_t> trackId{};
    std::optional<std::int64_t> collectionId{};
    std::optional<std::string> feedUrl{};
    std::optional<std::string> episodeUrl{};
    std::optional<std::string> artworkUrl600{};
    std::optional<std::string> artworkUrl160{};
    std::optional<std::string> artworkUrl100{};
    std::optional<std::string> description{};
    std::optional<std::string> shortDescription{};
    std::optional<std::string> releaseDate{};
    std::optional<std::int64_t> trackTimeMillis{};

    bool operator==(const ItunesResult&) const = default;
};

struct ItunesLookupResponse {
    std::int64_t resultCount = 0;
    std::vector<ItunesResult> results{};

    bool operator==(const ItunesLookupResponse&) const = default;

    // Keys match exactly; unknown keys are ignored; `null` counts as absent
    // for an optional key; a key of another JSON type, a missing required
    // key or text that is no JSON gives none.
    [[nodiscard]] static std::optional<ItunesLookupResponse> decode(std::string_view json);
};

// Fetches one URL and gives the body; throws on failure. Called on the
// caller's thread; it must be safe to call from several threads at once.
using PodcastDataFetcher = std::function<std::string(const std::string& url, std::stop_token stop)>;

namespace PodcastDirectory {

// The directory's base address, without a trailing "/".
[[nodiscard]] std::string baseAddress();
// base address + `path` + "?" + the items, each name and value
// percent-encoded (only letters, digits and "-._~" stay), in the order given.
[[nodiscard]] std::string requestURL(std::string_view path,
                                     const std::vector<std::pair<std::string, std::string>>& items);

// A plain GET on the shared HTTP client. An answer outside 200 to 299 throws
// `httpFailure("HTTP " + status)`; transport failures and cancellation pass
// through unchanged. `maximumBodySize` bounds the body held in memory.
template <typename MakeError>
PodcastDataFetcher plainFetcher(MakeError httpFailure, std::size_t maximumBodySize);

// The untemplated core of `plainFetcher`: the status and body of a GET.
struct PlainAnswer {
    int statusCode = 0;
    std::string body;
};
[[nodiscard]] PlainAnswer plainGet(const std::string& url, std::size_t maximumBodySize, std::stop_token stop);

template <typename MakeError>
PodcastDataFetcher plainFetcher(MakeError httpFailure, std::size_t maximumBodySize) {
    return [httpFailure, maximumBodySize](const std::string& url, std::stop_token stop) {
        PlainAnswer answer = plainGet(url, maximumBodySize, std::move(stop));
        if (answer.statusCode < 200 || answer.statusCode > 299) {
            throw httpFailure("HTTP " + std::to_string(answer.statusCode));
        }
        return std::move(answer.body);
    };
}

}  // namespace PodcastDirectory

}  // namespace tolvane
