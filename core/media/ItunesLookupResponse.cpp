#include "core/media/ItunesLookupResponse.hpp"

#include "core/telemetry/ProductWebService.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/URL.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

using nlohmann::json;

constexpr std::string_view defaultDirectoryAddress = "https://itunes.apple.com";
constexpr const char* directoryAddressVariable = "TOLVANE_PODCAST_DIRECTORY_URL";

// Thrown inside decoding when a key has the wrong type.
struct WrongType {};

std::optional<std::string> optionalString(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw WrongType{};
    return it->get<std::string>();
}

std::optional<std::int64_t> optionalInteger(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX)) throw WrongType{};
        return static_cast<std::int64_t>(value);
    }
    if (!it->is_number_integer()) throw WrongType{};
    return it->get<std::int64_t>();
}

ItunesResult decodeResult(const json& object) {
    if (!object.is_object()) throw WrongType{};
    return ItunesResult{
        .wrapperType = optionalString(object, "wrapperType"),
        .kind = optionalString(object, "kind"),
        .trackName = optionalString(object, "trackName"),
        .collectionName = optionalString(object, "collectionName"),
        .trackId = optionalInteger(object, "trackId"),
        .collectionId = optionalInteger(object, "collectionId"),
        .feedUrl = optionalString(object, "feedUrl"),
        .episodeUrl = optionalString(object, "episodeUrl"),
        .artworkUrl600 = optionalString(object, "artworkUrl600"),
        .artworkUrl160 = optionalString(object, "artworkUrl160"),
        .artworkUrl100 = optionalString(object, "artworkUrl100"),
        .description = optionalString(object, "description"),
        .shortDescription = optionalString(object, "shortDescription"),
        .releaseDate = optionalString(object, "releaseDate"),
        .trackTimeMillis = optionalInteger(object, "trackTimeMillis"),
    };
}

}  // namespace

std::optional<ItunesLookupResponse> ItunesLookupResponse::decode(std::string_view text) {
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    try {
        const std::optional<std::int64_t> count = optionalInteger(root, "resultCount");
        const auto results = root.find("results");
        if (!count || results == root.end() || !results->is_array()) return std::nullopt;
        ItunesLookupResponse response{.resultCount = *count, .results = {}};
        response.results.reserve(results->size());
        for (const json& entry : *results) response.results.push_back(decodeResult(entry));
        return response;
    } catch (const WrongType&) {
        return std::nullopt;
    }
}

namespace PodcastDirectory {

std::string baseAddress() {
    std::string address = ProductWebService::addressFromEnvironment(directoryAddressVariable)
                              .value_or(std::string(defaultDirectoryAddress));
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

std::string requestURL(std::string_view path, const std::vector<std::pair<std::string, std::string>>& items) {
    std::string url = baseAddress();
    url += path;
    char separator = '?';
    for (const auto& [name, value] : items) {
        url += separator;
        url += platform::percentEncodedQueryComponent(name);
        url += '=';
        url += platform::percentEncodedQueryComponent(value);
        separator = '&';
    }
    return url;
}

PlainAnswer plainGet(const std::string& url, std::size_t maximumBodySize, std::stop_token stop) {
    platform::HttpRequest request;
    request.url = url;
    request.maximumBodySize = maximumBodySize;
    platform::HttpResponse response = platform::HttpClient::shared().send(request, std::move(stop));
    return PlainAnswer{.statusCode = response.statusCode, .body = response.bodyText()};
}

}  // namespace PodcastDirectory

}  // namespace tolvane
