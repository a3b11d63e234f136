#pragma once
// The builds of the batch Parakeet recognizer and every constant that differs
// between them: the hub repository (and so the folder) of the build, the
// blank token, the depth of the prediction network, the width of an encoder
// frame, whether the encoder is fused into the preprocessor, and whether the
// build belongs to the multilingual v3 family.

#include "base/EnumTable.hpp"
#include "speech/hub/Repo.hpp"

#include <string_view>

namespace sonarith {

enum class AsrModelVersion { v2, v3, redux, ultra, phonon2, tdtCtc110m, tdtJa };

constexpr auto enumTable(AsrModelVersion) {
    using enum AsrModelVersion;
    return tolvane::enumCaseNames<AsrModelVersion>({{v2, "v2"},
                                                    {v3, "v3"},
                                                    {redux, "redux"},
                                                    {ultra, "ultra"},
                                                    {phonon2, "phonon2"},
                                                    {tdtCtc110m, "tdtCtc110m"},
                                                    {tdtJa, "tdtJa"}});
}
using tolvane::allCases;
using tolvane::caseName;

// The hub repository the build is fetched from; its folder is the build's folder.
[[nodiscard]] Repo repository(AsrModelVersion version);
// Token id of the transducer's blank; every id below it is a real token.
[[nodiscard]] int blankId(AsrModelVersion version);
// Layers of the prediction network's LSTM state.
[[nodiscard]] int decoderLayers(AsrModelVersion version);
// Width of one encoder output frame.
[[nodiscard]] int encoderHiddenSize(AsrModelVersion version);
// True for tdtCtc110m alone: its preprocessor computes the encoder output too.
[[nodiscard]] bool hasFusedEncoder(AsrModelVersion version);
// True for v3, redux, ultra and phonon2.
[[nodiscard]] bool isV3Family(AsrModelVersion version);

}  // namespace sonarith
