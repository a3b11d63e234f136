#pragma once
// The catalogue of the model repositories of the Sonarith speech package.
//
// One case per downloadable model set. The raw value is the set's identifier
// on the model hub; the other properties tell where to fetch it from
// (`remotePath`, `subPath`, `revision`) and where it lives below the models
// root (`folderName`, which may name a nested folder).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sonarith {

enum class Repo {
    cuaS1Forms,
    vad,
    localVqe,
    parakeetV3,
    parakeetRedux,
    parakeetUltra,
    phonon2,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    kokoroAneJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    inflectMicro,
    inflectNano,
    dizazivInt8,
    dizazivFp32,
    chatterbox,
    chatterboxNano,
};

inline constexpr std::size_t kRepoCaseCount = 49;

// Every case in declaration order.
inline constexpr std::array<Repo, kRepoCaseCount> allRepoCases = [] {
    std::array<Repo, kRepoCaseCount> cases{};
    for (std::size_t i = 0; i < kRepoCaseCount; ++i) {
        cases[i] = static_cast<Repo>(i);
    }
    return cases;
}();

// The publisher namespace every raw value starts with, "/" included.
inline constexpr std::string_view kRepoOwnerPrefix = "Ketterby/";

// The commit the diarization models are pinned to.
inline constexpr std::string_view kDiarizerPinnedRevision = "8f2c6a41d07e93b5c1e4fa260d98b7335e1c4a07";

// The hub identifier, such as "Ketterby/silero-vad-coreml".
[[nodiscard]] std::string_view rawValue(Repo repo);
// The case whose raw value equals `raw` exactly; none for any other text.
[[nodiscard]] std::optional<Repo> repoFromRaw(std::string_view raw);
// The case's own name in code, such as "parakeetV3".
[[nodiscard]] std::string_view caseName(Repo repo);

// The raw value without the leading "Ketterby/".
[[nodiscard]] std::string_view name(Repo repo);
// The hub repository to list and fetch from: the parent repository for a
// set kept in a sub-folder, else the raw value.
[[nodiscard]] std::string_view remotePath(Repo repo);
// The folder inside the hub repository that holds the set, when it has one.
[[nodiscard]] std::optional<std::string_view> subPath(Repo repo);
// The folder below the models root; may contain "/".
[[nodiscard]] std::string folderName(Repo repo);
// The hub revision to fetch: "main", or the pinned commit for `diarizer`.
[[nodiscard]] std::string_view revision(Repo repo);

}  // namespace sonarith
