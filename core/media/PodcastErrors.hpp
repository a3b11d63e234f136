#pragma once
// The failures of the podcast road: link resolution, directory search, feed
// reading and episode download. Each description is a complete user-facing
// sentence; the cases with a detail carry it as their payload.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>
#include <string_view>

namespace tolvane {

// Resolving a directory link to one episode.
class PodcastResolveError final : public Error {
public:
    enum class Kind { lookupFailed, invalidURL, episodeNotFound, noPlayableAudio };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {lookupFailed, "lookupFailed"},
            {invalidURL, "invalidURL"},
            {episodeNotFound, "episodeNotFound"},
            {noPlayableAudio, "noPlayableAudio"},
        });
    }

    static PodcastResolveError lookupFailed(std::string detail) { return {Kind::lookupFailed, std::move(detail)}; }
    static PodcastResolveError invalidURL() { return {Kind::invalidURL, {}}; }
    static PodcastResolveError episodeNotFound() { return {Kind::episodeNotFound, {}}; }
    static PodcastResolveError noPlayableAudio() { return {Kind::noPlayableAudio, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The payload of `lookupFailed`; empty for the other cases.
    [[nodiscard]] const std::string& detail() const { return detail_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "PodcastResolveError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    PodcastResolveError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

// Searching the podcast directory (also a free-text query that finds no show).
class PodcastSearchError final : public Error {
public:
    enum class Kind { requestFailed, emptyQuery, decodeFailed, noResults };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {requestFailed, "requestFailed"},
            {emptyQuery, "emptyQuery"},
            {decodeFailed, "decodeFailed"},
            {noResults, "noResults"},
        });
    }

    static PodcastSearchError requestFailed(std::string detail) { return {Kind::requestFailed, std::move(detail)}; }
    static PodcastSearchError emptyQuery() { return {Kind::emptyQuery, {}}; }
    static PodcastSearchError decodeFailed() { return {Kind::decodeFailed, {}}; }
    static PodcastSearchError noResults() { return {Kind::noResults, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "PodcastSearchError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    PodcastSearchError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

// Reading a show's feed.
class PodcastFeedError final : public Error {
public:
    enum class Kind { parseFailed, noEpisodes };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {parseFailed, "parseFailed"},
            {noEpisodes, "noEpisodes"},
        });
    }

    static PodcastFeedError parseFailed(std::string detail) { return {Kind::parseFailed, std::move(detail)}; }
    static PodcastFeedError noEpisodes() { return {Kind::noEpisodes, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "PodcastFeedError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    PodcastFeedError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

// Downloading an episode's audio.
class PodcastAudioFetchError final : public Error {
public:
    enum class Kind { requestFailed, writeFailed, invalidURL };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {requestFailed, "requestFailed"},
            {writeFailed, "writeFailed"},
            {invalidURL, "invalidURL"},
        });
    }

    static PodcastAudioFetchError requestFailed(std::string detail) {
        return {Kind::requestFailed, std::move(detail)};
    }
    static PodcastAudioFetchError writeFailed(std::string detail) { return {Kind::writeFailed, std::move(detail)}; }
    static PodcastAudioFetchError invalidURL() { return {Kind::invalidURL, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "PodcastAudioFetchError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    PodcastAudioFetchError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace tolvane
