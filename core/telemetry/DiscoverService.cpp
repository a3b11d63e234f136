#include "core/telemetry/DiscoverService.hpp"

#include "core/foundation/AppPaths.hpp"
#include "base/JSONEncoder.hpp"
#include "core/foundation/SystemInfo.hpp"
#include "core/telemetry/JSONPost.hpp"
#include "core/telemetry/ProductWebService.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/log/Logger.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace tolvane {

namespace {

const platform::Logger& discoverLog() {
    static const platform::Logger logger("com.tolvane.app", "DiscoverService");
    return logger;
}

const platform::Logger& thoughtsLog() {
    static const platform::Logger logger("com.tolvane.app", "DiscoverThoughts");
    return logger;
}

// Serialises cache reads, cache writes and feed decoding of every instance.
std::mutex& ioQueue() {
    static std::mutex queue;
    return queue;
}

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> requiredString(const nlohmann::json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> requiredInteger(const nlohmann::json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    return value->get<std::int64_t>();
}

// Absent or null: none. Another type rejects the document (the outer optional).
std::optional<std::optional<std::string>> optionalString(const nlohmann::json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return std::nullopt;
    return std::optional<std::string>(value->get<std::string>());
}

}  // namespace

std::optional<DiscoverItem> DiscoverFeed::featuredItem() const {
    if (items.empty()) return std::nullopt;
    const auto last = static_cast<std::int64_t>(items.size()) - 1;
    return items[static_cast<std::size_t>(std::clamp<std::int64_t>(featuredIndex, 0, last))];
}

std::optional<DiscoverFeed> DiscoverFeed::decode(std::string_view json) {
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto version = requiredInteger(document, "version");
    const auto featuredIndex = requiredInteger(document, "featuredIndex");
    const auto* items = member(document, "items");
    if (!version || !featuredIndex || items == nullptr || !items->is_array()) return std::nullopt;
    DiscoverFeed feed{.version = *version, .items = {}, .featuredIndex = *featuredIndex};
    for (const auto& entry : *items) {
        if (!entry.is_object()) return std::nullopt;
        auto id = requiredString(entry, "id");
        auto typeText = requiredString(entry, "type");
        auto title = requiredString(entry, "title");
        auto body = requiredString(entry, "body");
        auto icon = requiredString(entry, "icon");
        auto url = optionalString(entry, "url");
        auto attribution = optionalString(entry, "attribution");
        if (!id || !typeText || !title || !body || !icon || !url || !attribution) return std::nullopt;
        const auto type = fromRaw<DiscoverContentType>(*typeText);
        if (!type) return std::nullopt;
        feed.items.push_back({.id = std::move(*id),
                              .type = *type,
                              .title = std::move(*title),
                              .body = std::move(*body),
                              .icon = std::move(*icon),
                              .url = std::move(*url),
                              .attribution = std::move(*attribution)});
    }
    return feed;
}

std::string DiscoverFeed::encoded() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) {
        nlohmann::json object = {{"id", item.id},       {"type", std::string(rawValue(item.type))},
                                 {"title", item.title}, {"body", item.body},
                                 {"icon", item.icon}};
        if (item.url) object["url"] = *item.url;
        if (item.attribution) object["attribution"] = *item.attribution;
        list.push_back(std::move(object));
    }
    const nlohmann::json document = {{"version", version}, {"items", std::move(list)}, {"featuredIndex", featuredIndex}};
    return JSONEncoder({.pretty = false, .sortedKeys = true, .escapeSlashes = false}).encode(document);
}

// ---------------------------------------------------------------- feed service

DiscoverService::DiscoverService(std::optional<std::string> feedURL, std::optional<std::string> cachePath,
                                 std::vector<std::uint8_t> fallbackData, platform::HttpClient& session)
    : feedURL_(ProductWebService::resolveAddress(std::move(feedURL), "TOLVANE_DISCOVER_URL", "/api/discover.json")),
      cachePath_(cachePath ? std::move(*cachePath) : AppPaths::appSupportDir() + "/discover-cache.json"),
      fallbackData_(std::move(fallbackData)),
      session_(session) {}

