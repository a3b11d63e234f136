#pragma once
// The catalogue of the model repositories of the Sonarith speech package.
//
// One case per downloadable model set. The raw value is the set's identifier
// on the model hub; the other properties tell where to fetch it from
// (`remotePath`, `subPath`, `revision`) and where it lives below the models
// root (`folderName`, which may name a nested folder).

#include "base/EnumTable.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sonarith {

using tolvane::allCases;
using tolvane::caseName;
using tolvane::fromRaw;
using tolvane::rawValue;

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

// The raw value is the hub identifier, such as "Ketterby/silero-vad-coreml";
// the case name is the case's own name in code, such as "parakeetV3".
constexpr auto enumTable(Repo) {
    using enum Repo;
    return tolvane::enumRawValues<Repo>({
        {cuaS1Forms, "Ketterby/cua-s1-forms-coreml", "cuaS1Forms"},
        {vad, "Ketterby/silero-vad-coreml", "vad"},
        {localVqe, "Ketterby/localvqe-coreml", "localVqe"},
        {parakeetV3, "Ketterby/parakeet-tdt-0.6b-v3-coreml", "parakeetV3"},
        {parakeetRedux, "Ketterby/parakeet-redux-coreml", "parakeetRedux"},
        {parakeetUltra, "Ketterby/parakeet-ultra-coreml", "parakeetUltra"},
        {phonon2, "Ketterby/phonon-2-coreml", "phonon2"},
        {parakeetV2, "Ketterby/parakeet-tdt-0.6b-v2-coreml", "parakeetV2"},
        {parakeetCtc110m, "Ketterby/parakeet-ctc-110m-coreml", "parakeetCtc110m"},
        {parakeetCtc06b, "Ketterby/parakeet-ctc-0.6b-coreml", "parakeetCtc06b"},
        {senseVoiceSmall, "Ketterby/sensevoice-small-coreml", "senseVoiceSmall"},
        {campPlus, "Ketterby/campplus-coreml", "campPlus"},
        {fsmnVad, "Ketterby/fsmn-vad-coreml", "fsmnVad"},
        {paraformerLargeZh, "Ketterby/paraformer-large-zh-coreml", "paraformerLargeZh"},
        {parakeetJa, "Ketterby/parakeet-0.6b-ja-coreml", "parakeetJa"},
        {parakeetEou160, "Ketterby/parakeet-realtime-eou-120m-coreml/160ms", "parakeetEou160"},
        {parakeetEou320, "Ketterby/parakeet-realtime-eou-120m-coreml/320ms", "parakeetEou320"},
        {parakeetEou1280, "Ketterby/parakeet-realtime-eou-120m-coreml/1280ms", "parakeetEou1280"},
        {nemotronStreaming2240, "Ketterby/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotronStreaming2240"},
        {nemotronStreaming1120, "Ketterby/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotronStreaming1120"},
        {nemotronStreaming560, "Ketterby/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotronStreaming560"},
        {parakeetUnified, "Ketterby/parakeet-unified-en-0.6b-coreml", "parakeetUnified"},
        {nemotronMultilingual, "Ketterby/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotronMultilingual"},
        {diarizer, "Ketterby/speaker-diarization-coreml", "diarizer"},
        {kokoro, "Ketterby/kokoro-82m-coreml", "kokoro"},
        {kokoroAne, "Ketterby/kokoro-82m-coreml/ANE", "kokoroAne"},
        {kokoroAneZh, "Ketterby/kokoro-82m-coreml/ANE-zh", "kokoroAneZh"},
        {kokoroAneJa, "Ketterby/kokoro-82m-coreml/ANE-ja", "kokoroAneJa"},
        {sortformer, "Ketterby/diar-streaming-sortformer-coreml", "sortformer"},
        {nemotron3Diarization, "Ketterby/nemotron-3-diarization-coreml", "nemotron3Diarization"},
        {lseendAmi, "Ketterby/ls-eend-coreml/optimized/ami", "lseendAmi"},
        {lseendCallHome, "Ketterby/ls-eend-coreml/optimized/ch", "lseendCallHome"},
        {lseendDihard2, "Ketterby/ls-eend-coreml/optimized/dih2", "lseendDihard2"},
        {lseendDihard3, "Ketterby/ls-eend-coreml/optimized/dih3", "lseendDihard3"},
        {pocketTts, "Ketterby/pocket-tts-coreml", "pocketTts"},
        {multilingualG2p, "Ketterby/charsiu-g2p-byt5-coreml", "multilingualG2p"},
        {parakeetTdtCtc110m, "Ketterby/parakeet-tdt-ctc-110m-coreml", "parakeetTdtCtc110m"},
        {cohereTranscribeCoreml, "Ketterby/cohere-transcribe-03-2026-coreml/q8", "cohereTranscribeCoreml"},
        {canary1bV2, "Ketterby/canary-1b-v2-coreml", "canary1bV2"},
        {styletts2, "Ketterby/StyleTTS-2-coreml/iteration_3/compiled", "styletts2"},
        {supertonic3, "Ketterby/supertonic-3-coreml", "supertonic3"},
        {neuTts, "Ketterby/neutts-2e-coreml", "neuTts"},
        {luxtts, "Ketterby/luxtts-coreml", "luxtts"},
        {inflectMicro, "Ketterby/inflect-v2-coreml/micro", "inflectMicro"},
        {inflectNano, "Ketterby/inflect-v2-coreml/nano", "inflectNano"},
        {dizazivInt8, "Ketterby/dizaziv-8m-coreml/int8", "dizazivInt8"},
        {dizazivFp32, "Ketterby/dizaziv-8m-coreml/fp32", "dizazivFp32"},
        {chatterbox, "Ketterby/chatterbox-multilingual-coreml", "chatterbox"},
        {chatterboxNano, "Ketterby/chatterbox-nano-coreml", "chatterboxNano"},
    });
}

// The publisher namespace every raw value starts with, "/" included.
inline constexpr std::string_view kRepoOwnerPrefix = "Ketterby/";

// The commit the diarization models are pinned to.
inline constexpr std::string_view kDiarizerPinnedRevision = "8f2c6a41d07e93b5c1e4fa260d98b7335e1c4a07";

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
