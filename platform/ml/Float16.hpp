#pragma once
// Exact IEEE 754 half-precision conversions (round to nearest, ties to even).

#include <cstddef>
#include <cstdint>

namespace platform {

[[nodiscard]] std::uint16_t floatToHalf(float value) noexcept;
[[nodiscard]] float halfToFloat(std::uint16_t bits) noexcept;

// Planar conversions over `count` values.
void convertHalfToFloat(const std::uint16_t* source, float* destination, std::size_t count) noexcept;
void convertFloatToHalf(const float* source, std::uint16_t* destination, std::size_t count) noexcept;

// The value a float takes after a round trip through half precision.
[[nodiscard]] inline float roundToHalf(float value) noexcept { return halfToFloat(floatToHalf(value)); }

}  // namespace platform
