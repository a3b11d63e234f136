#pragma once
// Precision, variant and placement choices of several model families, as the
// model catalogue needs them to name those families' files.

#include "base/EnumTable.hpp"

namespace sonarith {

using tolvane::allCases;
using tolvane::fromRaw;
using tolvane::rawValue;

// Precision of the Parakeet Unified encoder; the raw value is the text of
// file names and settings ("int8", "fp16"), matched exactly.
enum class UnifiedEncoderPrecision { int8, fp16 };
constexpr auto enumTable(UnifiedEncoderPrecision) {
    using enum UnifiedEncoderPrecision;
    return tolvane::enumRawValues<UnifiedEncoderPrecision>({{int8, "int8"}, {fp16, "fp16"}});
}

// Precision of the Canary recognizer's encoder and decoder. The raw value
// is the hub variant and the text a caller names it by.
enum class CanaryPrecision { int4, fp16, int8 };
constexpr auto enumTable(CanaryPrecision) {
    using enum CanaryPrecision;
    return tolvane::enumRawValues<CanaryPrecision>({{int4, "int4"}, {fp16, "fp16"}, {int8, "int8"}});
}

// Model generation of the LocalVQE enhancer; the raw value is the version
// text that model file names and variant keys carry.
enum class LocalVqeVariant { v13, v12 };
constexpr auto enumTable(LocalVqeVariant) {
    using enum LocalVqeVariant;
    return tolvane::enumRawValues<LocalVqeVariant>({{v13, "v1.3", "v13"}, {v12, "v1.2", "v12"}});
}

// Samples one LocalVQE model call consumes, in whole frames of 256 samples
// (16 ms at 16 kHz); the raw value is the duration text of file names.
enum class LocalVqeChunk { realtime16ms, batch256ms };
constexpr auto enumTable(LocalVqeChunk) {
    using enum LocalVqeChunk;
    return tolvane::enumRawValues<LocalVqeChunk>(
        {{realtime16ms, "16ms", "realtime16ms"}, {batch256ms, "256ms", "batch256ms"}});
}

// Frames of 256 samples that one model call of the chunk consumes.
constexpr int framesPerCall(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? 1 : 16; }

// Samples that one model call of the chunk consumes: 256 or 4096.
constexpr int samplesPerCall(LocalVqeChunk chunk) { return framesPerCall(chunk) * 256; }

// Weight precision of the PocketTTS synthesizer.
enum class PocketTtsPrecision { fp16, int8 };
constexpr auto enumTable(PocketTtsPrecision) {
    using enum PocketTtsPrecision;
    return tolvane::enumCaseNames<PocketTtsPrecision>({{fp16, "fp16"}, {int8, "int8"}});
}

// Where the PocketTTS models run.
enum class PocketTtsModelPlacement { gpu, ane, aneState };
constexpr auto enumTable(PocketTtsModelPlacement) {
    using enum PocketTtsModelPlacement;
    return tolvane::enumCaseNames<PocketTtsModelPlacement>({{gpu, "gpu"}, {ane, "ane"}, {aneState, "aneState"}});
}

// Output capacity of the small Chatterbox synthesizer.
enum class ChatterboxNanoOutputCapacity { standard, extended };
constexpr auto enumTable(ChatterboxNanoOutputCapacity) {
    using enum ChatterboxNanoOutputCapacity;
    return tolvane::enumCaseNames<ChatterboxNanoOutputCapacity>({{standard, "standard"}, {extended, "extended"}});
}

}  // namespace sonarith
