#pragma once
// Edit distance, for matching custom vocabulary against recognised words.

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string_view>
#include <vector>

namespace sonarith {

class StringUtils {
public:
    StringUtils() = delete;

    // Insertions, deletions and substitutions between two texts, counted over
    // user-perceived characters compared by canonical equivalence.
    [[nodiscard]] static int levenshteinDistance(std::string_view a, std::string_view b);

    // The same over any two sequences of comparable elements.
    template <typename T>
    [[nodiscard]] static int levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
        const std::size_t m = a.size();
        const std::size_t n = b.size();
        if (m == 0) {
            return static_cast<int>(n);
        }
        if (n == 0) {
            return static_cast<int>(m);
        }
        // Two rows of the (m + 1) × (n + 1) table.
        std::vector<int> previous(n + 1);
        std::vector<int> current(n + 1);
        std::iota(previous.begin(), previous.end(), 0);
        for (std::size_t i = 1; i <= m; ++i) {
            current[0] = static_cast<int>(i);
            for (std::size_t j = 1; j <= n; ++j) {
                const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
                current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            }
            std::swap(previous, current);
        }
        return previous[n];
    }
};

}  // namespace sonarith
