#pragma once
// The parameters of a recording's generated cover picture, derived from
// nothing but the recording's id: a centre, radius and rotation, which of
// seven rings are lit, a hue shift and the two hue-shifted colours.
//
// The recipe is a pure function of the id and bit-identical on every machine
// and in every run: the seeds are 64-bit FNV-1a hashes of
// "Tolvane.recording-cover.v2." + domain ("geometry" or "ink") followed by the
// 16 bytes of the id, the draws come from SplitMix64 (draw n is the output for
// the state seed + n * 0x9E3779B97F4A7C15, its unit value the top 53 bits),
// and the arithmetic is plain IEEE double (the build never uses fast math).
// The front end draws the picture; nothing here does.

#include "base/UUID.hpp"

#include <vector>

namespace tolvane {

struct BranchingRecordingCoverPoint {
    double x = 0;
    double y = 0;

    bool operator==(const BranchingRecordingCoverPoint&) const = default;
};

// Components from 0 to 1.
struct BranchingRecordingCoverColor {
    double red = 0;
    double green = 0;
    double blue = 0;

    bool operator==(const BranchingRecordingCoverColor&) const = default;
};

struct BranchingRecordingCoverRecipe {
    static constexpr int version = 2;
    static constexpr int ringCount = 7;
    static constexpr double presentScale = 0.76;
    static constexpr double maximumHueShiftDegrees = 12;
    static constexpr BranchingRecordingCoverColor nightBackground{20.0 / 255, 25.0 / 255, 27.0 / 255};
    static constexpr BranchingRecordingCoverColor baseInk{126.0 / 255, 168.0 / 255, 154.0 / 255};
    static constexpr BranchingRecordingCoverColor basePale{186.0 / 255, 214.0 / 255, 204.0 / 255};

    // x in [0.49, 0.51), y in [0.39, 0.41).
    BranchingRecordingCoverPoint center;
    // In [0.168, 0.180) * presentScale.
    double radius = 0;
    // Radians in [0, pi/3).
    double rotation = 0;
    // One or two distinct rings from 0 to 6, ascending.
    std::vector<int> litRingIndexes;
    // In [-12, 12).
    double hueShiftDegrees = 0;
    BranchingRecordingCoverColor ink;
    BranchingRecordingCoverColor pale;

    BranchingRecordingCoverRecipe() = default;
    explicit BranchingRecordingCoverRecipe(const UUID& recordingID);

    bool operator==(const BranchingRecordingCoverRecipe&) const = default;

    // `color` with its HSL hue turned by `degrees`; a grey stays grey.
    [[nodiscard]] static BranchingRecordingCoverColor hueShifted(const BranchingRecordingCoverColor& color,
                                                                 double degrees);
};

}  // namespace tolvane
