#pragma once
// The keyword-spotting parts that recognition-time vocabulary boosting
// stands on, behind one seam: the CTC model set and its download, the CTC
// subword tokenizer, the keyword spotter over the models and the vocabulary
// rescorer that rewrites near-miss words where the CTC evidence supports a
// term.
//
// `SonarithCustomVocabularyRescorer` (core/text/CustomVocabularyBoosting.hpp)
// drives a backend; the backend owns no cache of its own. The default,
// `makeSonarithCtcKeywordBoostingBackend()`, runs the speech package's CTC
// models (fetched through the model hub), tokenizer, keyword spotter and
// vocabulary rescorer. `makeUnavailableCtcKeywordBoostingBackend()` fails the
// model download with `CtcKeywordModelUnavailableError`, so preparation fails
// and recognition stays unboosted.

#include "base/Error.hpp"
#include "base/EnumTable.hpp"
#include "speech/asr/ASRResult.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum class CtcModelVariant { ctc110m, ctc06b };
constexpr auto enumTable(CtcModelVariant) {
    using enum CtcModelVariant;
    return enumCaseNames<CtcModelVariant>({{ctc110m, "ctc110m"}, {ctc06b, "ctc06b"}});
}

// One boosting term as the spotter and rescorer see it.
struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight{};
    std::optional<std::vector<std::string>> aliases{};
    std::optional<std::vector<int>> tokenIds{};
    std::optional<std::vector<int>> ctcTokenIds{};
    std::optional<float> minSimilarity{};

    bool operator==(const CustomVocabularyTerm&) const = default;
};

// The terms with their thresholds.
struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms{};
    float alpha = 0;
    float minCtcScore = 0;
    float minSimilarity = 0;
    float minCombinedConfidence = 0;
    int minTermLength = 0;

    bool operator==(const CustomVocabularyContext&) const = default;
};

struct KeywordDetection {
    std::string term;
    float score = 0;
    int totalFrames = 0;
    int startFrame = 0;
    int endFrame = 0;
    double startTime = 0;
    double endTime = 0;
};

struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections{};
    // Frame-by-token log-probabilities.
    std::vector<std::vector<float>> logProbs{};
    // Seconds per frame.
    double frameDuration = 0;
    int totalFrames = 0;
};

// One word the rescorer compared with the CTC evidence.
struct RescoringResult {
    std::string originalWord;
    float originalScore = 0;
    std::optional<std::string> replacementWord{};
    std::optional<float> replacementScore{};
    bool shouldReplace = false;
    std::string reason{};
};

struct RescoreOutput {
    std::string text;
    std::vector<RescoringResult> replacements{};
    bool wasModified = false;
    std::vector<std::string> detectedTerms{};
};

struct CtcTokenRescoreRequest {
    std::string transcript;
    std::vector<sonarith::TokenTiming> tokenTimings{};
    std::vector<std::vector<float>> logProbs;
    double frameDuration = 0;
    float cbw = 0;
    double marginSeconds = 0;
    float minSimilarity = 0;
};

// The keyword model was not shipped with this program.
class CtcKeywordModelUnavailableError final : public Error {
public:
    [[nodiscard]] std::string description() const override {
        return "The keyword-spotting model for vocabulary boosting is not part of this build.";
    }
    [[nodiscard]] std::string typeName() const override { return "CtcKeywordModelUnavailableError"; }
    [[nodiscard]] std::string caseName() const override { return "notInBuild"; }
};

class CtcKeywordBoostingBackend {
public:
    // The loaded mel-spectrogram and encoder models with their token vocabulary.
    class Models {
    public:
        virtual ~Models() = default;
        // The number of entries of the token vocabulary (the blank token id).
        [[nodiscard]] virtual std::size_t vocabularySize() const = 0;
    };

    class Tokenizer {
    public:
        virtual ~Tokenizer() = default;
        // The CTC token ids of a text, possibly none.
        [[nodiscard]] virtual std::vector<int> encode(std::string_view text) = 0;
    };

    class Spotter {
    public:
        virtual ~Spotter() = default;
        // Runs the CTC model over 16 kHz mono samples.
        [[nodiscard]] virtual SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                                          const CustomVocabularyContext& vocabulary,
                                                                          std::optional<float> minScore) = 0;
    };

    class Rescorer {
    public:
        virtual ~Rescorer() = default;
        // Never fails.
        [[nodiscard]] virtual RescoreOutput ctcTokenRescore(const CtcTokenRescoreRequest& request) = 0;
    };

    virtual ~CtcKeywordBoostingBackend() = default;

    // Makes sure the variant's model files are in `folder` (downloading them
    // when missing or when `force` is set); returns the folder holding them.
    [[nodiscard]] virtual std::filesystem::path downloadModels(const std::optional<std::filesystem::path>& folder,
                                                               CtcModelVariant variant, bool force,
                                                               std::stop_token stop) = 0;
    [[nodiscard]] virtual std::shared_ptr<Models> loadModels(const std::filesystem::path& folder,
                                                             CtcModelVariant variant) = 0;
    [[nodiscard]] virtual std::shared_ptr<Tokenizer> loadTokenizer(const std::filesystem::path& folder) = 0;
    [[nodiscard]] virtual std::shared_ptr<Spotter> makeSpotter(std::shared_ptr<Models> models, int blankId) = 0;
    // A rescorer with the package's default configuration; `ctcModelDirectory`
    // lets it load what it needs from the model folder.
    [[nodiscard]] virtual std::shared_ptr<Rescorer> makeRescorer(
        std::shared_ptr<Spotter> spotter, const CustomVocabularyContext& vocabulary,
        const std::optional<std::filesystem::path>& ctcModelDirectory) = 0;
};

// The backend over the speech package's CTC models, tokenizer, keyword
// spotter and vocabulary rescorer (with its default configuration). Download
// and load failures are the package's own errors.
[[nodiscard]] std::shared_ptr<CtcKeywordBoostingBackend> makeSonarithCtcKeywordBoostingBackend();

// A backend without the keyword model: every download fails with
// CtcKeywordModelUnavailableError.
[[nodiscard]] std::shared_ptr<CtcKeywordBoostingBackend> makeUnavailableCtcKeywordBoostingBackend();

}  // namespace tolvane
