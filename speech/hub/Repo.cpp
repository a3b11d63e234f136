#include "speech/hub/Repo.hpp"

#include <array>

namespace sonarith {

namespace {

// Where a set lives when that is not derived from its raw value.
struct RepoLocation {
    Repo repo;
    // Set for the sets kept in a sub-folder of a larger hub repository.
    std::string_view parentRepository;
    std::string_view subPath;
    // Set where the folder is a constant of the case rather than derived.
    std::string_view fixedFolder;
};

constexpr auto kRepoLocations = std::to_array<RepoLocation>({
    {Repo::parakeetCtc110m, {}, {}, "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, {}, {}, "parakeet-ctc-0.6b-coreml"},
    {Repo::parakeetJa, {}, {}, "parakeet-ja"},
    {Repo::parakeetEou160, "Ketterby/parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "Ketterby/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "Ketterby/parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "Ketterby/nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "Ketterby/nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "Ketterby/nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {Repo::nemotronMultilingual, {}, {}, "nemotron-multilingual"},
    {Repo::kokoro, {}, {}, "kokoro"},
    {Repo::kokoroAne, "Ketterby/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE"},
    {Repo::kokoroAneZh, "Ketterby/kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {Repo::kokoroAneJa, "Ketterby/kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {Repo::sortformer, {}, {}, "sortformer"},
    {Repo::lseendAmi, "Ketterby/ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "Ketterby/ls-eend-coreml", "optimized/ch", "ls-eend/ch"},
    {Repo::lseendDihard2, "Ketterby/ls-eend-coreml", "optimized/dih2", "ls-eend/dih2"},
    {Repo::lseendDihard3, "Ketterby/ls-eend-coreml", "optimized/dih3", "ls-eend/dih3"},
    {Repo::parakeetTdtCtc110m, {}, {}, "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "Ketterby/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
    {Repo::styletts2, "Ketterby/StyleTTS-2-coreml", "iteration_3/compiled", "styletts2"},
    {Repo::supertonic3, {}, {}, "supertonic-3"},
    {Repo::inflectMicro, "Ketterby/inflect-v2-coreml", "micro", "inflect-v2-coreml/micro"},
    {Repo::inflectNano, "Ketterby/inflect-v2-coreml", "nano", "inflect-v2-coreml/nano"},
    {Repo::dizazivInt8, "Ketterby/dizaziv-8m-coreml", "int8", "dizaziv-8m-coreml/int8"},
    {Repo::dizazivFp32, "Ketterby/dizaziv-8m-coreml", "fp32", "dizaziv-8m-coreml/fp32"},
});

const RepoLocation* repoLocation(Repo repo) {
    for (const RepoLocation& entry : kRepoLocations) {
        if (entry.repo == repo) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::string_view name(Repo repo) {
    std::string_view raw = rawValue(repo);
    raw.remove_prefix(kRepoOwnerPrefix.size());
    return raw;
}

std::string_view remotePath(Repo repo) {
    const RepoLocation* at = repoLocation(repo);
    return at == nullptr || at->parentRepository.empty() ? rawValue(repo) : at->parentRepository;
}

std::optional<std::string_view> subPath(Repo repo) {
    const RepoLocation* at = repoLocation(repo);
    if (at == nullptr || at->subPath.empty()) {
        return std::nullopt;
    }
    return at->subPath;
}

std::string folderName(Repo repo) {
    const RepoLocation* at = repoLocation(repo);
    if (at != nullptr && !at->fixedFolder.empty()) {
        return std::string(at->fixedFolder);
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
