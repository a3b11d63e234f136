#include "speech/diarization/nemotron3/Nemotron3Config.hpp"

#include "base/ASCIIText.hpp"
#include "base/Error.hpp"

#include <array>
#include <utility>

namespace sonarith {

namespace {

int checkedAdd(int a, int b) {
    int sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) tolvane::fatal("Nemotron 3 configuration size overflows");
    return sum;
}

int checkedMultiply(int a, int b) {
    int product = 0;
    if (__builtin_mul_overflow(a, b, &product)) tolvane::fatal("Nemotron 3 configuration size overflows");
    return product;
}

struct NamedPreset {
    std::string_view name;
    Nemotron3Config config;
};

Nemotron3Config make(int chunkLen, int rightContext, int fifoLen, int period, const char* file, bool split = false) {
    return {chunkLen, 0, rightContext, fifoLen, 264, period, file, split};
}

const std::array<NamedPreset, 15>& presets() {
    static const std::array<NamedPreset, 15> table = {{
        {"offline", make(340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc")},
        {"low", make(9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc")},
        {"verylow", make(6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc")},
        {"ultra", make(3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc")},
        {"fast", make(9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc")},
        {"efficient", make(48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc")},
        {"fast24", make(24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc")},
        {"fast32", make(32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc")},
        {"fast128", make(128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc")},
        {"fast32-split", make(32, 4, 40, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true)},
        {"fast32-split-w8a8", make(32, 4, 40, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true)},
        {"c128-split", make(128, 4, 40, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true)},
        {"c128-split-w8a8", make(128, 4, 40, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true)},
        {"c192-split", make(192, 4, 40, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true)},
        {"c256-split", make(256, 4, 40, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true)},
    }};
    return table;
}

const Nemotron3Config& named(std::string_view name) {
    for (const auto& entry : presets()) {
        if (entry.name == name) return entry.config;
    }
    tolvane::fatal("unknown Nemotron 3 preset");
}

}  // namespace

Nemotron3Config::Nemotron3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen,
                                 int spkcacheLen, int spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph)
    : chunkLen(chunkLen),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheLen(spkcacheLen),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod),
      modelFileName(std::move(modelFileName)),
      splitGraph(splitGraph) {}

int Nemotron3Config::chunkEncFrames() const { return checkedAdd(checkedAdd(chunkLen, chunkLeftContext), chunkRightContext); }

int Nemotron3Config::chunkMelFrames() const { return checkedMultiply(chunkEncFrames(), subsamplingFactor); }

int Nemotron3Config::packedFrames() const { return checkedAdd(checkedAdd(fifoLen, spkcacheLen), chunkEncFrames()); }

std::string Nemotron3Config::hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }

double Nemotron3Config::chunkSeconds() const { return double(checkedMultiply(chunkLen, subsamplingFactor)) * 0.01; }

double Nemotron3Config::latencySeconds() const {
    return double(checkedMultiply(checkedAdd(chunkLen, chunkRightContext), subsamplingFactor)) * 0.01;
}

const Nemotron3Config& Nemotron3Config::offline() { return named("offline"); }
const Nemotron3Config& Nemotron3Config::low() { return named("low"); }
const Nemotron3Config& Nemotron3Config::veryLow() { return named("verylow"); }
const Nemotron3Config& Nemotron3Config::ultraLow() { return named("ultra"); }
const Nemotron3Config& Nemotron3Config::fast() { return named("fast"); }
const Nemotron3Config& Nemotron3Config::efficient() { return named("efficient"); }
const Nemotron3Config& Nemotron3Config::fast24() { return named("fast24"); }
const Nemotron3Config& Nemotron3Config::fast32() { return named("fast32"); }
const Nemotron3Config& Nemotron3Config::fast128() { return named("fast128"); }

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
    constexpr std::string_view suffix = "-int8";
    if (name.ends_with(suffix)) {
        if (auto base = preset(name.substr(0, name.size() - suffix.size()))) {
            tolvane::replaceAll(base->modelFileName, ".mlmodelc", "_int8.mlmodelc");
            return base;
        }
    }
    for (const auto& entry : presets()) {
        if (entry.name == name) return entry.config;
    }
    return std::nullopt;
}

}  // namespace sonarith
