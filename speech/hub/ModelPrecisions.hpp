#pragma once
// Precision, variant and placement choices of several model families, as the
// model catalogue needs them to name those families' files.

#include <array>

namespace sonarith {

// Precision of the Parakeet Unified encoder.
enum class UnifiedEncoderPrecision { int8, fp16 };
inline constexpr std::array<UnifiedEncoderPrecision, 2> allUnifiedEncoderPrecisions = {
    UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16};

// Precision of the Canary recognizer's encoder and decoder.
enum class CanaryPrecision { int4, fp16, int8 };
inline constexpr std::array<CanaryPrecision, 3> allCanaryPrecisions = {CanaryPrecision::int4, CanaryPrecision::fp16,
                                                                       CanaryPrecision::int8};

// Model generation of the LocalVQE enhancer.
enum class LocalVqeVariant { v13, v12 };
inline constexpr std::array<LocalVqeVariant, 2> allLocalVqeVariants = {LocalVqeVariant::v13, LocalVqeVariant::v12};

// Chunk length the LocalVQE enhancer processes at a time.
enum class LocalVqeChunk { realtime16ms, batch256ms };
inline constexpr std::array<LocalVqeChunk, 2> allLocalVqeChunks = {LocalVqeChunk::realtime16ms,
                                                                   LocalVqeChunk::batch256ms};

// Weight precision of the PocketTTS synthesizer.
enum class PocketTtsPrecision { fp16, int8 };
inline constexpr std::array<PocketTtsPrecision, 2> allPocketTtsPrecisions = {PocketTtsPrecision::fp16,
                                                                             PocketTtsPrecision::int8};

// Where the PocketTTS models run.
enum class PocketTtsModelPlacement { gpu, ane, aneState };
inline constexpr std::array<PocketTtsModelPlacement, 3> allPocketTtsModelPlacements = {
    PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState};

// Output capacity of the small Chatterbox synthesizer.
enum class ChatterboxNanoOutputCapacity { standard, extended };
inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> allChatterboxNanoOutputCapacities = {
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};

}  // namespace sonarith
