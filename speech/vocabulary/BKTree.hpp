#pragma once
// A Burkhard-Keller tree over vocabulary terms: terms keyed by their
// lower-cased text, distances counted in user-perceived characters
// (Levenshtein, characters equal up to canonical equivalence), and a search
// for every term within a bound of a query.

#include "speech/vocabulary/CustomVocabularyTerm.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sonarith {

// Immutable once built; copies share the nodes.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;  // the term's lower-cased text
        std::int64_t distance = 0;
        bool operator==(const SearchResult&) const = default;
    };

    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        // Every term under key k lies at distance k from this node's text.
        std::map<std::int64_t, std::unique_ptr<Node>> children;

        Node(CustomVocabularyTerm term, std::string normalizedText);
        // Takes chains apart without recursion.
        ~Node();
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
    };

    // Inserts the terms one by one in the given order, each descending along
    // the child of its distance until that child is missing.
    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms = {});

    // Every term whose lower-cased text lies within `maxDistance` of the
    // lower-cased query, depth first, children in ascending key order; a
    // negative bound finds nothing.
    [[nodiscard]] std::vector<SearchResult> search(std::string_view query, std::int64_t maxDistance) const;

    [[nodiscard]] bool isEmpty() const noexcept { return root_ == nullptr; }
    [[nodiscard]] std::int64_t count() const noexcept { return termCount_; }
    [[nodiscard]] const Node* root() const noexcept { return root_.get(); }

    // The edit distance the tree is built on.
    [[nodiscard]] static std::int64_t distance(std::string_view a, std::string_view b);

private:
    std::shared_ptr<const Node> root_;
    std::int64_t termCount_ = 0;
};

}  // namespace sonarith
