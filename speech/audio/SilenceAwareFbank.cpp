#include "speech/audio/SilenceAwareFbank.hpp"

#include <algorithm>
#include <cstddef>

namespace sonarith::SilenceAwareFbank {

namespace {
constexpr std::size_t kWindow = 400;
constexpr std::size_t kHop = 160;
}  // namespace

std::vector<bool> silentFrames(std::span<const float> audio, int frameCount) {
    const std::size_t n = audio.size();
    // prefix[i] = number of non-zero samples before sample i.
    std::vector<std::size_t> prefix(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + (audio[i] != 0.0f ? 1 : 0);
    std::vector<bool> silent(static_cast<std::size_t>(std::max(frameCount, 0)));
    for (std::size_t f = 0; f < silent.size(); ++f) {
        const std::size_t start = std::min(kHop * f, n);
        const std::size_t end = std::min(start + kWindow, n);
        silent[f] = prefix[end] == prefix[start];
    }
    return silent;
}

}  // namespace sonarith::SilenceAwareFbank
