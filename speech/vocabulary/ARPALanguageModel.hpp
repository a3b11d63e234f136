#pragma once
// A word bigram language model read from an ARPA back-off file, scoring a
// word after an optional previous word with Katz-style back-off. Scores are
// natural logarithms.

#include "base/Error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sonarith {

class ARPAError final : public tolvane::Error {
public:
    enum class Case { cannotOpen };

    static ARPAError cannotOpen(std::string path) { return ARPAError(std::move(path)); }

    [[nodiscard]] Case errorCase() const noexcept { return Case::cannotOpen; }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }

    // "Cannot open ARPA file: <path>"
    [[nodiscard]] std::string description() const override { return "Cannot open ARPA file: " + path_; }
    [[nodiscard]] std::string typeName() const override { return "ARPAError"; }
    [[nodiscard]] std::string caseName() const override { return "cannotOpen"; }

private:
    explicit ARPAError(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;  // natural log
        float backoff = 0;  // natural log; 0 when the file gives none
        bool operator==(const Entry&) const = default;
    };

    // ln 10: turns the file's base-10 logarithms into natural ones.
    static constexpr float log10ToNat = 2.3025851f;
    // The score of a word without a unigram entry (about ln 10^−10).
    static constexpr float unkLogProb = -23.026f;

    // Words compare exactly (case-sensitive).
    std::unordered_map<std::string, Entry> unigrams;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

    bool operator==(const ARPALanguageModel&) const = default;

    // Reads the "\1-grams:" and "\2-grams:" sections (tab-separated fields),
    // ignoring higher orders and stopping at "\end\". A line whose first field
    // is not a number is logged and skipped; a line that is not valid UTF-8
    // ends the load with a warning, and what was read so far is returned.
    // Throws ARPAError::cannotOpen.
    [[nodiscard]] static ARPALanguageModel load(const std::filesystem::path& from);

    // The bigram's probability when there is one; otherwise the previous
    // word's back-off weight (0 without one) plus the word's unigram
    // probability (`unkLogProb` without one).
    [[nodiscard]] float score(std::string_view word, std::optional<std::string_view> prev = std::nullopt) const;
};

}  // namespace sonarith
