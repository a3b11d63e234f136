#include "core/text/CtcKeywordBoostingBackend.hpp"

#include "speech/vocabulary/CtcKeywordSpotter.hpp"
#include "speech/vocabulary/CtcModels.hpp"
#include "speech/vocabulary/CtcTokenizer.hpp"
#include "speech/vocabulary/VocabularyRescorer.hpp"

namespace tolvane {
namespace {

// ---------------------------------------------------------------- the speech package's parts

sonarith::CtcModelVariant packageVariant(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc06b ? sonarith::CtcModelVariant::ctc06b : sonarith::CtcModelVariant::ctc110m;
}

template <typename To, typename From>
std::optional<std::vector<To>> convertedIds(const std::optional<std::vector<From>>& ids) {
    if (!ids) return std::nullopt;
    return std::vector<To>(ids->begin(), ids->end());
}

sonarith::CustomVocabularyContext packageVocabulary(const CustomVocabularyContext& vocabulary) {
    std::vector<sonarith::CustomVocabularyTerm> terms;
    terms.reserve(vocabulary.terms.size());
    for (const auto& term : vocabulary.terms) {
        terms.emplace_back(term.text, term.weight, term.aliases, convertedIds<std::int64_t>(term.tokenIds),
                           convertedIds<std::int64_t>(term.ctcTokenIds), term.minSimilarity);
    }
    return {std::move(terms),          vocabulary.alpha,
            vocabulary.minCtcScore,    vocabulary.minSimilarity,
            vocabulary.minCombinedConfidence, static_cast<std::int64_t>(vocabulary.minTermLength)};
}

class PackageModels final : public CtcKeywordBoostingBackend::Models {
public:
    explicit PackageModels(sonarith::CtcModels models) : models(std::move(models)) {}
    [[nodiscard]] std::size_t vocabularySize() const override { return models.vocabulary.size(); }
    sonarith::CtcModels models;
};

class PackageTokenizer final : public CtcKeywordBoostingBackend::Tokenizer {
public:
    explicit PackageTokenizer(std::shared_ptr<const sonarith::CtcTokenizer> tokenizer)
        : tokenizer_(std::move(tokenizer)) {}
    [[nodiscard]] std::vector<int> encode(std::string_view text) override {
        const auto ids = tokenizer_->encode(text);
        return std::vector<int>(ids.begin(), ids.end());
    }

private:
    std::shared_ptr<const sonarith::CtcTokenizer> tokenizer_;
};

class PackageSpotter final : public CtcKeywordBoostingBackend::Spotter {
public:
    explicit PackageSpotter(sonarith::CtcKeywordSpotter spotter) : spotter(std::move(spotter)) {}
    [[nodiscard]] SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                              const CustomVocabularyContext& vocabulary,
                                                              std::optional<float> minScore) override {
        auto spotted = spotter.spotKeywordsWithLogProbs(audioSamples, packageVocabulary(vocabulary), minScore);
        SpotKeywordsResult result;
        for (const auto& detection : spotted.detections) {
            result.detections.push_back({detection.term.text, detection.score, static_cast<int>(detection.totalFrames),
                                         static_cast<int>(detection.startFrame), static_cast<int>(detection.endFrame),
                                         detection.startTime, detection.endTime});
        }
        result.logProbs = std::move(spotted.logProbs);
        result.frameDuration = spotted.frameDuration;
        result.totalFrames = static_cast<int>(spotted.totalFrames);
        return result;
    }
    sonarith::CtcKeywordSpotter spotter;
};

class PackageRescorer final : public CtcKeywordBoostingBackend::Rescorer {
public:
    explicit PackageRescorer(sonarith::VocabularyRescorer rescorer) : rescorer_(std::move(rescorer)) {}
    [[nodiscard]] RescoreOutput ctcTokenRescore(const CtcTokenRescoreRequest& request) override {
        const auto output =
            rescorer_.ctcTokenRescore(request.transcript, request.tokenTimings, request.logProbs, request.frameDuration,
                                      request.cbw, request.marginSeconds, request.minSimilarity);
        RescoreOutput result{.text = output.text, .wasModified = output.wasModified, .detectedTerms = output.detectedTerms};
        for (const auto& replacement : output.replacements) {
            result.replacements.push_back({replacement.originalWord, replacement.originalScore,
                                           replacement.replacementWord, replacement.replacementScore,
                                           replacement.shouldReplace, replacement.reason});
        }
        return result;
    }

private:
    sonarith::VocabularyRescorer rescorer_;
};

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

class PackageBackend final : public CtcKeywordBoostingBackend {
public:
    std::filesystem::path downloadModels(const std::optional<std::filesystem::path>& folder, CtcModelVariant variant,
                                         bool force, std::stop_token stop) override {
        throwIfStopped(stop);
        auto downloaded = sonarith::CtcModels::download(folder, packageVariant(variant), force);
        throwIfStopped(stop);
        return downloaded;
    }
    std::shared_ptr<Models> loadModels(const std::filesystem::path& folder, CtcModelVariant variant) override {
        return std::make_shared<PackageModels>(sonarith::CtcModels::load(folder, packageVariant(variant)));
    }
    std::shared_ptr<Tokenizer> loadTokenizer(const std::filesystem::path& folder) override {
        return std::make_shared<PackageTokenizer>(sonarith::CtcTokenizer::load(folder));
    }
    std::shared_ptr<Spotter> makeSpotter(std::shared_ptr<Models> models, int blankId) override {
        const auto* own = dynamic_cast<const PackageModels*>(models.get());
        if (!own) fatal("a CTC keyword spotter was asked for over models of another backend");
        return std::make_shared<PackageSpotter>(sonarith::CtcKeywordSpotter(own->models, blankId));
    }
    std::shared_ptr<Rescorer> makeRescorer(std::shared_ptr<Spotter> spotter, const CustomVocabularyContext& vocabulary,
                                           const std::optional<std::filesystem::path>& ctcModelDirectory) override {
        const auto* own = dynamic_cast<const PackageSpotter*>(spotter.get());
        if (!own) fatal("a vocabulary rescorer was asked for over a spotter of another backend");
        return std::make_shared<PackageRescorer>(sonarith::VocabularyRescorer::create(
            own->spotter, packageVocabulary(vocabulary), sonarith::VocabularyRescorer::Config::defaultConfig(),
            ctcModelDirectory));
    }
};

// ---------------------------------------------------------------- without the keyword model

class UnavailableBackend final : public CtcKeywordBoostingBackend {
public:
    std::filesystem::path downloadModels(const std::optional<std::filesystem::path>&, CtcModelVariant, bool,
                                         std::stop_token) override {
        throw CtcKeywordModelUnavailableError();
    }
    std::shared_ptr<Models> loadModels(const std::filesystem::path&, CtcModelVariant) override {
        throw CtcKeywordModelUnavailableError();
    }
    std::shared_ptr<Tokenizer> loadTokenizer(const std::filesystem::path&) override {
        throw CtcKeywordModelUnavailableError();
    }
    std::shared_ptr<Spotter> makeSpotter(std::shared_ptr<Models>, int) override {
        throw CtcKeywordModelUnavailableError();
    }
    std::shared_ptr<Rescorer> makeRescorer(std::shared_ptr<Spotter>, const CustomVocabularyContext&,
                                           const std::optional<std::filesystem::path>&) override {
        throw CtcKeywordModelUnavailableError();
    }
};

}  // namespace

std::shared_ptr<CtcKeywordBoostingBackend> makeSonarithCtcKeywordBoostingBackend() {
    return std::make_shared<PackageBackend>();
}

std::shared_ptr<CtcKeywordBoostingBackend> makeUnavailableCtcKeywordBoostingBackend() {
    return std::make_shared<UnavailableBackend>();
}

}  // namespace tolvane
