#pragma once
// The constants the Cohere Transcribe recognizer's pieces share: model and
// front-end sizes, special token ids, the 14 languages with their language
// tokens and decoder prompt, and the recognizer's error.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

namespace sonarith {

using tolvane::allCases;
using tolvane::fromRaw;
using tolvane::rawValue;

// A holder of constants; it has no instances.
struct CohereAsrConfig {
    CohereAsrConfig() = delete;

    static constexpr int sampleRate = 16000;
    static constexpr float maxAudioSeconds = 35.0f;
    static constexpr int maxSamples = 560000;
    static constexpr float chunkHopSeconds = 30.0f;
    static constexpr float chunkOverlapSeconds = 5.0f;
    // These four describe the model and drive no logic.
    static constexpr int vocabSize = 16384;
    static constexpr int encoderHiddenSize = 1280;
    static constexpr int decoderHiddenSize = 1024;
    static constexpr int numEncoderLayers = 48;
    static constexpr int numDecoderLayers = 8;
    static constexpr int numDecoderHeads = 8;
    static constexpr int headDim = 128;
    // Decoder positions the caches hold, prompt included.
    static constexpr int maxSeqLen = 108;
    static constexpr int numMelBins = 128;

    // The front-end values that match the model.
    struct MelSpec {
        MelSpec() = delete;
        static constexpr int nFFT = 512;
        static constexpr int hopLength = 160;
        static constexpr int nMels = 128;
        static constexpr float fMin = 0.0f;
        static constexpr float fMax = 8000.0f;
        static constexpr float preemphasis = 0.97f;
    };

    struct SpecialTokens {
        SpecialTokens() = delete;
        static constexpr int unkToken = 0;
        static constexpr int noSpeechToken = 1;
        static constexpr int padToken = 2;
        // Stops decoding.
        static constexpr int eosToken = 3;
        static constexpr int startToken = 4;
        // Punctuation and capitalisation.
        static constexpr int pnc = 5;
        static constexpr int startOfContext = 7;
        // No inverse text normalisation.
        static constexpr int noitn = 9;
        static constexpr int notimestamp = 11;
        static constexpr int nodiarize = 13;
        static constexpr int emoUndefined = 16;
        // The leading word-boundary piece that opens the prompt.
        static constexpr int wordBoundary = 13764;
        // Ids up to this one never reach the text.
        static constexpr int lastControlToken = startToken;
    };

    // Raw value: the two-letter code. `allCases` is the model's own order.
    enum class Language {
        english,
        french,
        german,
        spanish,
        italian,
        portuguese,
        dutch,
        polish,
        greek,
        arabic,
        japanese,
        chinese,
        vietnamese,
        korean,
    };
    friend constexpr auto enumTable(Language) {
        using enum Language;
        return tolvane::enumRawValues<Language>({
            {english, "en"},
            {french, "fr"},
            {german, "de"},
            {spanish, "es"},
            {italian, "it"},
            {portuguese, "pt"},
            {dutch, "nl"},
            {polish, "pl"},
            {greek, "el"},
            {arabic, "ar"},
            {japanese, "ja"},
            {chinese, "zh"},
            {vietnamese, "vi"},
            {korean, "ko"},
        });
    }

    friend constexpr std::string_view englishName(Language language) {
        switch (language) {
            case Language::english: return "English";
            case Language::french: return "French";
            case Language::german: return "German";
            case Language::spanish: return "Spanish";
            case Language::italian: return "Italian";
            case Language::portuguese: return "Portuguese";
            case Language::dutch: return "Dutch";
            case Language::polish: return "Polish";
            case Language::greek: return "Greek";
            case Language::arabic: return "Arabic";
            case Language::japanese: return "Japanese";
            case Language::chinese: return "Chinese";
            case Language::vietnamese: return "Vietnamese";
            case Language::korean: return "Korean";
        }
        return {};
    }

    // The language's token in the model's vocabulary.
    friend constexpr int tokenId(Language language) {
        switch (language) {
            case Language::english: return 62;
            case Language::french: return 69;
            case Language::german: return 76;
            case Language::spanish: return 169;
            case Language::italian: return 97;
            case Language::portuguese: return 149;
            case Language::dutch: return 60;
            case Language::polish: return 148;
            case Language::greek: return 77;
            case Language::arabic: return 28;
            case Language::japanese: return 98;
            case Language::chinese: return 50;
            case Language::vietnamese: return 194;
            case Language::korean: return 110;
        }
        return SpecialTokens::unkToken;
    }

    // The 10 tokens every decoding starts with: source and target language
    // are the same, and the text is asked for punctuated, unnormalised,
    // without timestamps or speaker labels.
    friend std::vector<int> promptSequence(Language language) {
        const int languageToken = tokenId(language);
        return {SpecialTokens::wordBoundary, SpecialTokens::startOfContext, SpecialTokens::startToken,
                SpecialTokens::emoUndefined, languageToken,           languageToken,
                SpecialTokens::pnc,          SpecialTokens::noitn,    SpecialTokens::notimestamp,
                SpecialTokens::nodiarize};
    }
};

// The recognizer's failures. Each case carries one message; the description
// is a fixed prefix followed by it.
class CohereAsrError final : public tolvane::Error {
public:
    enum class Case { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {modelNotFound, "modelNotFound"},
            {encodingFailed, "encodingFailed"},
            {decodingFailed, "decodingFailed"},
            {invalidInput, "invalidInput"},
            {generationFailed, "generationFailed"},
        });
    }

    // "Model not found: <message>"
    [[nodiscard]] static CohereAsrError modelNotFound(std::string message);
    // "Encoding failed: <message>"
    [[nodiscard]] static CohereAsrError encodingFailed(std::string message);
    // "Decoding failed: <message>"
    [[nodiscard]] static CohereAsrError decodingFailed(std::string message);
    // "Invalid input: <message>"
    [[nodiscard]] static CohereAsrError invalidInput(std::string message);
    // "Generation failed: <message>"
    [[nodiscard]] static CohereAsrError generationFailed(std::string message);

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CohereAsrError"; }
    [[nodiscard]] std::string caseName() const override;

private:
    CohereAsrError(Case errorCase, std::string message) : case_(errorCase), message_(std::move(message)) {}

    Case case_;
    std::string message_;
};

}  // namespace sonarith
