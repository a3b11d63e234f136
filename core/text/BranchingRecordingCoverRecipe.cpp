#include "core/text/BranchingRecordingCoverRecipe.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

namespace {

constexpr std::uint64_t fnvOffsetBasis = 0xCBF29CE484222325ULL;
constexpr std::uint64_t fnvPrime = 0x100000001B3ULL;
constexpr std::uint64_t splitMixIncrement = 0x9E3779B97F4A7C15ULL;
constexpr double piOverThree = 1.0471975511965976;

std::uint64_t stableSeed(const UUID& recordingID, std::string_view domain) {
    const std::string prefix =
        "Tolvane.recording-cover.v" + std::to_string(BranchingRecordingCoverRecipe::version) + "." + std::string(domain);
    std::uint64_t hash = fnvOffsetBasis;
    const auto mix = [&](std::uint8_t byte) {
        hash ^= byte;
        hash *= fnvPrime;
    };
    for (const char c : prefix) mix(static_cast<std::uint8_t>(c));
    for (const auto byte : recordingID.bytes()) mix(byte);
    return hash;
}

// The n-th SplitMix64 output (n = 1, 2, ...) from `seed`.
std::uint64_t draw(std::uint64_t seed, std::uint64_t n) {
    std::uint64_t z = seed + n * splitMixIncrement;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The top 53 bits of draw n as a fraction in [0, 1).
double unit(std::uint64_t seed, std::uint64_t n) {
    return static_cast<double>(draw(seed, n) >> 11) * 0x1.0p-53;
}

struct HSL {
    double h = 0;
    double s = 0;
    double l = 0;
};

HSL rgbToHSL(const BranchingRecordingCoverColor& c) {
    const double max = std::max({c.red, c.green, c.blue});
    const double min = std::min({c.red, c.green, c.blue});
    const double d = max - min;
    HSL hsl;
    hsl.l = (max + min) / 2;
    if (d > 0) {
        hsl.s = hsl.l > 0.5 ? d / (2 - max - min) : d / (max + min);
        if (max == c.red) {
            hsl.h = ((c.green - c.blue) / d + (c.green < c.blue ? 6 : 0)) / 6;
        } else if (max == c.green) {
            hsl.h = ((c.blue - c.red) / d + 2) / 6;
        } else {
            hsl.h = ((c.red - c.green) / d + 4) / 6;
        }
    }
    return hsl;
}

double hueChannel(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 1.0 / 2) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

}  // namespace

BranchingRecordingCoverColor BranchingRecordingCoverRecipe::hueShifted(const BranchingRecordingCoverColor& color,
                                                                       double degrees) {
    const HSL hsl = rgbToHSL(color);
    if (!(hsl.s > 0)) return {hsl.l, hsl.l, hsl.l};
    const double q = hsl.l < 0.5 ? hsl.l * (1 + hsl.s) : hsl.l + hsl.s - hsl.l * hsl.s;
    const double p = 2 * hsl.l - q;
    double hue = std::fmod(hsl.h + degrees / 360, 1.0);
    if (hue < 0) hue += 1;
    return {hueChannel(p, q, hue + 1.0 / 3), hueChannel(p, q, hue), hueChannel(p, q, hue - 1.0 / 3)};
}

BranchingRecordingCoverRecipe::BranchingRecordingCoverRecipe(const UUID& recordingID) {
    const auto g = stableSeed(recordingID, "geometry");
    const auto k = stableSeed(recordingID, "ink");
    center.x = (unit(g, 1) - 0.5) * 0.02 + 0.5;
    center.y = (unit(g, 2) - 0.5) * 0.02 + 0.4;
    radius = (unit(g, 3) * 0.012 + 0.168) * presentScale;
    rotation = unit(g, 4) * piOverThree;
    const auto first = static_cast<int>(draw(g, 5) % std::uint64_t{ringCount});
    const auto second = static_cast<int>(draw(g, 6) % std::uint64_t{ringCount});
    litRingIndexes = first == second ? std::vector<int>{first}
                                     : std::vector<int>{std::min(first, second), std::max(first, second)};
    hueShiftDegrees = (unit(k, 1) - 0.5) * (2 * maximumHueShiftDegrees);
    ink = hueShifted(baseInk, hueShiftDegrees);
    pale = hueShifted(basePale, hueShiftDegrees);
}

}  // namespace tolvane
