#include "speech/hub/Repo.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace sonarith {
namespace {

struct ExpectedRepo {
    Repo repo;
    std::string rawValue;
    std::string remotePath;
    std::optional<std::string> subPath;
    std::string folderName;
};

// The whole catalogue, written out by hand.
const std::vector<ExpectedRepo>& expectedCatalogue() {
    static const std::vector<ExpectedRepo> rows = {
        {Repo::cuaS1Forms, "Ketterby/cua-s1-forms-coreml", "Ketterby/cua-s1-forms-coreml", {}, "cua-s1-forms"},
        {Repo::vad, "Ketterby/silero-vad-coreml", "Ketterby/silero-vad-coreml", {}, "silero-vad"},
        {Repo::localVqe, "Ketterby/localvqe-coreml", "Ketterby/localvqe-coreml", {}, "localvqe"},
        {Repo::parakeetV3, "Ketterby/parakeet-tdt-0.6b-v3-coreml", "Ketterby/parakeet-tdt-0.6b-v3-coreml", {},
         "parakeet-tdt-0.6b-v3"},
        {Repo::parakeetRedux, "Ketterby/parakeet-redux-coreml", "Ketterby/parakeet-redux-coreml", {}, "parakeet-redux"},
        {Repo::parakeetUltra, "Ketterby/parakeet-ultra-coreml", "Ketterby/parakeet-ultra-coreml", {}, "parakeet-ultra"},
        {Repo::phonon2, "Ketterby/phonon-2-coreml", "Ketterby/phonon-2-coreml", {}, "phonon-2"},
        {Repo::parakeetV2, "Ketterby/parakeet-tdt-0.6b-v2-coreml", "Ketterby/parakeet-tdt-0.6b-v2-coreml", {},
         "parakeet-tdt-0.6b-v2"},
        {Repo::parakeetCtc110m, "Ketterby/parakeet-ctc-110m-coreml", "Ketterby/parakeet-ctc-110m-coreml", {},
         "parakeet-ctc-110m-coreml"},
        {Repo::parakeetCtc06b, "Ketterby/parakeet-ctc-0.6b-coreml", "Ketterby/parakeet-ctc-0.6b-coreml", {},
         "parakeet-ctc-0.6b-coreml"},
        {Repo::senseVoiceSmall, "Ketterby/sensevoice-small-coreml", "Ketterby/sensevoice-small-coreml", {},
         "sensevoice-small"},
        {Repo::campPlus, "Ketterby/campplus-coreml", "Ketterby/campplus-coreml", {}, "campplus"},
        {Repo::fsmnVad, "Ketterby/fsmn-vad-coreml", "Ketterby/fsmn-vad-coreml", {}, "fsmn-vad"},
        {Repo::paraformerLargeZh, "Ketterby/paraformer-large-zh-coreml", "Ketterby/paraformer-large-zh-coreml", {},
         "paraformer-large-zh"},
        {Repo::parakeetJa, "Ketterby/parakeet-0.6b-ja-coreml", "Ketterby/parakeet-0.6b-ja-coreml", {}, "parakeet-ja"},
        {Repo::parakeetEou160, "Ketterby/parakeet-realtime-eou-120m-coreml/160ms",
         "Ketterby/parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms"},
        {Repo::parakeetEou320, "Ketterby/parakeet-realtime-eou-120m-coreml/320ms",
         "Ketterby/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms"},
        {Repo::parakeetEou1280, "Ketterby/parakeet-realtime-eou-120m-coreml/1280ms",
         "Ketterby/parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms"},
        {Repo::nemotronStreaming2240, "Ketterby/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
         "Ketterby/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
        {Repo::nemotronStreaming1120, "Ketterby/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
         "Ketterby/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
        {Repo::nemotronStreaming560, "Ketterby/nemotron-speech-streaming-en-0.6b-coreml/560ms",
         "Ketterby/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
        {Repo::parakeetUnified, "Ketterby/parakeet-unified-en-0.6b-coreml", "Ketterby/parakeet-unified-en-0.6b-coreml",
         {}, "parakeet-unified-en-0.6b"},
        {Repo::nemotronMultilingual, "Ketterby/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
         "Ketterby/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", {}, "nemotron-multilingual"},
        {Repo::diarizer, "Ketterby/speaker-diarization-coreml", "Ketterby/speaker-diarization-coreml", {},
         "speaker-diarization"},
        {Repo::kokoro, "Ketterby/kokoro-82m-coreml", "Ketterby/kokoro-82m-coreml", {}, "kokoro"},
        {Repo::kokoroAne, "Ketterby/kokoro-82m-coreml/ANE", "Ketterby/kokoro-82m-coreml", "ANE",
         "kokoro-82m-coreml/ANE"},
        {Repo::kokoroAneZh, "Ketterby/kokoro-82m-coreml/ANE-zh", "Ketterby/kokoro-82m-coreml", "ANE-zh",
         "kokoro-82m-coreml/ANE-zh"},
        {Repo::kokoroAneJa, "Ketterby/kokoro-82m-coreml/ANE-ja", "Ketterby/kokoro-82m-coreml", "ANE-ja",
         "kokoro-82m-coreml/ANE-ja"},
        {Repo::sortformer, "Ketterby/diar-streaming-sortformer-coreml", "Ketterby/diar-streaming-sortformer-coreml", {},
         "sortformer"},
        {Repo::nemotron3Diarization, "Ketterby/nemotron-3-diarization-coreml",
         "Ketterby/nemotron-3-diarization-coreml", {}, "nemotron-3-diarization"},
        {Repo::lseendAmi, "Ketterby/ls-eend-coreml/optimized/ami", "Ketterby/ls-eend-coreml", "optimized/ami",
         "ls-eend/ami"},
        {Repo::lseendCallHome, "Ketterby/ls-eend-coreml/optimized/ch", "Ketterby/ls-eend-coreml", "optimized/ch",
         "ls-eend/ch"},
        {Repo::lseendDihard2, "Ketterby/ls-eend-coreml/optimized/dih2", "Ketterby/ls-eend-coreml", "optimized/dih2",
         "ls-eend/dih2"},
        {Repo::lseendDihard3, "Ketterby/ls-eend-coreml/optimized/dih3", "Ketterby/ls-eend-coreml", "optimized/dih3",
         "ls-eend/dih3"},
        {Repo::pocketTts, "Ketterby/pocket-tts-coreml", "Ketterby/pocket-tts-coreml", {}, "pocket-tts"},
        {Repo::multilingualG2p, "Ketterby/charsiu-g2p-byt5-coreml", "Ketterby/charsiu-g2p-byt5-coreml", {},
         "charsiu-g2p-byt5"},
        {Repo::parakeetTdtCtc110m, "Ketterby/parakeet-tdt-ctc-110m-coreml", "Ketterby/parakeet-tdt-ctc-110m-coreml",
         {}, "parakeet-tdt-ctc-110m"},
        {Repo::cohereTranscribeCoreml, "Ketterby/cohere-transcribe-03-2026-coreml/q8",
         "Ketterby/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
        {Repo::canary1bV2, "Ketterby/canary-1b-v2-coreml", "Ketterby/canary-1b-v2-coreml", {}, "canary-1b-v2"},
        {Repo::styletts2, "Ketterby/StyleTTS-2-coreml/iteration_3/compiled", "Ketterby/StyleTTS-2-coreml",
         "iteration_3/compiled", "styletts2"},
        {Repo::supertonic3, "Ketterby/supertonic-3-coreml", "Ketterby/supertonic-3-coreml", {}, "supertonic-3"},
        {Repo::neuTts, "Ketterby/neutts-2e-coreml", "Ketterby/neutts-2e-coreml", {}, "neutts-2e"},
        {Repo::luxtts, "Ketterby/luxtts-coreml", "Ketterby/luxtts-coreml", {}, "luxtts"},
        {Repo::inflectMicro, "Ketterby/inflect-v2-coreml/micro", "Ketterby/inflect-v2-coreml", "micro",
         "inflect-v2-coreml/micro"},
        {Repo::inflectNano, "Ketterby/inflect-v2-coreml/nano", "Ketterby/inflect-v2-coreml", "nano",
         "inflect-v2-coreml/nano"},
        {Repo::dizazivInt8, "Ketterby/dizaziv-8m-coreml/int8", "Ketterby/dizaziv-8m-coreml", "int8",
         "dizaziv-8m-coreml/int8"},
        {Repo::dizazivFp32, "Ketterby/dizaziv-8m-coreml/fp32", "Ketterby/dizaziv-8m-coreml", "fp32",
         "dizaziv-8m-coreml/fp32"},
        {Repo::chatterbox, "Ketterby/chatterbox-multilingual-coreml", "Ketterby/chatterbox-multilingual-coreml", {},
         "chatterbox-multilingual"},
        {Repo::chatterboxNano, "Ketterby/chatterbox-nano-coreml", "Ketterby/chatterbox-nano-coreml", {},
         "chatterbox-nano"},
    };
    return rows;
}

TEST(RepoTest, catalogueMatchesEveryRowInDeclarationOrder) {
    const auto& rows = expectedCatalogue();
    ASSERT_EQ(rows.size(), allCases<Repo>.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ExpectedRepo& row = rows[i];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(allCases<Repo>[i], row.repo);
        EXPECT_EQ(rawValue(row.repo), row.rawValue);
        EXPECT_EQ(name(row.repo), row.rawValue.substr(std::string("Ketterby/").size()));
        EXPECT_EQ(remotePath(row.repo), row.remotePath);
        std::optional<std::string> actualSubPath;
        if (auto sub = subPath(row.repo)) {
            actualSubPath = std::string(*sub);
        }
        EXPECT_EQ(actualSubPath, row.subPath);
        EXPECT_EQ(folderName(row.repo), row.folderName);
        EXPECT_EQ(fromRaw<Repo>(row.rawValue), row.repo);
    }
    EXPECT_EQ(allCases<Repo>.front(), Repo::cuaS1Forms);
    EXPECT_EQ(allCases<Repo>.back(), Repo::chatterboxNano);
}

TEST(RepoTest, sharedParentsAndSubPathCounts) {
    std::size_t withSubPath = 0;
    std::set<std::string> folders;
    for (Repo repo : allCases<Repo>) {
        if (subPath(repo)) {
            ++withSubPath;
        }
        folders.insert(folderName(repo));
    }
    EXPECT_EQ(withSubPath, 19u);
    // Cases sharing one hub repository still get their own folder.
    EXPECT_EQ(folders.size(), allCases<Repo>.size());
}

TEST(RepoTest, rawValueLookupIsExact) {
    EXPECT_EQ(fromRaw<Repo>("Ketterby/parakeet-tdt-0.6b-v3-coreml"), Repo::parakeetV3);
    for (const char* text : {"parakeet-tdt-0.6b-v3-coreml", "ketterby/parakeet-tdt-0.6b-v3-coreml",
                             "Ketterby/Parakeet-TDT-0.6b-v3-coreml", "Ketterby/parakeet-tdt-0.6b-v3-coreml/",
                             "Ketterby/parakeet-realtime-eou-120m-coreml", "", "Ketterby/"}) {
        EXPECT_EQ(fromRaw<Repo>(text), std::nullopt) << text;
    }
}

TEST(RepoTest, onlyTheDiarizerIsPinned) {
    for (Repo repo : allCases<Repo>) {
        if (repo == Repo::diarizer) {
            const std::string_view pinned = revision(repo);
            ASSERT_EQ(pinned.size(), 40u);
            EXPECT_EQ(pinned.find_first_not_of("0123456789abcdef"), std::string_view::npos);
        } else {
            EXPECT_EQ(revision(repo), "main") << caseName(repo);
        }
    }
}

}  // namespace
}  // namespace sonarith
