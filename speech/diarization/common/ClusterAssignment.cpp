#include "speech/diarization/common/ClusterAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace sonarith {

std::vector<int> HungarianAssignment::solve(const std::vector<std::int64_t>& costSquare, int n) {
    if (n <= 0) return {};
    constexpr std::int64_t infinity = (std::int64_t{1} << 61) - 1;
    const auto size = static_cast<std::size_t>(n) + 1;
    std::vector<std::int64_t> u(size, 0);
    std::vector<std::int64_t> v(size, 0);
    std::vector<std::size_t> match(size, 0);
    std::vector<std::size_t> way(size, 0);
    std::vector<std::int64_t> minv(size);
    std::vector<bool> used(size);
    const auto cost = [&](std::size_t row, std::size_t column) {
        return costSquare[(row - 1) * static_cast<std::size_t>(n) + (column - 1)];
    };

    for (std::size_t i = 1; i < size; ++i) {
        match[0] = i;
        std::size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), infinity);
        std::fill(used.begin(), used.end(), false);
        do {
            used[j0] = true;
            const std::size_t i0 = match[j0];
            std::int64_t delta = infinity;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j < size; ++j) {
                if (used[j]) continue;
                const std::int64_t current = cost(i0, j) - u[i0] - v[j];
                if (current < minv[j]) {
                    minv[j] = current;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (std::size_t j = 0; j < size; ++j) {
                if (used[j]) {
                    u[match[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (match[j0] != 0);
        do {
            const std::size_t j1 = way[j0];
            match[j0] = match[j1];
            j0 = j1;
        } while (j0 != 0);
    }

    std::vector<int> answer(static_cast<std::size_t>(n), -1);
    for (std::size_t j = 1; j < size; ++j) {
        if (match[j] != 0) answer[match[j] - 1] = static_cast<int>(j - 1);
    }
    return answer;
}

std::vector<int> HungarianAssignment::maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    if (scores.empty()) return {};
    const std::size_t rows = scores.size();
    const std::size_t columns = scores.front().size();
    if (columns == 0) return std::vector<int>(rows, -1);

    bool anyFinite = false;
    double highest = 0;
    double lowest = 0;
    for (const auto& row : scores) {
        for (const double value : row) {
            if (!std::isfinite(value)) continue;
            highest = anyFinite ? std::max(highest, value) : value;
            lowest = anyFinite ? std::min(lowest, value) : value;
            anyFinite = true;
        }
    }
    const double fill = anyFinite ? lowest - 1 : -1;
    const std::size_t m = std::max(rows, columns);
    std::vector<std::int64_t> costs(m * m, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            const double value = std::isfinite(scores[r][c]) ? scores[r][c] : fill;
            costs[r * m + c] = std::llround((highest - value) * 1'000'000);
        }
    }
    const std::vector<int> solved = solve(costs, static_cast<int>(m));
    std::vector<int> answer(rows, -1);
    for (std::size_t r = 0; r < rows; ++r) {
        if (solved[r] >= 0 && static_cast<std::size_t>(solved[r]) < columns) answer[r] = solved[r];
    }
    return answer;
}

std::vector<int> ConstrainedClusterAssignment::assign(const std::vector<std::vector<double>>& scores,
                                                      const std::vector<int>& chunkIndices) {
    std::vector<int> labels(scores.size(), -2);
    std::map<int, std::vector<std::size_t>> windows;
    for (std::size_t i = 0; i < scores.size(); ++i) windows[chunkIndices[i]].push_back(i);
    for (const auto& [window, members] : windows) {
        std::vector<std::vector<double>> block;
        block.reserve(members.size());
        for (const std::size_t member : members) block.push_back(scores[member]);
        const std::vector<int> chosen = HungarianAssignment::maxScoreAssignment(block);
        for (std::size_t i = 0; i < members.size(); ++i) labels[members[i]] = chosen[i] >= 0 ? chosen[i] : -2;
    }
    return labels;
}

}  // namespace sonarith
