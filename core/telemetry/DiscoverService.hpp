#pragma once
// The discover feed: content cards the maker's web service publishes as one
// JSON document. `loadContent()` answers at once from local data (the cache
// file, else the caller's fallback document, else an empty feed);
// `fetchFresh()` fetches a new copy and, when it decodes, writes the received
// bytes unchanged to the cache file. Cache reads, writes and feed decoding of
// all instances run one at a time.
//
// `DiscoverThoughtsService` sends a user's free-text reaction with a few
// facts about the running system.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include "platform/net/HttpClient.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum class DiscoverContentType { tip, quote, affirmation, sponsored };
constexpr auto enumTable(DiscoverContentType) {
    using enum DiscoverContentType;
    return enumRawValues<DiscoverContentType>({
        {tip, "tip"},
        {quote, "quote"},
        {affirmation, "affirmation"},
        {sponsored, "sponsored"},
    });
}

struct DiscoverItem {
    std::string id;
    DiscoverContentType type = DiscoverContentType::tip;
    std::string title;
    std::string body;
    std::string icon;
    std::optional<std::string> url;
    std::optional<std::string> attribution;
    bool operator==(const DiscoverItem&) const = default;
};

struct DiscoverFeed {
    std::int64_t version = 0;
    std::vector<DiscoverItem> items;
    std::int64_t featuredIndex = 0;
    bool operator==(const DiscoverFeed&) const = default;

    // The item at `featuredIndex` clamped into the list; none when empty.
    [[nodiscard]] std::optional<DiscoverItem> featuredItem() const;

    // The whole document or nothing: a missing or mistyped required member,
    // or an unknown type, anywhere rejects it. Unlisted members are ignored.
    [[nodiscard]] static std::optional<DiscoverFeed> decode(std::string_view json);
    // The document with the same member names; absent url/attribution left out.
    [[nodiscard]] std::string encoded() const;
};

class DiscoverServiceProtocol {
public:
    virtual ~DiscoverServiceProtocol() = default;
    [[nodiscard]] virtual DiscoverFeed loadContent() = 0;
    [[nodiscard]] virtual std::optional<DiscoverFeed> fetchFresh(std::stop_token stop = {}) = 0;
};

class DiscoverService final : public DiscoverServiceProtocol {
public:
    static constexpr std::chrono::seconds requestTimeout{10};

    // The feed address: the argument, else TOLVANE_DISCOVER_URL when valid,
    // else "/api/discover.json" on the web service (none in builds without
    // one: `fetchFresh` then answers none). The cache path: the argument, else
    // the application-support folder's "discover-cache.json".
    DiscoverService(std::optional<std::string> feedURL, std::optional<std::string> cachePath,
                    std::vector<std::uint8_t> fallbackData,
                    platform::HttpClient& session = platform::HttpClient::shared());

    [[nodiscard]] const std::optional<std::string>& feedURL() const { return feedURL_; }
    [[nodiscard]] const std::string& cachePath() const { return cachePath_; }

    [[nodiscard]] DiscoverFeed loadContent() override;
    [[nodiscard]] std::optional<DiscoverFeed> fetchFresh(std::stop_token stop = {}) override;

private:
    std::optional<std::string> feedURL_;
    std::string cachePath_;
    std::vector<std::uint8_t> fallbackData_;
    platform::HttpClient& session_;
};

class DiscoverThoughtsError final : public Error {
public:
    enum class Case { network, encodingFailed, serverError, notConfigured };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return enumCaseNames<Case>({
            {network, "network"},
            {encodingFailed, "encodingFailed"},
            {serverError, "serverError"},
            {notConfigured, "notConfigured"},
        });
    }

    static DiscoverThoughtsError network(std::string text) { return {Case::network, std::move(text)}; }
    static DiscoverThoughtsError encodingFailed() { return {Case::encodingFailed, {}}; }
    static DiscoverThoughtsError serverError() { return {Case::serverError, {}}; }
    // No address: the build has no web service and
    // TOLVANE_DISCOVER_THOUGHTS_URL is not set to a valid address.
    static DiscoverThoughtsError notConfigured() { return {Case::notConfigured, {}}; }

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "DiscoverThoughtsError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    DiscoverThoughtsError(Case errorCase, std::string text) : case_(errorCase), text_(std::move(text)) {}
    Case case_;
    std::string text_;
};

class DiscoverThoughtsServiceProtocol {
public:
    virtual ~DiscoverThoughtsServiceProtocol() = default;
    virtual void submitThought(const std::string& message, std::stop_token stop = {}) = 0;
};

class DiscoverThoughtsService final : public DiscoverThoughtsServiceProtocol {
public:
    static constexpr std::chrono::seconds requestTimeout{10};

    // The argument, else TOLVANE_DISCOVER_THOUGHTS_URL when valid, else
    // "/api/discover-thoughts" on the web service.
    explicit DiscoverThoughtsService(std::optional<std::string> endpoint = std::nullopt,
                                     platform::HttpClient& session = platform::HttpClient::shared());

    [[nodiscard]] const std::optional<std::string>& endpoint() const { return endpoint_; }
    void submitThought(const std::string& message, std::stop_token stop = {}) override;

private:
    std::optional<std::string> endpoint_;
    platform::HttpClient& session_;
};

}  // namespace tolvane
