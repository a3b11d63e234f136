#include "speech/vocabulary/BKTree.hpp"

#include "platform/text/Text.hpp"
#include "speech/hub/StringUtils.hpp"

#include <algorithm>

namespace sonarith {

BKTree::Node::Node(CustomVocabularyTerm term, std::string normalizedText)
    : term(std::move(term)), normalizedText(std::move(normalizedText)) {}

BKTree::Node::~Node() {
    std::vector<std::unique_ptr<Node>> pending;
    for (auto& [key, child] : children) pending.push_back(std::move(child));
    children.clear();
    while (!pending.empty()) {
        std::unique_ptr<Node> node = std::move(pending.back());
        pending.pop_back();
        for (auto& [key, child] : node->children) pending.push_back(std::move(child));
        node->children.clear();
    }
}

std::int64_t BKTree::distance(std::string_view a, std::string_view b) {
    return StringUtils::levenshteinDistance(a, b);
}

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
    std::unique_ptr<Node> root;
    for (const auto& term : terms) {
        if (!root) {
            root = std::make_unique<Node>(term, term.textLowercased);
            continue;
        }
        Node* node = root.get();
        while (true) {
            const std::int64_t d = distance(term.textLowercased, node->normalizedText);
            auto& child = node->children[d];
            if (!child) {
                child = std::make_unique<Node>(term, term.textLowercased);
                break;
            }
            node = child.get();
        }
    }
    root_ = std::move(root);
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (!root_ || maxDistance < 0) return results;
    const std::string q = platform::lowercased(query);
    std::vector<const Node*> pending{root_.get()};
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        const std::int64_t d = distance(q, node->normalizedText);
        if (d <= maxDistance) results.push_back({node->term, node->normalizedText, d});
        const std::int64_t low = std::max<std::int64_t>(d - maxDistance, 0);
        const std::int64_t high = d + maxDistance;
        // Pushed in descending key order so that the smallest key is visited first.
        auto first = node->children.lower_bound(low);
        auto last = node->children.upper_bound(high);
        for (auto it = last; it != first;) {
            --it;
            pending.push_back(it->second.get());
        }
    }
    return results;
}

}  // namespace sonarith