DiscoverFeed DiscoverService::loadContent() {
    std::optional<DiscoverFeed> feed;
    {
        std::lock_guard queue(ioQueue());
        try {
            feed = DiscoverFeed::decode(platform::readFile(cachePath_));
        } catch (const std::exception&) {
        }
        if (!feed) {
            feed = DiscoverFeed::decode(
                std::string_view(reinterpret_cast<const char*>(fallbackData_.data()), fallbackData_.size()));
        }
    }
    if (!feed) {
        discoverLog().error("Failed to decode both cache and fallback discover feeds");
        return DiscoverFeed{};
    }
    return *feed;
}

std::optional<DiscoverFeed> DiscoverService::fetchFresh(std::stop_token stop) {
    if (stop.stop_requested() || !feedURL_) return std::nullopt;
    platform::HttpRequest request;
    request.method = "GET";
    request.url = *feedURL_;
    request.timeout = requestTimeout;
    platform::HttpResponse response;
    try {
        response = session_.send(request, stop);
    } catch (const CancellationError&) {
        return std::nullopt;
    } catch (const std::exception& error) {
        const auto* known = dynamic_cast<const Error*>(&error);
        const std::string description = known != nullptr ? known->description() : std::string(error.what());
        discoverLog().error("Failed to fetch discover feed", {{"error", platform::privateValue(description)}});
        return std::nullopt;
    }
    if (stop.stop_requested()) return std::nullopt;
    if (!response.isSuccess()) {
        discoverLog().error("Discover feed fetch returned non-200 status");
        return std::nullopt;
    }
    std::optional<DiscoverFeed> feed;
    {
        std::lock_guard queue(ioQueue());
        const std::string body = response.bodyText();
        feed = DiscoverFeed::decode(body);
        if (feed) {
            try {
                platform::createDirectories(std::filesystem::path(cachePath_).parent_path());
                platform::replaceItem(cachePath_, body);
            } catch (const std::exception&) {
                // The feed is still good; the cache keeps its previous content.
            }
        }
    }
    if (stop.stop_requested()) return std::nullopt;
    if (!feed) {
        discoverLog().error("Failed to decode discover feed response");
        return std::nullopt;
    }
    return feed;
}

// ---------------------------------------------------------------- thoughts

std::string DiscoverThoughtsError::description() const {
    switch (case_) {
        case Case::network: return "Network error: " + text_;
        case Case::encodingFailed: return "Failed to encode thought.";
        case Case::serverError: return "Server error. Please try again.";
        case Case::notConfigured:
            return "Discover thoughts are not available in this build: set TOLVANE_DISCOVER_THOUGHTS_URL to the "
                   "service's address.";
    }
    return {};
}

DiscoverThoughtsService::DiscoverThoughtsService(std::optional<std::string> endpoint, platform::HttpClient& session)
    : endpoint_(ProductWebService::resolveAddress(std::move(endpoint), "TOLVANE_DISCOVER_THOUGHTS_URL",
                                                   "/api/discover-thoughts")),
      session_(session) {}

void DiscoverThoughtsService::submitThought(const std::string& message, std::stop_token stop) {
    if (!endpoint_) throw DiscoverThoughtsError::notConfigured();
    const SystemInfo info = SystemInfo::current();
    std::string body;
    try {
        const nlohmann::json document = {{"message", message},
                                         {"system_info",
                                          {{"app_version", info.appVersion},
                                           {"build_number", info.buildNumber},
                                           {"mac_os_version", info.macOSVersion},
                                           {"chip_type", info.chipType}}}};
        body = JSONEncoder({.pretty = false, .sortedKeys = false, .escapeSlashes = true}).encode(document);
    } catch (const std::exception&) {
        throw DiscoverThoughtsError::encodingFailed();
    }
    auto outcome =
        postJSON(session_, {.url = *endpoint_, .body = std::move(body), .timeout = requestTimeout}, std::move(stop));
    if (outcome.networkFailure) throw DiscoverThoughtsError::network(std::move(*outcome.networkFailure));
    if (outcome.succeeded()) return;
    thoughtsLog().error("Discover thought submission failed", {{"body", platform::privateValue(outcome.text)}});
    throw DiscoverThoughtsError::serverError();
}

}  // namespace tolvane
