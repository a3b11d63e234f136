#include "speech/hub/Repo.hpp"

#include <utility>

namespace sonarith {

namespace {

struct RepoEntry {
    std::string_view caseName;
    std::string_view rawValue;
    // Set for the sets kept in a sub-folder of a larger hub repository.
    std::string_view parentRepository;
    std::string_view subPath;
    // Set where the folder is a constant of the case rather than derived.
    std::string_view fixedFolder;
};

constexpr std::array<RepoEntry, kRepoCaseCount> kEntries = {{
    {"cuaS1Forms", "Ketterby/cua-s1-forms-coreml", {}, {}, {}},
    {"vad", "Ketterby/silero-vad-coreml", {}, {}, {}},
    {"localVqe", "Ketterby/localvqe-coreml", {}, {}, {}},
    {"parakeetV3", "Ketterby/parakeet-tdt-0.6b-v3-coreml", {}, {}, {}},
    {"parakeetRedux", "Ketterby/parakeet-redux-coreml", {}, {}, {}},
    {"parakeetUltra", "Ketterby/parakeet-ultra-coreml", {}, {}, {}},
    {"phonon2", "Ketterby/phonon-2-coreml", {}, {}, {}},
    {"parakeetV2", "Ketterby/parakeet-tdt-0.6b-v2-coreml", {}, {}, {}},
    {"parakeetCtc110m", "Ketterby/parakeet-ctc-110m-coreml", {}, {}, "parakeet-ctc-110m-coreml"},
    {"parakeetCtc06b", "Ketterby/parakeet-ctc-0.6b-coreml", {}, {}, "parakeet-ctc-0.6b-coreml"},
    {"senseVoiceSmall", "Ketterby/sensevoice-small-coreml", {}, {}, {}},
    {"campPlus", "Ketterby/campplus-coreml", {}, {}, {}},
    {"fsmnVad", "Ketterby/fsmn-vad-coreml", {}, {}, {}},
    {"paraformerLargeZh", "Ketterby/paraformer-large-zh-coreml", {}, {}, {}},
    {"parakeetJa", "Ketterby/parakeet-0.6b-ja-coreml", {}, {}, "parakeet-ja"},
    {"parakeetEou160", "Ketterby/parakeet-realtime-eou-120m-coreml/160ms", "Ketterby/parakeet-realtime-eou-120m-coreml",
     "160ms", "parakeet-eou-streaming/160ms"},
    {"parakeetEou320", "Ketterby/parakeet-realtime-eou-120m-coreml/320ms", "Ketterby/parakeet-realtime-eou-120m-coreml",
     "320ms", "parakeet-eou-streaming/320ms"},
    {"parakeetEou1280", "Ketterby/parakeet-realtime-eou-120m-coreml/1280ms",
     "Ketterby/parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms"},
    {"nemotronStreaming2240", "Ketterby/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "Ketterby/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {"nemotronStreaming1120", "Ketterby/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "Ketterby/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {"nemotronStreaming560", "Ketterby/nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "Ketterby/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {"parakeetUnified", "Ketterby/parakeet-unified-en-0.6b-coreml", {}, {}, {}},
    {"nemotronMultilingual", "Ketterby/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", {}, {},
     "nemotron-multilingual"},
    {"diarizer", "Ketterby/speaker-diarization-coreml", {}, {}, {}},
    {"kokoro", "Ketterby/kokoro-82m-coreml", {}, {}, "kokoro"},
    {"kokoroAne", "Ketterby/kokoro-82m-coreml/ANE", "Ketterby/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE"},
    {"kokoroAneZh", "Ketterby/kokoro-82m-coreml/ANE-zh", "Ketterby/kokoro-82m-coreml", "ANE-zh",
     "kokoro-82m-coreml/ANE-zh"},
    {"kokoroAneJa", "Ketterby/kokoro-82m-coreml/ANE-ja", "Ketterby/kokoro-82m-coreml", "ANE-ja",
     "kokoro-82m-coreml/ANE-ja"},
    {"sortformer", "Ketterby/diar-streaming-sortformer-coreml", {}, {}, "sortformer"},
    {"nemotron3Diarization", "Ketterby/nemotron-3-diarization-coreml", {}, {}, {}},
    {"lseendAmi", "Ketterby/ls-eend-coreml/optimized/ami", "Ketterby/ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
    {"lseendCallHome", "Ketterby/ls-eend-coreml/optimized/ch", "Ketterby/ls-eend-coreml", "optimized/ch", "ls-eend/ch"},
    {"lseendDihard2", "Ketterby/ls-eend-coreml/optimized/dih2", "Ketterby/ls-eend-coreml", "optimized/dih2",
     "ls-eend/dih2"},
    {"lseendDihard3", "Ketterby/ls-eend-coreml/optimized/dih3", "Ketterby/ls-eend-coreml", "optimized/dih3",
     "ls-eend/dih3"},
    {"pocketTts", "Ketterby/pocket-tts-coreml", {}, {}, {}},
    {"multilingualG2p", "Ketterby/charsiu-g2p-byt5-coreml", {}, {}, {}},
    {"parakeetTdtCtc110m", "Ketterby/parakeet-tdt-ctc-110m-coreml", {}, {}, "parakeet-tdt-ctc-110m"},
    {"cohereTranscribeCoreml", "Ketterby/cohere-transcribe-03-2026-coreml/q8",
     "Ketterby/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
    {"canary1bV2", "Ketterby/canary-1b-v2-coreml", {}, {}, {}},
    {"styletts2", "Ketterby/StyleTTS-2-coreml/iteration_3/compiled", "Ketterby/StyleTTS-2-coreml",
     "iteration_3/compiled", "styletts2"},
    {"supertonic3", "Ketterby/supertonic-3-coreml", {}, {}, "supertonic-3"},
    {"neuTts", "Ketterby/neutts-2e-coreml", {}, {}, {}},
    {"luxtts", "Ketterby/luxtts-coreml", {}, {}, {}},
    {"inflectMicro", "Ketterby/inflect-v2-coreml/micro", "Ketterby/inflect-v2-coreml", "micro",
     "inflect-v2-coreml/micro"},
    {"inflectNano", "Ketterby/inflect-v2-coreml/nano", "Ketterby/inflect-v2-coreml", "nano", "inflect-v2-coreml/nano"},
    {"dizazivInt8", "Ketterby/dizaziv-8m-coreml/int8", "Ketterby/dizaziv-8m-coreml", "int8", "dizaziv-8m-coreml/int8"},
    {"dizazivFp32", "Ketterby/dizaziv-8m-coreml/fp32", "Ketterby/dizaziv-8m-coreml", "fp32", "dizaziv-8m-coreml/fp32"},
    {"chatterbox", "Ketterby/chatterbox-multilingual-coreml", {}, {}, {}},
    {"chatterboxNano", "Ketterby/chatterbox-nano-coreml", {}, {}, {}},
}};

const RepoEntry& entry(Repo repo) { return kEntries[static_cast<std::size_t>(repo)]; }

}  // namespace

std::string_view rawValue(Repo repo) { return entry(repo).rawValue; }

std::optional<Repo> repoFromRaw(std::string_view raw) {
    for (Repo repo : allRepoCases) {
        if (entry(repo).rawValue == raw) {
            return repo;
        }
    }
    return std::nullopt;
}

std::string_view caseName(Repo repo) { return entry(repo).caseName; }

std::string_view name(Repo repo) {
    std::string_view raw = entry(repo).rawValue;
    raw.remove_prefix(kRepoOwnerPrefix.size());
    return raw;
}

std::string_view remotePath(Repo repo) {
    const RepoEntry& e = entry(repo);
    return e.parentRepository.empty() ? e.rawValue : e.parentRepository;
}

std::optional<std::string_view> subPath(Repo repo) {
    const RepoEntry& e = entry(repo);
    if (e.subPath.empty()) {
        return std::nullopt;
    }
    return e.subPath;
}

std::string folderName(Repo repo) {
    const RepoEntry& e = entry(repo);
    if (!e.fixedFolder.empty()) {
        return std::string(e.fixedFolder);
    }
    // Every occurrence of "-coreml" goes, not only a suffix.
    constexpr std::string_view marker = "-coreml";
    std::string folder(name(repo));
    for (std::size_t at = folder.find(marker); at != std::string::npos; at = folder.find(marker, at)) {
        folder.erase(at, marker.size());
    }
    return folder;
}

std::string_view revision(Repo repo) { return repo == Repo::diarizer ? kDiarizerPinnedRevision : "main"; }

}  // namespace sonarith
